// What the chat asks of features that are not its own (editor, terminal, review, accounts). Each starts
// as doing nothing and is filled by its feature when that lands.

export interface OpenAt {
  line: number;
  column: number;
}

export interface ChatActions {
  /** Opens a project file; `at` places the caret, `preview` opens it as a preview tab. */
  openFile(path: string, at?: OpenAt, preview?: boolean): void;
  /** Types the text into the active terminal (or a new one), line breaks as carriage returns. */
  runInTerminal(text: string): void;
  openReview(sessionId: string): void;
  openChatTab(sessionId: string): void;
  openAccounts(): void;
  selectSession(sessionId: string): void;
  /** The file of the active editor tab, when that tab is a file. */
  activeFile(): string | null;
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
};

export function provideChatActions(change: Partial<ChatActions>): void {
  Object.assign(chatActions, change);
}
