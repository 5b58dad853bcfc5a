// A page-side shell interface that records every call and answers from a script.

import type { NuvrelShell, OpenDialogOptions, ShellEvent, Unlisten } from '../bridge/shell';

export type Answer = { ok: unknown } | { fail: unknown };

export class RecordingShell implements NuvrelShell {
  /** Every command call, in order, with the argument object exactly as sent. */
  calls: { command: string; args: Record<string, unknown> }[] = [];
  dialogCalls: OpenDialogOptions[] = [];
  /** Answers by command name; a command without one resolves to null. */
  answers = new Map<string, Answer>();
  openAnswer: string | string[] | null = null;
  #listeners = new Map<string, Set<(event: ShellEvent) => void>>();

  async invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    const answer = this.answers.get(command);
    if (answer && 'fail' in answer) throw answer.fail;
    return answer ? answer.ok : null;
  }

  async listen(event: string, handler: (event: ShellEvent) => void): Promise<Unlisten> {
    const set = this.#listeners.get(event) ?? new Set();
    set.add(handler);
    this.#listeners.set(event, set);
    return () => void set.delete(handler);
  }

  emit(event: string, payload: unknown): void {
    for (const handler of this.#listeners.get(event) ?? []) handler({ event, payload });
  }

  async openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
    this.dialogCalls.push(options);
    return this.openAnswer;
  }

  async saveDialog(): Promise<string | null> {
    return null;
  }

  async messageDialog(): Promise<void> {}
}
