// The xterm.js side of a terminal surface, loaded with the first terminal.
import "@xterm/xterm/css/xterm.css";

import { FitAddon } from "@xterm/addon-fit";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { Terminal, type ITheme } from "@xterm/xterm";

export const TERMINAL_THEME: ITheme = Object.freeze({
  background: "#0d1117",
  foreground: "#d6dbe4",
  cursor: "#8ea4ff",
  cursorAccent: "#0d1117",
  selectionBackground: "#2f3d6b",
  black: "#1b1f27",
  brightBlack: "#6e7681",
  red: "#ff7b72",
  brightRed: "#ffa198",
  green: "#6fdd8b",
  brightGreen: "#8fe8a6",
  yellow: "#e3b341",
  brightYellow: "#f0cf65",
  blue: "#79a8ff",
  brightBlue: "#a5c3ff",
  magenta: "#c59bff",
  brightMagenta: "#dcbdfb",
  cyan: "#56d4dd",
  brightCyan: "#7ee2e8",
  white: "#c9d1d9",
  brightWhite: "#f0f6fc",
});

export const SCROLLBACK_LINES = 8000;
// Fitting a container smaller than this would leave a terminal of a column or two.
export const MIN_FIT_PX = 20;

export interface Xterm {
  term: Terminal;
  fit: FitAddon;
}

// `fontFamily` is the page's one monospace list; `openLink` gets every link the user clicks.
export function makeXterm(fontFamily: string, openLink: (uri: string) => void): Xterm {
  const term = new Terminal({
    cursorBlink: true,
    fontSize: 13,
    lineHeight: 1.2,
    fontFamily,
    scrollback: SCROLLBACK_LINES,
    allowProposedApi: true,
    theme: TERMINAL_THEME,
    // OSC 8 links come here instead of xterm's own confirm box and window.open.
    linkHandler: { activate: (_event, uri) => openLink(uri), allowNonHttpProtocols: true },
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.loadAddon(new WebLinksAddon((_event, uri) => openLink(uri)));
  return { term, fit };
}

export function fitTo(x: Xterm, container: HTMLElement): void {
  if (container.clientWidth < MIN_FIT_PX || container.clientHeight < MIN_FIT_PX) return;
  try {
    x.fit.fit();
  } catch {
    // A container that is leaving the page measures nothing; the next size change fits again.
  }
}
