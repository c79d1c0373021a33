import { expect, it } from "vitest";

import { normalizePath } from "./path";
import { projectKey } from "./projectKey";

it("projectKey appends the normalised folder, case kept, or none", () => {
  const cases: Array<{ name: string; folder: string | null | undefined; key: string }> = [
    { name: "plain folder", folder: "/home/usuario/Proyecto", key: "agent.openSessions@/home/usuario/Proyecto" },
    { name: "trailing slash dropped", folder: "/home/usuario/Proyecto/", key: "agent.openSessions@/home/usuario/Proyecto" },
    { name: "letter case kept", folder: "/home/usuario/proyecto", key: "agent.openSessions@/home/usuario/proyecto" },
    { name: "file system root", folder: "/", key: "agent.openSessions@/" },
    { name: "file URL", folder: "file:///home/usuario/Mi%20Proyecto", key: "agent.openSessions@/home/usuario/Mi Proyecto" },
    { name: "backslash is part of a Linux name", folder: "/srv/a\\b", key: "agent.openSessions@/srv/a\\b" },
    { name: "no project", folder: null, key: "agent.openSessions@none" },
    { name: "undefined", folder: undefined, key: "agent.openSessions@none" },
    { name: "empty text", folder: "", key: "agent.openSessions@none" },
  ];
  for (const c of cases) expect(projectKey(c.folder, "agent.openSessions"), c.name).toBe(c.key);
});

it("two projects that differ only in letter case keep separate keys", () => {
  expect(projectKey("/home/u/App", "explorer.expanded")).not.toBe(projectKey("/home/u/app", "explorer.expanded"));
});

it("normalizePath keeps a stray percent sign of a file URL as written", () => {
  expect(normalizePath("file:///tmp/100%/")).toBe("/tmp/100%");
});
