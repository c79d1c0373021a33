// How the editor and the explorer hand things to the agent chat. The chat panel connects its own
// functions; until then only the agent panel is shown.
import { layoutStore } from "../layout";

export type ContextItem =
  | { kind: "file"; path: string }
  | { kind: "selection"; path: string; startLine: number; endLine: number; text: string };

export interface ChatLink {
  addContext(item: ContextItem): void;
  focusComposer(prompt?: string): void;
}

let link: ChatLink = { addContext: () => {}, focusComposer: () => {} };

export function connectChat(next: ChatLink): void {
  link = next;
}

// Adds the item, shows the agent panel and puts the cursor (and `prompt`) in the composer.
export function sendToChat(item: ContextItem | null, prompt?: string): void {
  if (item) link.addContext(item);
  layoutStore.getState().toggleAgent(true);
  link.focusComposer(prompt);
}
