// A page for the chat's render benchmark: a markdown answer streamed into the chat's own view and, beside
// it, into the bare libraries (marked, highlight.js, DOMPurify) driven the way a careful streaming client
// drives them; and a long conversation painted at once. It reports main-thread time per update and the
// tasks over 50 ms.
import DOMPurify from "dompurify";
import hljs from "highlight.js/lib/core";
import bash from "highlight.js/lib/languages/bash";
import typescript from "highlight.js/lib/languages/typescript";
import { Marked, type Token } from "marked";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import { MarkdownView, PartList } from "../../features/chat";
import type { Part } from "../../features/chat/partTypes";
import "../styles/index.css";

hljs.registerLanguage("bash", bash);
hljs.registerLanguage("typescript", typescript);

interface StreamResult {
  updates: number;
  meanMs: number;
  p95Ms: number;
  // The median update once the text is past nine tenths of its length: the cost at the answer's full size.
  fullSizeMs: number;
  longTasks: number;
}

declare global {
  interface Window {
    chatBench?: {
      stream(kind: "view" | "bare", text: string, deltas: number): Promise<StreamResult>;
      paint(messages: number, toolCards: number): Promise<number>;
    };
  }
}

// React's root and the bare libraries' box side by side in the page: neither side takes the other's nodes
// away, so a turn never starts on what the turn before it left (React drawing into a node no longer in the
// page, or mending its root after one was taken).
const viewHost = document.createElement("div");
const bareHost = document.createElement("div");
document.getElementById("root")!.replaceChildren(viewHost, bareHost);
const root = createRoot(viewHost);
const bare = new Marked({
  gfm: true,
  breaks: true,
  renderer: {
    code({ text, lang }) {
      const language = (lang ?? "").split(/\s+/)[0] ?? "";
      const html = hljs.getLanguage(language) ? hljs.highlight(text, { language, ignoreIllegals: true }).value : text;
      return `<pre><code class="hljs">${html}</code></pre>`;
    },
  },
});

// The bare libraries streaming: the blocks before the last one are lexed, parsed, coloured and cleaned once
// and stay in the page; only the text after them is lexed again and its nodes replaced.
function bareStream(box: HTMLElement): (text: string) => void {
  const finished = document.createElement("div");
  const tail = document.createElement("div");
  box.replaceChildren(finished, tail);
  let done = 0;
  const draw = (tokens: Token[]) => DOMPurify.sanitize(bare.parser(Object.assign(tokens, { links: {} }) as never));
  return (text) => {
    const tokens = bare.lexer(text.slice(done));
    let open = tokens.length;
    while (open > 0 && tokens[open - 1]!.type === "space") open--;
    open = Math.max(0, open - 1);
    if (open > 0) {
      const closed = tokens.slice(0, open);
      finished.insertAdjacentHTML("beforeend", draw(closed));
      done += closed.reduce((n, t) => n + t.raw.length, 0);
    }
    tail.innerHTML = draw(tokens.slice(open));
  };
}

const idle = () => new Promise<void>((r) => setTimeout(r, 0));

async function stream(kind: "view" | "bare", text: string, deltas: number): Promise<StreamResult> {
  flushSync(() => root.render(<div />));
  const box = document.createElement("div");
  bareHost.replaceChildren(...(kind === "bare" ? [box] : []));
  const drawBare = bareStream(box);
  let longTasks = 0;
  const observer = new PerformanceObserver((list) => { longTasks += list.getEntries().filter((e) => e.duration > 50).length; });
  observer.observe({ type: "longtask", buffered: false });
  const step = Math.ceil(text.length / deltas);
  const times: number[] = [];
  const fullSize: number[] = [];
  for (let at = step; at < text.length + step; at += step) {
    const shown = text.slice(0, at);
    const start = performance.now();
    if (kind === "view") flushSync(() => root.render(<MarkdownView text={shown} />));
    else drawBare(shown);
    const took = performance.now() - start;
    times.push(took);
    if (shown.length * 10 >= text.length * 9) fullSize.push(took);
    await idle();
  }
  await idle();
  observer.disconnect();
  const sorted = [...times].sort((a, b) => a - b);
  const fullSorted = fullSize.sort((a, b) => a - b);
  return {
    updates: times.length,
    meanMs: times.reduce((a, b) => a + b, 0) / times.length,
    p95Ms: sorted[Math.floor(sorted.length * 0.95)] ?? 0,
    fullSizeMs: fullSorted[Math.floor(fullSorted.length / 2)] ?? 0,
    longTasks,
  };
}

function conversation(messages: number, toolCards: number): Part[][] {
  const perMessage = Math.ceil(toolCards / messages);
  return Array.from({ length: messages }, (_, m) => [
    ...Array.from({ length: perMessage }, (_, t): Part => ({
      id: `p${m}-${t}`, messageID: `m${m}`, sessionID: "s", type: "tool", tool: t % 2 ? "bash" : "read",
      state: { status: "completed", input: { command: `npm test -- ${t}`, filePath: `src/file${t}.ts` }, output: "ok\n".repeat(40), time: { start: 0, end: 1200 } },
    })),
    { id: `t${m}`, messageID: `m${m}`, sessionID: "s", type: "text", text: `Respuesta ${m} con \`código\` y **negrita**.\n\n\`\`\`ts\nconst x${m} = ${m};\n\`\`\`` },
  ]);
}

async function paint(messages: number, toolCards: number): Promise<number> {
  flushSync(() => root.render(<div />));
  bareHost.replaceChildren();
  await idle();
  const parts = conversation(messages, toolCards);
  const start = performance.now();
  root.render(<div>{parts.map((p, i) => <div key={i} className="msg msg-assistant"><PartList parts={p} live={false} /></div>)}</div>);
  await new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  return performance.now() - start;
}

window.chatBench = { stream, paint };
document.title = "chat-check ready";
