import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStore } from "zustand/vanilla";

import type { ReviewMessage } from "../../base/review";
import { SETTING_PREFIX, reviewKey } from "../../base/storageKeys";
import { errorText, loadSetting, saveSetting } from "../../bridge";
import { MemoryStorage } from "../../bridge/testing/memoryStorage";
import { FakeOpencode, httpError } from "../agent/testing/fakeOpencode";
import { createReview, type ReviewDeps } from "./reviewStore";

const diffs = (...files: string[]) => ({ info: { id: "m", role: "user", summary: { diffs: files.map((file) => ({ file, patch: "", status: "modified" })) } }, parts: [] });

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal("window", { localStorage: storage });
});
afterEach(() => vi.unstubAllGlobals());

function world(files: string[] = ["b.ts", "a.ts", "c.ts"], committed?: ReviewDeps["committed"]) {
  const oc = new FakeOpencode();
  let answer: unknown = [diffs(...files)];
  oc.on("GET /session/s1/message", () => answer);
  const page = createStore(() => ({ project: "/p" as string | null, connected: true, status: "idle" }));
  const review = createReview({
    readMessages: async (id) => (await oc.opencode.opencodeClient().call<ReviewMessage[]>("sessionMessages", { params: { id }, throwOnError: true })) ?? [],
    project: () => page.getState().project,
    connected: () => page.getState().connected,
    sessionStatus: () => page.getState().status,
    watch: (listener) => page.subscribe(listener),
    load: loadSetting,
    save: saveSetting,
    errorText,
    ...(committed ? { committed } : {}),
  });
  const loads = () => oc.requests("GET /session/s1/message");
  const session = () => review.store.getState().sessions.s1!;
  const settle = () => vi.waitFor(() => expect(session().loading).toBe(false));
  return { oc, page, review, loads, session, settle, answer: (next: unknown) => (answer = next) };
}

describe("loading", () => {
  it("loads only while a project is open, opencode connected and the session idle, again after each change, never with a limit", async () => {
    const w = world();
    w.page.setState({ status: "busy" });
    const close = w.review.open("s1");
    expect(w.loads()).toHaveLength(0);
    expect(w.session().files).toBeNull();

    w.page.setState({ status: "idle" });
    await w.settle();
    expect(w.session().files!.map((f) => f.rel)).toEqual(["a.ts", "b.ts", "c.ts"]);
    expect(w.session().selected).toBe("a.ts");
    expect(w.loads()[0]!.query).toEqual({});

    // The agent works again: the list stays, and reloads once it finishes.
    w.answer([diffs("b.ts", "d.ts")]);
    w.review.select("s1", "b.ts");
    w.page.setState({ status: "busy" });
    expect(w.session().files!.map((f) => f.rel)).toEqual(["a.ts", "b.ts", "c.ts"]);
    w.page.setState({ status: "idle" });
    await vi.waitFor(() => expect(w.session().files!.map((f) => f.rel)).toEqual(["b.ts", "d.ts"]));
    expect(w.session().selected).toBe("b.ts");

    // A reconnection loads again; a change that keeps the three as they were does not.
    w.page.setState({ connected: false });
    w.page.setState({ connected: true });
    await w.settle();
    w.page.setState({ project: "/p" });
    expect(w.loads()).toHaveLength(3);
    w.page.setState({ project: null });
    w.answer([diffs("e.ts")]);
    w.page.setState({ project: "/p" });
    await vi.waitFor(() => expect(w.session().selected).toBe("e.ts"));

    close();
    expect(w.review.store.getState().sessions.s1).toBeUndefined();
    w.page.setState({ status: "busy" });
    w.page.setState({ status: "idle" });
    expect(w.loads()).toHaveLength(4);
  });

  it("keeps an HTTP error's text for the view and clears it on the next good load", async () => {
    const w = world();
    w.answer(httpError(500, "se rompió la base"));
    w.review.open("s1");
    await vi.waitFor(() => expect(w.session().error).toContain("se rompió la base"));
    expect(w.session().files).toBeNull();
    w.answer([diffs("a.ts")]);
    await w.review.load("s1");
    expect(w.session()).toMatchObject({ error: null, selected: "a.ts" });
  });

  it("lets the newest of two loads decide", async () => {
    const w = world();
    let release: (value: unknown) => void = () => {};
    w.answer(new Promise((resolve) => (release = resolve)));
    w.review.open("s1");
    w.answer([diffs("new.ts")]);
    await w.review.load("s1");
    release([diffs("old.ts")]);
    await new Promise((r) => setTimeout(r, 0));
    expect(w.session().files!.map((f) => f.rel)).toEqual(["new.ts"]);
  });
});

describe("committed files", () => {
  it("are left out of the list and counted; a load overtaken while asking git leaves the newer one's list", async () => {
    let asked = 0;
    let release: () => void = () => {};
    const w = world(["a.ts", "b.ts"], async (files) => {
      asked++;
      if (asked === 2) await new Promise<void>((resolve) => (release = resolve));
      return new Set(files.filter((f) => f.rel === "a.ts").map((f) => f.abs));
    });
    w.review.open("s1");
    await w.settle();
    expect(w.session()).toMatchObject({ committed: 1, selected: "b.ts" });
    expect(w.session().files!.map((f) => f.rel)).toEqual(["b.ts"]);

    w.answer([diffs("a.ts")]);
    const overtaken = w.review.load("s1");
    await vi.waitFor(() => expect(asked).toBe(2));
    w.answer([diffs("a.ts", "c.ts")]);
    await w.review.load("s1");
    release();
    await overtaken;
    expect(w.session().files!.map((f) => f.rel)).toEqual(["c.ts"]);
  });
});

describe("reviewed marks", () => {
  it.each([
    { name: "the second of three selects the third", marked: [], mark: "b.ts", selected: "c.ts" },
    { name: "the third with the first open selects the first", marked: ["b.ts"], mark: "c.ts", selected: "a.ts" },
    { name: "the last open one leaves the selection", marked: ["a.ts", "b.ts"], mark: "c.ts", selected: "c.ts" },
  ])("marking $name", async ({ marked, mark, selected }) => {
    const w = world();
    w.review.open("s1");
    await w.settle();
    for (const rel of marked) w.review.setReviewed("s1", rel, true);
    w.review.select("s1", mark);
    w.review.setReviewed("s1", mark, true);
    expect(w.session().selected).toBe(selected);
  });

  it("are stored per session at once and read back when the tab opens again", async () => {
    storage.setItem(SETTING_PREFIX + reviewKey("s1"), JSON.stringify({ "a.ts": true, junk: "yes" }));
    const w = world();
    const close = w.review.open("s1");
    expect(w.session().marks).toEqual({ "a.ts": true });
    w.review.setReviewed("s1", "b.ts", true);
    w.review.setReviewed("s1", "a.ts", false);
    expect(JSON.parse(storage.getItem(SETTING_PREFIX + reviewKey("s1"))!)).toEqual({ "a.ts": false, "b.ts": true });
    close();
    w.review.open("s1");
    expect(w.session().marks).toEqual({ "a.ts": false, "b.ts": true });
  });
});
