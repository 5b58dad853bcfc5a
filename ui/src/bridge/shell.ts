// The page-side interface that the desktop shell injects into the page, and the presence test.
//
// This file is the whole contract between the page and the shell. The shell defines one
// non-writable property `window.__NUVREL__` before any page script runs, on the app origin only,
// holding an object of this shape. How it carries calls to the native side is the shell's business.
//
// Rules both sides keep:
// - `invoke` sends one JSON object of camelCase arguments and resolves to the command's JSON result;
//   a failing command rejects with its one-line English error text as a plain string.
// - `listen` resolves only once the native side has registered the subscription; the handle it
//   gives removes the handler at once (no event reaches it afterwards) and asks the native side to
//   drop the subscription.
// - A cancelled dialog resolves to null; it rejects only when the dialog service fails or a chosen file's
//   name is not UTF-8 (JSON cannot carry it).

export interface ShellEvent {
  event: string;
  payload: unknown;
}

export type Unlisten = () => void;

export interface DialogFilter {
  /** Display name, e.g. "Minecraft logs". */
  name: string;
  /** Extensions without the dot; the shell matches them in any letter case. */
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
}

export interface NuvrelShell {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent) => void): Promise<Unlisten>;
  /** Null when cancelled, one path text, or (with `multiple`) a list of path texts. */
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  /** Null when cancelled, else the chosen path text. */
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  messageDialog(message: string, options: MessageDialogOptions): Promise<void>;
}

export const SHELL_PROPERTY = '__NUVREL__';

declare global {
  interface Window {
    __NUVREL__?: NuvrelShell;
  }
}

/** Shown when a native operation is asked for while the page runs in an ordinary browser. */
export const SHELL_UNAVAILABLE = 'The desktop application is not running this page: native commands are unavailable';

function lookupShell(): NuvrelShell | undefined {
  return typeof window === 'undefined' ? undefined : window.__NUVREL__;
}

/** Whether the page runs inside the native shell; a presence test made once, at load. */
export const isNativeShell: boolean = lookupShell() != null;

/** The injected interface; throws the page's own error text outside the native shell. */
export function requireShell(): NuvrelShell {
  const shell = lookupShell();
  if (shell == null) throw new Error(SHELL_UNAVAILABLE);
  return shell;
}
