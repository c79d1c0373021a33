// A terminal's screen on the page: xterm.js in a host element that moves between containers. xterm.js
// loads with the first terminal; until then output waits and the size is xterm's own 80x24.
import type { TerminalSurface } from "./terminalStore";
import { isTerminalLink } from "./links";
import type { Xterm } from "./xterm";

let loading: Promise<typeof import("./xterm")> | undefined;
const loadXterm = () => (loading ??= import("./xterm"));

// The page's one monospace list, the style sheet's --mono.
const monoFont = () => getComputedStyle(document.documentElement).getPropertyValue("--mono").trim() || "monospace";

export function createXtermSurface(openUrl: (url: string) => void): TerminalSurface {
  const host = document.createElement("div");
  host.className = "terminal-host";
  let x: Xterm | null = null;
  let disposed = false;
  let opened = false;
  let focusWanted = false;
  let container: HTMLElement | null = null;
  const waiting: Array<{ data: string; drawn?: () => void }> = [];
  let inputListener: (data: string) => void = () => {};
  let resizeListener: (cols: number, rows: number) => void = () => {};

  let fitTo: ((x: Xterm, container: HTMLElement) => void) | null = null;
  const fitNow = () => {
    if (x && container) fitTo?.(x, container);
  };

  const show = () => {
    if (!x || !container) return;
    if (!opened) {
      x.term.open(host);
      opened = true;
    }
    requestAnimationFrame(fitNow);
    if (focusWanted) {
      focusWanted = false;
      x.term.focus();
    }
  };

  void loadXterm().then((m) => {
    if (disposed) return;
    fitTo = m.fitTo;
    x = m.makeXterm(monoFont(), (uri) => {
      if (isTerminalLink(uri)) openUrl(uri);
    });
    x.term.onData((data) => inputListener(data));
    x.term.onResize(({ cols, rows }) => resizeListener(cols, rows));
    for (const { data, drawn } of waiting.splice(0)) x.term.write(data, drawn);
    show();
  });

  return {
    get cols() {
      return x?.term.cols ?? 80;
    },
    get rows() {
      return x?.term.rows ?? 24;
    },
    write(data, drawn) {
      if (x) x.term.write(data, drawn);
      else waiting.push({ data, drawn });
    },
    clear() {
      // What waits is still counted as drawn: the program holds output back until it is.
      for (const { drawn } of waiting.splice(0)) drawn?.();
      x?.term.clear();
    },
    focus() {
      if (x && opened) x.term.focus();
      else focusWanted = true;
    },
    onInput(listener) {
      inputListener = listener;
    },
    onResize(listener) {
      resizeListener = listener;
    },
    attach(target) {
      container = target;
      target.appendChild(host);
      show();
      const observer = new ResizeObserver(() => {
        if (container === target) fitNow();
      });
      observer.observe(target);
      return () => {
        observer.disconnect();
        if (container === target) container = null;
        host.remove();
      };
    },
    dispose() {
      disposed = true;
      x?.term.dispose();
      host.remove();
    },
  };
}
