// Typed wrappers of the analysis, history, report, discovery and submission commands, the analysis
// progress event and the file dialogs. No state, no retries: every rejection passes through unchanged.

import { requireShell, type Unlisten } from './shell';
import type {
  AnalysisResponse,
  Comparison,
  LogCandidate,
  ProgressEventPayload,
  RedactionOptions,
  ReportDto,
  RunSummary,
  StoredRun,
  SubmissionCandidate,
  SubmitResult,
} from './types';

export { isNativeShell } from './shell';

/** Runs a command; a missing shell rejects (never throws) like any other failure. */
export async function invokeCommand<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await requireShell().invoke(command, args)) as T;
}

/** Subscribes to a native event; resolves once the subscription is registered. */
export async function listenToEvent<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return requireShell().listen(event, (message) => handler(message.payload as T));
}

export function analyzeLogs(paths: string[], modsDir: string | null): Promise<AnalysisResponse> {
  return invokeCommand('analyze_logs', { paths, modsDir });
}

export function loadHistory(): Promise<RunSummary[]> {
  return invokeCommand('history');
}

export function openStoredRun(runId: number): Promise<StoredRun | null> {
  return invokeCommand('stored_run', { runId });
}

export function deleteRun(runId: number): Promise<boolean> {
  return invokeCommand('delete_run_cmd', { runId });
}

export function compareRuns(baseId: number, targetId: number): Promise<Comparison> {
  return invokeCommand('compare_runs', { baseId, targetId });
}

export function buildReport(runId: number, options: RedactionOptions): Promise<ReportDto> {
  return invokeCommand('build_report', {
    runId,
    redactIps: options.ips,
    redactUuids: options.uuids,
    redactPaths: options.paths,
    redactPlayers: options.players,
  });
}

export async function writeTextFile(path: string, contents: string): Promise<void> {
  await invokeCommand('write_text_file', { path, contents });
}

export function discoverRecentLogs(): Promise<LogCandidate[]> {
  return invokeCommand('discover_recent_logs_cmd');
}

export function submissionCandidates(runId: number, top?: number): Promise<SubmissionCandidate[]> {
  // Without a count the key stays out, so the native default applies.
  return invokeCommand('submission_candidates', top === undefined ? { runId } : { runId, top });
}

export function submitSignatures(candidates: SubmissionCandidate[]): Promise<SubmitResult> {
  return invokeCommand('submit_signatures', { candidates });
}

export function onAnalysisProgress(handler: (payload: ProgressEventPayload) => void): Promise<Unlisten> {
  return listenToEvent('kvt://progress', handler);
}

/** Always a list: one path becomes a list of one, a cancelled dialog the empty list. */
export async function pickLogFiles(): Promise<string[]> {
  const { open } = await import('./dialog');
  const picked = await open({ multiple: true, filters: [{ name: 'Minecraft logs', extensions: ['log', 'txt', 'gz'] }] });
  if (picked == null) return [];
  return typeof picked === 'string' ? [picked] : picked;
}

/** The chosen folder, or null for a cancelled dialog or any answer that is not one text. */
export async function pickModsDir(): Promise<string | null> {
  const { open } = await import('./dialog');
  const picked = await open({ directory: true, multiple: false });
  return typeof picked === 'string' ? picked : null;
}
