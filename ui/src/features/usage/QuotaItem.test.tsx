// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";

import type { ProviderSpend } from "../../bridge/accounts";
import { agentStore } from "../agent";
import { QuotaItem } from "./QuotaItem";
import { createUsage } from "./usageStore";

afterEach(cleanup);

const SPEND: ProviderSpend = { fiveHours: 3, week: 6, month: 9, oldestFiveHours: null, measuredAt: Date.now() };

function setup() {
  const reads = { spend: 0, go: 0 };
  const w = { nextSpend: async (): Promise<ProviderSpend> => SPEND };
  const usage = createUsage({
    inDesktopApp: () => true,
    providerUsage: async () => (reads.spend++, w.nextSpend()),
    goUsage: async () => (reads.go++, Promise.reject(new Error("HTTP 500"))),
    chatgptUsage: async () => Promise.reject(new Error("sin sesión")),
    remoteSetPrefs: async () => {},
    load: (_n, f) => f,
    save: () => {},
    agent: { store: agentStore, onSessionDone: () => () => {} },
    pageHidden: () => false,
  });
  const opened: string[] = [];
  render(<QuotaItem usage={usage} openAccounts={() => opened.push("accounts")} editGoLimits={() => opened.push("limits")} />);
  return Object.assign(w, { usage, reads, opened });
}

const item = () => screen.getByRole("button", { name: /Go|Cuota/ });
const popover = () => document.body.querySelector(".quota-popover");

it("shows the estimate with the failed Go read, and the popover closes on outside presses, Escape and resize", async () => {
  agentStore.setState({ model: { providerID: "opencode-go", modelID: "m" } });
  const w = setup();
  await act(async () => {});
  expect(w.reads).toEqual({ spend: 1, go: 1 });
  expect(item().textContent).toBe("Go 25 %");
  expect(item().className).toContain("warn");

  fireEvent.click(item());
  expect(item().getAttribute("aria-expanded")).toBe("true");
  expect(screen.getByRole("dialog", { name: "OpenCode Go" }).textContent).toContain(" Última lectura fallida: HTTP 500");
  expect([...document.body.querySelectorAll(".quota-popover-row")].map((r) => r.className)).toEqual(
    ["quota-popover-row normal", "quota-popover-row normal", "quota-popover-row normal"]);
  expect(document.body.querySelector(".quota-popover-badge")?.textContent).toBe("Estimado");
  // A press on the anchor is the anchor's own toggle, not an outside press.
  fireEvent.pointerDown(item());
  expect(popover()).not.toBeNull();
  fireEvent.pointerDown(document.body);
  expect(popover()).toBeNull();

  fireEvent.click(item());
  fireEvent.keyDown(document, { key: "Escape" });
  expect(popover()).toBeNull();
  expect(document.activeElement).toBe(item());

  fireEvent.click(item());
  fireEvent(window, new Event("resize"));
  expect(popover()).toBeNull();

  fireEvent.click(item());
  fireEvent.click(screen.getByRole("button", { name: /Editar topes/ }));
  expect(popover()).toBeNull();
  expect(w.opened).toEqual(["limits"]);
  fireEvent.click(item());
  fireEvent.click(screen.getByRole("button", { name: /Actualizar/ }));
  await act(async () => {});
  expect(w.reads).toEqual({ spend: 2, go: 2 });
});

it("keeps the popover open while Actualizar reads, spinning, and shows the new figures there", async () => {
  agentStore.setState({ model: { providerID: "opencode-go", modelID: "m" } });
  const w = setup();
  await act(async () => {});
  fireEvent.click(item());
  let answer: (spend: ProviderSpend) => void = () => {};
  w.nextSpend = () => new Promise((resolve) => (answer = resolve));
  const refresh = screen.getByRole("button", { name: /Actualizar/ });
  fireEvent.click(refresh);
  expect(popover()).not.toBeNull();
  expect(refresh.hasAttribute("disabled")).toBe(true);
  expect(refresh.querySelector(".codicon-modifier-spin")).not.toBeNull();
  await act(async () => answer({ ...SPEND, fiveHours: 9 }));
  expect(popover()?.querySelector(".quota-popover-percent")?.textContent).toBe("75 %");
  expect(refresh.hasAttribute("disabled")).toBe(false);
  expect(refresh.querySelector(".codicon-modifier-spin")).toBeNull();
});

it("follows the chat to ChatGPT and offers the accounts page without a record", async () => {
  agentStore.setState({ model: { providerID: "openai", modelID: "gpt" } });
  const w = setup();
  await act(async () => {});
  const button = screen.getByRole("button", { name: /Cuota ChatGPT/ });
  expect(button.className).toContain("warn");
  fireEvent.click(button);
  expect(screen.getByRole("dialog", { name: "ChatGPT" }).textContent).toContain("No se pudo obtener la cuota.");
  fireEvent.click(screen.getByRole("button", { name: /Cuentas de IA/ }));
  expect(w.opened).toEqual(["accounts"]);
});
