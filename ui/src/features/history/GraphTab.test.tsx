// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";

import type { CommitInfo } from "../../bridge/git";
import { FakeBridge } from "../../bridge/testing/fakeBridge";
import type { Tab } from "../editor";
import { gitStore } from "../git";
import { GraphTab } from "./GraphTab";
import { PAGE_SIZE } from "./lanes";

// A straight history of `total` commits, newest first; each page is cut from it as git would.
const TOTAL = PAGE_SIZE * 2 + 20;
const history: CommitInfo[] = Array.from({ length: TOTAL }, (_, i) => ({
  hash: `c${String(TOTAL - i).padStart(39, "0")}`, parents: i + 1 < TOTAL ? [`c${String(TOTAL - i - 1).padStart(39, "0")}`] : [],
  author: "Ana", email: "ana@example.com", time: 1_800_000_000 - i, refs: [], subject: `cambio ${TOTAL - i}`,
}));

let bridge: FakeBridge;
let held: Array<() => void>;
let holding: boolean;
beforeEach(() => {
  held = [];
  holding = false;
  bridge = new FakeBridge().command("git_log", (args) => {
    const skip = Number(args?.skip ?? 0);
    const page = history.slice(skip, skip + Number(args?.limit));
    if (!holding) return page;
    return new Promise((resolve) => held.push(() => resolve(page)));
  });
  window.__PELLMORANE__ = bridge;
});
afterEach(() => {
  cleanup();
  delete window.__PELLMORANE__;
});

const tab = { input: { repo: "/p" } } as unknown as Tab;
const skips = () => bridge.calls.filter((c) => c.cmd === "git_log").map((c) => c.args?.skip ?? 0);
const settle = () => act(async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); });
const rows = (view: ReturnType<typeof render>) => Number(view.container.querySelector(".graph-list")?.getAttribute("data-rows"));
const more = (view: ReturnType<typeof render>) => view.container.querySelector<HTMLButtonElement>(".graph-more");

it("asks for the next page while the user looks, appends it at the click and stops at the end", async () => {
  const view = render(<GraphTab tab={tab} groupId="g" />);
  await settle();
  expect(rows(view)).toBe(PAGE_SIZE);
  expect(skips()).toEqual([0, PAGE_SIZE]);

  fireEvent.click(more(view)!);
  // Appended in the click itself: no spinner, no call in between.
  expect(rows(view)).toBe(PAGE_SIZE * 2);
  await settle();
  expect(skips()).toEqual([0, PAGE_SIZE, PAGE_SIZE * 2]);

  fireEvent.click(more(view)!);
  expect(rows(view)).toBe(TOTAL);
  await settle();
  // The last page was short: nothing more is asked for and the button is gone.
  expect(skips()).toEqual([0, PAGE_SIZE, PAGE_SIZE * 2]);
  expect(more(view)).toBeNull();
});

it("waits for a next page still on its way, and drops one asked before the history was loaded again", async () => {
  const view = render(<GraphTab tab={tab} groupId="g" />);
  await settle();
  holding = true;
  // HEAD moved: the first page is asked again, and the next page asked before it belongs to the old walk.
  act(() => gitStore.setState({ headRevision: gitStore.getState().headRevision + 1 }));
  await settle();
  expect(skips()).toEqual([0, PAGE_SIZE, 0]);
  held.splice(0).forEach((answer) => answer());
  await settle();
  expect(skips()).toEqual([0, PAGE_SIZE, 0, PAGE_SIZE]);

  fireEvent.click(more(view)!);
  expect(more(view)?.disabled).toBe(true);
  expect(rows(view)).toBe(PAGE_SIZE);
  held.splice(0).forEach((answer) => answer());
  await settle();
  expect(rows(view)).toBe(PAGE_SIZE * 2);
});
