// The report export card of the overview: redaction switches, a preview of the report as the native side
// writes it from the stored run, and saving or copying exactly that preview.
//
// The card state belongs to one run: a preview, hint or pending answer of a run that is no longer current
// is never shown, so what is saved or copied is always a preview of the run on screen. The switches are
// locked while a preview is built or a file written, so an answer always matches the switches shown.

import * as nativeAnalysis from '../bridge/nativeAnalysisClient';
import type { SaveDialogOptions } from '../bridge/shell';
import type { PlaceholderKind, RedactionOptions, ReportDto, RunPayload } from '../bridge/types';
import { t } from '../i18n/i18n.svelte';
import type { MessageKey } from '../i18n/messages';
import { errorText } from './errorText';
import { RunScoped } from './runScoped.svelte';

/** What the card needs of the native side and the web view. */
export interface ExportBridge {
  readonly isNativeShell: boolean;
  buildReport(runId: number, options: RedactionOptions): Promise<ReportDto>;
  writeTextFile(path: string, contents: string): Promise<void>;
  /** The shell's save dialog: null when cancelled, else the chosen path. */
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  /** Puts the text on the system clipboard; rejects when the clipboard refuses it. */
  copyText(text: string): Promise<void>;
}

/** Shown (untranslated, like every failure text) when the web view offers no clipboard at all. */
export const CLIPBOARD_UNAVAILABLE = 'The clipboard is not available';

async function copyThroughWebView(text: string): Promise<void> {
  if (typeof navigator === 'undefined' || navigator.clipboard == null) throw new Error(CLIPBOARD_UNAVAILABLE);
  await navigator.clipboard.writeText(text);
}

export const nativeExportBridge: ExportBridge = {
  isNativeShell: nativeAnalysis.isNativeShell,
  buildReport: nativeAnalysis.buildReport,
  writeTextFile: nativeAnalysis.writeTextFile,
  async saveDialog(options) {
    // The dialog part of the page is loaded on first use only.
    const { save } = await import('../bridge/dialog');
    return save(options);
  },
  copyText: copyThroughWebView,
};

export const REPORT_SAVE_DIALOG: SaveDialogOptions = {
  defaultPath: 'nuvrel-log-report.md',
  filters: [{ name: 'Markdown', extensions: ['md'] }],
};

/** The switches in the order they are shown. */
export const redactionKeys: readonly { key: keyof RedactionOptions; label: MessageKey }[] = [
  { key: 'ips', label: 'redact.ips' },
  { key: 'uuids', label: 'redact.uuids' },
  { key: 'paths', label: 'redact.paths' },
  { key: 'players', label: 'redact.players' },
];

/** A chip of the preview: '<ip> × 3' (U+00D7). */
export function redactionChipText(kind: PlaceholderKind | string, count: number): string {
  return `<${kind}> \u00d7 ${count}`;
}

/** A confirmation is kept as its key, so it follows the language; a failure text is shown as it came. */
type Hint = { key: MessageKey } | { text: string };

interface Shown {
  report: ReportDto | null;
  hint: Hint | null;
}

const NOTHING: Shown = { report: null, hint: null };

export class ReportExport {
  #bridge: ExportBridge;
  #options = $state<RedactionOptions>({ ips: true, uuids: true, paths: true, players: true });
  #shown: RunScoped<Shown>;
  #busy = $state(false);

  constructor(currentRun: () => RunPayload | null, bridge: ExportBridge = nativeExportBridge) {
    this.#shown = new RunScoped(() => currentRun()?.run_id ?? null, NOTHING);
    this.#bridge = bridge;
  }

  get available(): boolean {
    return this.#bridge.isNativeShell;
  }
  get redactOptions(): Readonly<RedactionOptions> {
    return this.#options;
  }
  get report(): ReportDto | null {
    return this.#shown.value.report;
  }
  get exportHint(): string | null {
    const hint = this.#shown.value.hint;
    if (hint == null) return null;
    return 'key' in hint ? t(hint.key) : hint.text;
  }
  get exportBusy(): boolean {
    return this.#busy;
  }

  /** A switch change drops the preview and its hint until a new preview is built. */
  setSwitch(key: keyof RedactionOptions, on: boolean): void {
    if (this.#busy) return;
    this.#options[key] = on;
    this.#shown.set(NOTHING);
  }

  async refreshReport(): Promise<void> {
    const runId = this.#shown.runId;
    if (runId == null || this.#busy) return;
    this.#busy = true;
    const { report: previous } = this.#shown.value;
    const ticket = this.#shown.set({ report: previous, hint: null });
    try {
      const report = await this.#bridge.buildReport(runId, { ...this.#options });
      this.#shown.land(ticket, { report, hint: null });
    } catch (failure) {
      this.#shown.land(ticket, { report: previous, hint: { text: errorText(failure) } });
    } finally {
      this.#busy = false;
    }
  }

  async saveReport(): Promise<void> {
    const { report } = this.#shown.value;
    if (report == null || this.#busy) return;
    const ticket = this.#shown.ticket();
    let path: string | null;
    try {
      path = await this.#bridge.saveDialog(REPORT_SAVE_DIALOG);
    } catch (failure) {
      this.#shown.land(ticket, { report, hint: { text: errorText(failure) } });
      return;
    }
    // Cancelled, or the preview changed while the dialog was open: nothing is written.
    if (path == null || !this.#shown.isCurrent(ticket)) return;
    this.#busy = true;
    try {
      await this.#bridge.writeTextFile(path, report.markdown);
      this.#shown.land(ticket, { report, hint: { key: 'export.saved' } });
    } catch (failure) {
      this.#shown.land(ticket, { report, hint: { text: errorText(failure) } });
    } finally {
      this.#busy = false;
    }
  }

  async copyReport(): Promise<void> {
    const { report } = this.#shown.value;
    if (report == null || this.#busy) return;
    const ticket = this.#shown.ticket();
    try {
      await this.#bridge.copyText(report.markdown);
      this.#shown.land(ticket, { report, hint: { key: 'export.copied' } });
    } catch (failure) {
      this.#shown.land(ticket, { report, hint: { text: errorText(failure) } });
    }
  }
}
