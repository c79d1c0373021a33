// The editor groups side by side, each with its tab bar, its file editor and the view of its active tab.
import { useEffect, useRef, useState, type ComponentType, type PointerEvent } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";

import { relativePath } from "../../base/path";
import { loadFileEditorCore, tabs } from "./instance";
import type { FileEditorProps } from "./FileEditor";
import { FirstScreen } from "./FirstScreen";
import { editorCore } from "./loadCore";
import { TabBar, type TabBarHooks } from "./TabBar";
import type { TabKind } from "./tabs";
import type { Group, Tab } from "./tabStore";

// What draws the tabs of the other kinds, filled by their features; "welcome" also stands for a group
// without an active tab.
export const tabViews = createStore<Partial<Record<Exclude<TabKind, "file">, ComponentType<{ tab: Tab; groupId: string }>>>>()(() => ({}));

export interface EditorAreaProps extends TabBarHooks {
  revealInExplorer: (path: string) => void;
}

export const MIN_GROUP_WEIGHT = 0.15;

// The left group's new weight for a drag of `offset` pixels over an area `width` wide with `count` groups.
export function dragWeights(left: number, right: number, offset: number, width: number, count: number): [number, number] {
  const sum = left + right;
  const next = Math.min(sum - MIN_GROUP_WEIGHT, Math.max(MIN_GROUP_WEIGHT, left + (offset / Math.max(1, width)) * count));
  return [next, sum - next];
}

// The file editor comes with CodeMirror, fetched when a group first shows a file; it then stays mounted.
// Not React.lazy: a suspended boundary holds its content back for 300 ms after its fallback showed, which
// the first file's first frame would wait out. A failed fetch is thrown to the boundary above, as lazy would.
function FileEditor(props: FileEditorProps) {
  const [core, setCore] = useState(editorCore);
  const [failure, setFailure] = useState<{ error: unknown } | null>(null);
  useEffect(() => {
    if (core) return;
    let live = true;
    loadFileEditorCore().then(
      (loaded) => live && setCore(loaded),
      (error: unknown) => live && setFailure({ error }),
    );
    return () => {
      live = false;
    };
  }, [core]);
  if (failure) throw failure.error;
  if (core) return <core.FileEditor {...props} />;
  // A long file's first screen does not wait for CodeMirror either.
  const input = props.group.tabs.find((t) => t.id === props.group.activeId)?.input;
  if (input?.kind !== "file" || !props.visible) return null;
  return (
    <div className="file-editor">
      <div className="breadcrumbs" />
      <div className="file-editor-body"><FirstScreen path={input.path} /></div>
    </div>
  );
}

function GroupView({ group, many, hooks, weight }: { group: Group; many: boolean; hooks: EditorAreaProps; weight: number }) {
  const activeGroupId = useStore(tabs.store, (s) => s.activeGroupId);
  const views = useStore(tabViews);
  const active = group.tabs.find((t) => t.id === group.activeId) ?? null;
  const isFile = active?.input.kind === "file";
  const Other = active && !isFile ? views[active.input.kind as Exclude<TabKind, "file">] : null;
  const Welcome = views.welcome;
  const [hadFile, setHadFile] = useState(isFile);
  if (isFile && !hadFile) setHadFile(true);
  const classes = ["editor-group", many && activeGroupId === group.id ? "active" : ""].filter(Boolean).join(" ");
  return (
    <div className={classes} style={{ flex: weight }} data-group-id={group.id} onMouseDownCapture={() => tabs.focusGroup(group.id)}>
      {group.tabs.length > 0 ? <TabBar group={group} hooks={hooks} /> : null}
      <div className="editor-group-body">
        {hadFile ? (
          <FileEditor group={group} root={hooks.root} visible={isFile} onReveal={hooks.revealInExplorer}
            openDiff={(repo, path) => tabs.openTab({ kind: "diff", repo, path: relativePath(repo, path), staged: false })} />
        ) : null}
        {!active ? (Welcome ? <Welcome tab={{ id: "welcome", input: { kind: "welcome" }, preview: false }} groupId={group.id} /> : null) : null}
        {Other && active ? <Other tab={active} groupId={group.id} /> : null}
        {active && !isFile && !Other ? <div className="editor-placeholder">{hooks.titleOf?.(active) ?? active.id}</div> : null}
      </div>
    </div>
  );
}

export function EditorArea(props: EditorAreaProps) {
  const groups = useStore(tabs.store, (s) => s.groups);
  const [weights, setWeights] = useState<Record<string, number>>({});
  const area = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; left: string; right: string; wl: number; wr: number } | null>(null);
  const weightOf = (id: string) => weights[id] ?? 1;
  const move = (e: PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const [l, r] = dragWeights(d.wl, d.wr, e.clientX - d.x, area.current?.clientWidth ?? 1, groups.length);
    setWeights((w) => ({ ...w, [d.left]: l, [d.right]: r }));
  };
  return (
    <div className="editor-groups" ref={area}>
      {groups.map((g, i) => (
        <GroupSlot key={g.id}>
          {i > 0 ? (
            <div className="sash vertical editor-sash" role="separator" aria-orientation="vertical"
              onPointerDown={(e) => {
                if (e.button !== 0) return;
                e.preventDefault();
                e.currentTarget.setPointerCapture(e.pointerId);
                const left = groups[i - 1]!.id;
                drag.current = { x: e.clientX, left, right: g.id, wl: weightOf(left), wr: weightOf(g.id) };
              }}
              onPointerMove={move}
              onPointerUp={() => (drag.current = null)}
              onPointerCancel={() => (drag.current = null)}
              onDoubleClick={() => setWeights({})} />
          ) : null}
          <GroupView group={g} many={groups.length > 1} hooks={props} weight={weightOf(g.id)} />
        </GroupSlot>
      ))}
    </div>
  );
}

function GroupSlot({ children }: { children: React.ReactNode }) {
  return <>{children}</>;
}
