// @vitest-environment jsdom
import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";

import { PartList, PartView, ToolCard } from "./parts";
import type { Part } from "./partTypes";

afterEach(cleanup);

const tool = (id: string, extra: Partial<Part>): Part => ({ id, type: "tool", messageID: "m", sessionID: "s", tool: "bash", ...extra });

it("a running call shows a spinner and no duration; it cannot open without a body", () => {
  const { container } = render(<ToolCard part={tool("1", { tool: "webfetch", state: { status: "running", input: { url: "u" }, time: { start: 1 } } })} />);
  const card = container.querySelector(".tool-card")!;
  expect(card.className).toBe("tool-card tool-running");
  expect(card.querySelector(".tool-icon .spinner")).not.toBeNull();
  expect(card.querySelector(".tool-time")).toBeNull();
  expect(card.querySelector("[role=button]")).toBeNull();
});

it("a failed call shows the error icon and, opened, its error before the body", () => {
  const { container } = render(<ToolCard part={tool("1", { state: { status: "error", input: { command: "false" }, error: "salió con 1", time: { start: 0, end: 1500 } } })} />);
  expect(container.querySelector(".tool-icon .codicon-error")).not.toBeNull();
  expect(container.querySelector(".tool-time")?.textContent).toBe("1,5 s");
  fireEvent.click(container.querySelector(".tool-head")!);
  expect(container.querySelector(".tool-card")!.className).toBe("tool-card tool-error open");
  const body = container.querySelector(".tool-body")!;
  expect([...body.children].map((c) => c.className)).toEqual(["tool-error", "tool-terminal"]);
  expect(body.querySelector(".tool-terminal-cmd")?.textContent).toBe("❯ false");
});

it("a state missing input, metadata and times draws without errors", () => {
  const { container } = render(<ToolCard part={tool("1", { tool: "write", state: { status: "completed" } as never })} />);
  expect(container.querySelector(".tool-verb")?.textContent).toBe("Creó");
  expect(container.querySelector(".tool-target")?.textContent).toBe("archivo");
  expect(container.querySelector(".tool-time")).toBeNull();
});

it("an edit opens to its diff table", () => {
  const patch = "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-uno\n+dos\n";
  const { container } = render(<ToolCard part={tool("1", { tool: "edit", state: { status: "completed", input: { filePath: "x" }, metadata: { filediff: { patch } } } })} />);
  expect(container.querySelector(".tool-stats")?.textContent).toBe("+1 −1");
  fireEvent.click(container.querySelector(".tool-head")!);
  expect(container.querySelectorAll(".tool-body .diff-table tr.add").length).toBe(1);
});

it("a live steps group counts its steps and peeks at the running tool's verb", () => {
  const parts = [
    tool("1", { tool: "read", state: { status: "completed", input: {} } }),
    tool("2", { tool: "grep", state: { status: "running", input: { pattern: "x" } } }),
  ];
  const { container } = render(<PartList parts={parts} live />);
  const group = container.querySelector(".steps")!;
  expect(group.className).toBe("steps active");
  expect(group.querySelector(".steps-count")?.textContent).toBe("2 pasos");
  expect(group.querySelector(".steps-peek")?.textContent).toBe("Buscó");
  fireEvent.click(group.querySelector(".steps-head")!);
  expect(group.querySelectorAll(".steps-body .tool-card").length).toBe(2);
  expect(group.querySelector(".steps-peek")).toBeNull();
});

it("reasoning while live reads Pensando… and a group of it only thinks", () => {
  const parts: Part[] = [
    { id: "r", type: "reasoning", messageID: "m", sessionID: "s", text: "", time: { start: 1 } },
    { id: "r2", type: "reasoning", messageID: "m", sessionID: "s", text: "x", time: { start: 1, end: 2 } },
  ];
  const live = render(<PartList parts={parts} live />);
  expect(live.container.querySelector(".steps-count")?.textContent).toBe("Pensando…");
  cleanup();
  const alone = render(<PartView part={parts[0]!} live={false} />);
  expect(alone.container.innerHTML).toBe("");
});

it("text parts: blank draws nothing, streaming shows the cursor", () => {
  const blank = render(<PartView part={{ id: "t", type: "text", messageID: "m", sessionID: "s", text: " \n\t" }} live />);
  expect(blank.container.innerHTML).toBe("");
  cleanup();
  const streaming = render(<PartView part={{ id: "t", type: "text", messageID: "m", sessionID: "s", text: "**hola**", time: { start: 1 } }} live />);
  expect(streaming.container.querySelector(".msg-text .md strong")?.textContent).toBe("hola");
  expect(streaming.container.querySelector(".stream-cursor")).not.toBeNull();
});

it("files: a data-URL image is a picture, anything else a chip", () => {
  const img = render(<PartView part={{ id: "f", type: "file", messageID: "m", sessionID: "s", mime: "image/png", url: "data:image/png;base64,AA==" }} live={false} />);
  expect(img.container.querySelector("img.msg-image")?.getAttribute("alt")).toBe("imagen");
  cleanup();
  const chip = render(<PartView part={{ id: "f", type: "file", messageID: "m", sessionID: "s", mime: "text/plain", url: "file:///tmp/a%20b.txt" }} live={false} />);
  const button = chip.container.querySelector("button.context-chip.in-message")!;
  expect(button.getAttribute("title")).toBe("/tmp/a b.txt");
  expect(button.textContent?.trim()).toBe("/tmp/a b.txt");
});
