// @vitest-environment jsdom
import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";

import { agentStore, initialAgentState, type AgentState, type Message, type PermissionRequest, type QuestionRequest, type Session } from "../agent";
import { projectStore } from "../project";
import { AgentPanel, SessionPane } from "./AgentPanel";
import { PermissionCard, QuestionCard } from "./cards";

const session = (id: string, extra: Partial<Session> = {}): Session => ({ id, title: `Sesión ${id}`, time: { created: 0, updated: Date.now() }, ...extra });

function reset(extra: Partial<AgentState> = {}) {
  agentStore.setState({ ...initialAgentState({ load: <T,>(_name: string, fallback: T) => fallback }), connected: true, sessionsLoaded: true, ...extra }, true);
  projectStore.setState({ root: "/home/u/proj", ready: true });
}

beforeEach(() => reset());
afterEach(cleanup);

const msg = (id: string, role: "user" | "assistant", text: string, info: Partial<Message["info"]> = {}): Message => ({
  info: { id, sessionID: "s1", role, time: { created: 1000, ...(role === "assistant" ? { completed: 2500 } : {}) }, ...info },
  parts: [{ id: `${id}-t`, messageID: id, sessionID: "s1", type: "text", text }],
});

it("shows no tab strip with only the new conversation, and the welcome with suggestions and recent roots", () => {
  reset({ sessions: [session("a"), session("b", { parentID: "a" })] });
  const { container } = render(<AgentPanel />);
  expect(container.querySelector(".agent-tabs")).toBeNull();
  expect(container.querySelector(".agent-welcome h2")?.textContent).toBe("¿Qué hacemos en proj?");
  expect([...container.querySelectorAll(".agent-suggestion b")].map((b) => b.textContent)).toEqual(["Entender el proyecto", "Buscar y arreglar", "Agregar tests", "Revisar mis cambios"]);
  expect(container.querySelectorAll(".agent-recent-session").length).toBe(1);
  fireEvent.click(container.querySelectorAll(".agent-suggestion")[3]!);
  expect(agentStore.getState().draft?.text).toBe("/review");
});

it("asks its welcome question in a sentence of its own with no folder open", () => {
  projectStore.setState({ root: null, ready: true });
  const { container } = render(<AgentPanel />);
  expect(container.querySelector(".agent-welcome h2")?.textContent).toBe("¿Qué hacemos sin un proyecto abierto?");
});

it("marks tabs busy or waiting and shows the busy count and the offline line", () => {
  reset({
    connected: false,
    sessions: [session("a"), session("b"), session("c")],
    openSessionIds: ["a", "b", "c"],
    activeSessionId: "a",
    statuses: { a: { type: "busy" }, c: { type: "retry", attempt: 1, message: "x" } },
    permissions: [{ id: "p", sessionID: "b", permission: "bash", patterns: [], always: [] }],
    views: { a: { messages: [], loading: false, hasMore: false, error: null } },
  });
  const { container } = render(<AgentPanel />);
  const icons = [...container.querySelectorAll(".agent-tab-icon i")].map((i) => i.className.replace("codicon ", ""));
  expect(icons).toEqual(["codicon-loading codicon-modifier-spin", "codicon-bell-dot attention", "codicon-loading codicon-modifier-spin"]);
  expect(container.querySelector(".agent-tab.active")?.textContent).toContain("Sesión a");
  expect(container.querySelector(".agent-busy-count")?.textContent?.trim()).toBe("1");
  expect(container.querySelector(".agent-offline")?.textContent).toContain("Conectando con opencode…");
});

it("draws the conversation: queued mark, footer, injected context, revert banner, thinking dots", () => {
  const messages: Message[] = [
    { info: { id: "m0", sessionID: "s1", role: "user", time: { created: 1 } }, parts: [{ id: "x", messageID: "m0", sessionID: "s1", type: "text", text: "## Memoria quernal\n\nhechos" }] },
    msg("m1", "user", "hola"),
    msg("m2", "assistant", "respuesta con `src/a.ts`", { parentID: "m1", modelID: "fake-model", tokens: { input: 1000, output: 200 }, cost: 0.01 }),
    msg("m3", "user", "otra"),
    { info: { id: "m4", sessionID: "s1", role: "assistant", time: { created: 3 }, parentID: "m3" }, parts: [{ id: "s", messageID: "m4", sessionID: "s1", type: "step-start" }] },
    msg("m5", "user", "tercera"),
  ];
  reset({
    sessions: [session("s1", { revert: { messageID: "m3" } })],
    activeSessionId: "s1",
    openSessionIds: ["s1"],
    statuses: { s1: { type: "busy" } },
    views: { s1: { messages, loading: false, hasMore: false, error: null } },
  });
  const { container } = render(<SessionPane sessionId="s1" variant="panel" />);
  expect(container.querySelector(".msg-context-chip")?.textContent).toContain("Memoria quernal");
  expect(container.querySelector(".msg-footer")?.textContent).toBe("fake-model1,5 s1.200 tokensUS$ 0,0100");
  expect([...container.querySelectorAll(".msg.queued")].map((m) => m.getAttribute("data-message-id"))).toEqual(["m5"]);
  expect(container.querySelector(".msg.queued .msg-queued")?.textContent?.trim()).toBe("en cola");
  expect([...container.querySelectorAll(".msg.reverted")].map((m) => m.getAttribute("data-message-id"))).toEqual(["m3", "m4", "m5"]);
  expect(container.querySelector(".revert-banner button")?.textContent).toBe("Rehacer");
  expect(container.querySelector("[data-message-id=m4] .thinking")).not.toBeNull();
  expect(container.querySelector(".composer-send.queue")).toBeNull(); // empty text while busy: only stop
  expect(container.querySelector(".composer-send.stop")).not.toBeNull();
});

it.each<[number, boolean, string | null]>([
  [0.79, false, null],
  [0.8, false, "context-banner"],
  [0.95, false, "context-banner danger"],
  [0.97, true, null],
])("context ratio %d, busy %s: %j", (ratio, busy, banner) => {
  const messages = [msg("u", "user", "hola"), msg("a", "assistant", "x", { providerID: "openai", modelID: "m", tokens: { input: ratio * 1000 } })];
  reset({
    sessions: [session("s1")],
    models: [{ providerID: "openai", providerName: "OpenAI", modelID: "m", name: "M", reasoning: false, image: false, variants: [], contextLimit: 1000 }],
    statuses: busy ? { s1: { type: "busy" } } : {},
    views: { s1: { messages, loading: false, hasMore: false, error: null } },
  });
  const { container } = render(<SessionPane sessionId="s1" variant="panel" />);
  expect(container.querySelector(".context-banner")?.className ?? null).toBe(banner);
});

it.each<[string, string, string]>([
  ["bash", "Quiere ejecutar un comando", "codicon-terminal"],
  ["external_directory", "Quiere acceder fuera del proyecto", "codicon-folder"],
  ["mcp_x", "Pide permiso: mcp_x", "codicon-shield"],
])("permission %s reads %j", (permission, title, icon) => {
  const request: PermissionRequest = { id: "p", sessionID: "s", permission, patterns: ["a", "b"], always: ["echo *"], metadata: { command: "echo hola > out.txt", diff: "--- a\n+++ b\n@@ -1 +1 @@\n-a\n+b\n" } };
  const { container, getByText } = render(<PermissionCard request={request} />);
  expect(container.querySelector(".interaction-title")?.textContent).toBe(title);
  expect(container.querySelector(`.interaction-head .${icon}`)).not.toBeNull();
  expect(container.querySelector(".interaction-sub")?.textContent).toBe("a, b");
  expect(container.querySelector("pre.tool-pre")?.textContent).toBe("echo hola > out.txt");
  fireEvent.click(getByText("Ver diff"));
  expect(container.querySelectorAll(".interaction-diff tr.add").length).toBe(1);
  fireEvent.click(getByText("Rechazar"));
  const field = container.querySelector<HTMLInputElement>(".reject-row input")!;
  expect(document.activeElement).toBe(field);
  fireEvent.keyDown(field, { key: "Escape" });
  expect(container.querySelector(".reject-row")).toBeNull();
});

it("Responder is enabled only once both single-choice questions have an answer", () => {
  const request: QuestionRequest = {
    id: "q", sessionID: "s",
    questions: [
      { header: "Color", question: "¿Qué color?", options: [{ label: "rojo" }, { label: "azul", description: "el del cielo" }] },
      { question: "¿Tamaño?", options: [{ label: "chico" }, { label: "grande" }], custom: false },
    ],
  };
  const { container, getByText } = render(<QuestionCard request={request} />);
  const answer = () => getByText("Responder").closest("button")!;
  expect(container.querySelector(".interaction-sub")?.textContent).toBe("2 preguntas sin responder");
  expect(container.querySelectorAll(".question-custom").length).toBe(1);
  expect(answer().disabled).toBe(true);
  fireEvent.click(getByText("rojo"));
  expect(answer().disabled).toBe(true);
  fireEvent.change(container.querySelector(".question-custom")!, { target: { value: "verde" } });
  fireEvent.click(getByText("grande"));
  expect(answer().disabled).toBe(false);
  fireEvent.click(getByText("Colapsar"));
  expect(container.querySelector(".question-card")?.className).toContain("collapsed");
  expect(container.querySelector(".interaction-sub")?.textContent).toBe("Color · ¿Tamaño?");
});

it("pins the last user message that is not injected context", () => {
  const injected: Message = { info: { id: "ctx", sessionID: "s1", role: "user", time: { created: 5 } }, parts: [{ id: "c", messageID: "ctx", sessionID: "s1", type: "text", text: "# Memoria quernal" }] };
  const messages = [msg("u1", "user", "primera"), msg("a1", "assistant", "x", { parentID: "u1" }), msg("u2", "user", "segunda"), msg("a2", "assistant", "y", { parentID: "u2" }), injected];
  reset({ sessions: [session("s1")], views: { s1: { messages, loading: false, hasMore: true, error: null } } });
  const { container } = render(<SessionPane sessionId="s1" variant="panel" />);
  const sentinels = container.querySelectorAll(".pin-sentinel");
  expect(sentinels.length).toBe(1);
  expect(sentinels[0]!.nextElementSibling?.getAttribute("data-message-id")).toBe("u2");
  expect(container.querySelector(".chat-top-sentinel")?.textContent).toBe("cargando historia…");
});
