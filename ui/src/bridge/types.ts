// Wire records as the native side writes them: snake_case analysis records, camelCase update records.
// Every field keeps the native name and nullability.

export type LogLevel = 'fatal' | 'error' | 'warn' | 'info' | 'debug' | 'trace';
export type LogFormat = 'log4j-modern' | 'log4j-timestamped' | 'crash-report' | 'generic';
export type Loader = 'vanilla' | 'forge' | 'neoforge' | 'fabric' | 'quilt';
export type FindingConfidence = 'confirmed' | 'heuristic';
export type FindingSeverity = 'fatal' | 'conflict' | 'unverified';
export type ProgressPhase = 'read' | 'analyze' | 'fingerprint' | 'findings' | 'save' | 'done';

export interface TemplateDto {
  template_hash: string;
  sample: string;
  count: number;
  level: LogLevel | null;
  attributed_mod: string | null;
  first_seen: number;
  last_seen: number;
}

export interface FindingDto {
  id: string;
  confidence: FindingConfidence;
  severity: FindingSeverity;
  title_en: string;
  title_de: string | null;
  recommendation_en: string | null;
  recommendation_de: string | null;
  event_count: number;
  first_line: number;
  last_line: number;
  attributed_mod: string | null;
  sample_lines: string[];
}

export interface ModInfoDto {
  id: string;
  display: string | null;
  version: string | null;
  loader: Loader | null;
  file: string | null;
  events: number;
  problem_events: number;
}

export interface RunPayload {
  run_id: number;
  label: string;
  source_file: string;
  format: LogFormat | null;
  loader: Loader | null;
  mc_version: string | null;
  degraded: boolean;
  mods_scanned: boolean;
  templates_total: number;
  templates: TemplateDto[];
  findings: FindingDto[];
  mods: ModInfoDto[];
  mods_warnings: string[];
}

export interface AnalysisResponse {
  runs: RunPayload[];
}

export interface RunSummary {
  id: number;
  created_at: number;
  label: string;
  format: LogFormat | null;
  loader: Loader | null;
  mc_version: string | null;
  event_count: number;
  fatal_count: number;
  error_count: number;
  warn_count: number;
}

export interface StoredRun {
  summary: RunSummary;
  templates_total: number;
  templates: TemplateDto[];
  findings: FindingDto[];
}

export interface TemplateDelta {
  template_hash: string;
  sample: string;
  base_count: number | null;
  target_count: number | null;
  level: LogLevel | null;
  attributed_mod: string | null;
}

export interface Comparison {
  base: RunSummary;
  target: RunSummary;
  added: TemplateDelta[];
  removed: TemplateDelta[];
  changed: TemplateDelta[];
}

export type PlaceholderKind = 'ip' | 'uuid' | 'path' | 'player';

export interface ReportDto {
  markdown: string;
  counts: [PlaceholderKind, number][];
}

export interface LogCandidate {
  path: string;
  name: string;
  folder: string;
  modified_at: number;
  size_bytes: number;
}

export interface ProgressEventPayload {
  value: number;
  phase: ProgressPhase;
  file: string;
}

/** The native `SubmissionCandidateDto`; sent back exactly as received. */
export interface SubmissionCandidate {
  schema: string;
  template_hash: string;
  template: string;
  level: 'fatal' | 'error' | 'warn';
  source_format: LogFormat;
  loader?: Loader | null;
  mc_version?: string | null;
  count: number;
}

export interface SubmitRejection {
  template_hash: string;
  status: number;
  reason: string;
}

export interface SubmitResult {
  sent: number;
  rejected: SubmitRejection[];
}

/** The four report switches; sent as four separate arguments, never as one record. */
export interface RedactionOptions {
  ips: boolean;
  uuids: boolean;
  paths: boolean;
  players: boolean;
}

export interface UpdateArtifactDto {
  url: string;
  size: number;
  sha256: string;
  signatureUrl: string;
}

export interface UpdateManifestDto {
  schema: string;
  product: string;
  channel: string;
  version: string;
  publishedAt: string;
  minimumUpdaterVersion: string;
  releaseNotes: string;
  package: UpdateArtifactDto;
}

export interface UpdateProgressDto {
  phase: 'downloading' | 'verifying' | 'handoff';
  received: number;
  total: number;
  message: string;
}

export interface PendingUpdateStartupDto {
  sessionId: string;
  targetVersion: string;
}
