// @vitest-environment jsdom
import { cleanup, fireEvent, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { ApiError } from "../api";
import { ocPath } from "../shell";
import { fakePhoneApi, type FakeCall } from "../testing/fakeApi";
import { Composer } from "./Composer";
import { createSessionStore } from "./store";

const DIR = "/home/ana/web";
const at = (path: string) => ocPath(path, DIR);

// opencode's offer and the PC's transcription; anything else is a 404.
function phone(transcribed: string[]) {
  return fakePhoneApi((call: FakeCall) => {
    const key = `${call.method} ${call.path}`;
    if (key === "POST /hub/transcribe") return { text: transcribed.shift() ?? "" };
    if (key === "GET /hub/info") return { prefs: { model: { providerID: "openai", modelID: "fake-model" }, agent: "plan" } };
    if (key === `GET ${at("/config/providers")}`) {
      return { providers: [{ id: "openai", name: "Fake", source: "config", options: { apiKey: "x" },
        models: { "fake-model": { id: "fake-model", name: "Fake" }, "fake-second": { id: "fake-second", name: "Segundo" } } }] };
    }
    if (key === `GET ${at("/agent")}`) return [{ name: "build", mode: "primary" }, { name: "plan", mode: "primary" }];
    if (key === `GET ${at("/command")}`) return [{ name: "saludo", description: "Saluda" }, { name: "review" }];
    throw new ApiError("no existe", 404);
  });
}

function mount(transcribed: string[] = []) {
  const { api, calls } = phone(transcribed);
  const session = createSessionStore({ api, directory: DIR, onEvent: () => () => {}, onResync: () => () => {} }, null);
  session.start();
  const sent: string[] = [];
  const view = render(<Composer api={api} session={session} busy={false} isNew onSend={async (text) => void sent.push(text)} onStop={async () => {}} />);
  const field = view.getByLabelText("Mensaje para el agente") as HTMLTextAreaElement;
  const recorder = view.container.querySelector<HTMLInputElement>('input[type="file"]')!;
  const record = (name: string) => fireEvent.change(recorder, { target: { files: [new File([new Uint8Array([1, 2])], name, { type: "audio/mp4" })] } });
  return { ...view, session, calls, sent, field, record };
}

afterEach(cleanup);

describe("the phone's composer", () => {
  it("puts a voice note from the phone's own recorder after what was written, and says when nothing was understood", async () => {
    const { field, record, findByText, calls } = mount(["el login", ""]);
    fireEvent.change(field, { target: { value: "revisá" } });
    record("nota.m4a");
    await waitFor(() => expect(field.value).toBe("revisá el login"));
    expect(calls.find((c) => c.path === "/hub/transcribe")?.body).toBeInstanceOf(File);
    record("silencio.m4a");
    await findByText("No se entendió nada en el audio.");
    expect(field.value).toBe("revisá el login");
  });

  it("lists opencode's commands at a \"/\", takes the one tapped, and sends the draft", async () => {
    const { field, container, getByRole, sent } = mount();
    fireEvent.change(field, { target: { value: "/sa", selectionStart: 3 } });
    await waitFor(() => expect([...container.querySelectorAll<HTMLElement>(".pwa-command")].map((b) => b.dataset.command)).toEqual(["saludo"]));
    fireEvent.click(container.querySelector(".pwa-command")!);
    expect(field.value).toBe("/saludo ");
    fireEvent.change(field, { target: { value: "/zzz", selectionStart: 4 } });
    expect(container.querySelector(".pwa-commands")?.textContent).toBe("Ningún comando de opencode se llama así.");
    fireEvent.change(field, { target: { value: "/saludo mundo", selectionStart: 13 } });
    expect(container.querySelector(".pwa-commands")).toBeNull();
    fireEvent.click(getByRole("button", { name: "Enviar" }));
    await waitFor(() => expect(field.value).toBe(""));
    expect(sent).toEqual(["/saludo mundo"]);
  });

  it("offers the models by provider and the agents, the desktop's chosen until one is picked here", async () => {
    const { findByLabelText, session } = mount();
    const model = (await findByLabelText("Modelo")) as HTMLSelectElement;
    const agent = (await findByLabelText("Agente")) as HTMLSelectElement;
    await waitFor(() => expect([model.value, agent.value]).toEqual(["openai/fake-model", "plan"]));
    expect([...model.querySelectorAll("optgroup")].map((g) => [g.label, [...g.querySelectorAll("option")].map((o) => o.textContent)])).toEqual([["Fake", ["Fake", "Segundo"]]]);
    fireEvent.change(model, { target: { value: "openai/fake-second" } });
    fireEvent.change(agent, { target: { value: "build" } });
    expect([model.value, agent.value]).toEqual(["openai/fake-second", "build"]);
    expect(session.store.getState().choice).toEqual({ model: { providerID: "openai", modelID: "fake-second" }, agent: "build" });
  });
});
