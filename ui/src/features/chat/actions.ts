// What the chat asks of features that are not its own (editor, terminal, review, accounts). Each starts
// as doing nothing and is filled by its feature when that lands.
import type { ShellKind } from "../../base/shellQuote";

export interface OpenAt {
  line: number;
  column: number;
}

export interface ChatActions {
  /** Opens a project file; `at` places the caret, `preview` opens it as a preview tab. */
  openFile(path: string, at?: OpenAt, preview?: boolean): void;
  /** Types the text into the active terminal (or a new one), line breaks as carriage returns. A function
   *  gets the target terminal's shell kind, so it can quote names with `quoteForShell`. */
  runInTerminal(line: string | ((kind: ShellKind) => string), options?: { cwd?: string; newTerminal?: boolean }): void;
  openReview(sessionId: string): void;
  openChatTab(sessionId: string): void;
  openAccounts(): void;
  selectSession(sessionId: string): void;
  /** The file of the active editor tab, when that tab is a file. */
  activeFile(): string | null;
  /** Calls `listener` whenever the active editor tab may have changed; returns the unsubscribe. */
  watchActiveFile(listener: () => void): () => void;
}

const nothing = () => {};

export const chatActions: ChatActions = {
  openFile: nothing,
  runInTerminal: nothing,
  openReview: nothing,
  openChatTab: nothing,
  openAccounts: nothing,
  selectSession: nothing,
  activeFile: () => null,
  watchActiveFile: () => nothing,
};

// Stable functions over whatever the editor provides, for useSyncExternalStore.
export const activeFileSource = {
  subscribe: (listener: () => void) => chatActions.watchActiveFile(listener),
  current: () => chatActions.activeFile(),
};

export function provideChatActions(change: Partial<ChatActions>): void {
  Object.assign(chatActions, change);
}
