// A card's state that belongs to the run on screen. The overview's cards act on the stored copy of the
// current run; when another run becomes current their preview, hint or result must not stay, and an answer
// asked for the earlier run must not land on the new one.

/** What an answer that comes later needs to land: the state it was asked from. */
export interface Ticket {
  readonly runId: number | null;
}

interface Held<T> extends Ticket {
  value: T;
}

export class RunScoped<T> {
  #currentRunId: () => number | null;
  #initial: T;
  #held: Held<T>;

  constructor(currentRunId: () => number | null, initial: T) {
    this.#currentRunId = currentRunId;
    this.#initial = initial;
    this.#held = $state.raw({ runId: null, value: initial });
  }

  /** The id of the run on screen, or null. */
  get runId(): number | null {
    return this.#currentRunId();
  }

  /** The value set for the run on screen; the initial value when it was set for another run or none. */
  get value(): T {
    const held = this.#held;
    return held.runId != null && held.runId === this.#currentRunId() ? held.value : this.#initial;
  }

  /** Sets the value for the run on screen; the ticket lets a later answer land on exactly this state. */
  set(value: T): Ticket {
    this.#held = { runId: this.#currentRunId(), value };
    return this.#held;
  }

  /** A ticket for the state as it is, for an answer that changes nothing before it comes. */
  ticket(): Ticket {
    return this.#held;
  }

  /** Whether nothing was set since `ticket` and its run is still on screen. */
  isCurrent(ticket: Ticket): boolean {
    return this.#held === ticket && ticket.runId === this.#currentRunId();
  }

  /** Sets `value` only while `ticket` is current; otherwise the answer is dropped. */
  land(ticket: Ticket, value: T): void {
    if (this.isCurrent(ticket)) this.#held = { runId: ticket.runId, value };
  }
}
