import { expect, it } from "vitest";

import { frameSlots, provide } from "./slots";

it("merges the maps each feature provides instead of replacing them", () => {
  const A = () => null;
  const B = () => null;
  const C = () => null;
  provide({ views: { explorer: A }, statusItems: { cursor: A } });
  provide({ views: { agents: B }, statusItems: { model: B }, panelBodies: { terminal: C }, scmChanges: 3 });
  provide({ views: { explorer: C } });
  const s = frameSlots.getState();
  expect(s.views).toEqual({ explorer: C, agents: B });
  expect(s.statusItems).toEqual({ cursor: A, model: B });
  expect(s.panelBodies).toEqual({ terminal: C });
  expect(s.scmChanges).toBe(3);
});
