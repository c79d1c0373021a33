import { Suspense, lazy, useEffect, useMemo, useState } from "react";
import { useStore } from "zustand";

import { createApi, type PhoneApi } from "./api";
import { connectHub, type HubLink } from "./connection";
import { subscribeHub, subscribeResync } from "./events";
import { arrive, type PairedPc } from "./pairing";
import { loadPrefs, refreshPush, registerWorker } from "./push";
import { createShell } from "./shell";
import { dropWorkerLink, keepWorkerLink } from "./workerLink";
import { LinkPill, Unpaired } from "./widgets";
import { SessionsTab } from "./SessionsTab";
import { RoutinesTab } from "./RoutinesTab";
import { UsageTab } from "./UsageTab";
import { PcTab } from "./PcTab";
import { SettingsTab } from "./SettingsTab";

const SessionView = lazy(() => import("./session/SessionView"));
const ScreenView = lazy(() => import("./screen/ScreenView"));
const ChangesView = lazy(() => import("./changes/ChangesView"));

export type Tab = "sessions" | "routines" | "usage" | "pc" | "settings";

export type View =
  | { kind: "tabs"; tab: Tab }
  | { kind: "session"; directory: string; sessionId: string | null }
  /** What the agent changed in a session; `file` is the one whose diff is shown. */
  | { kind: "changes"; directory: string; sessionId: string; file: string | null }
  | { kind: "screen" };

const TABS: ReadonlyArray<{ id: Tab; label: string }> = [
  { id: "sessions", label: "Sesiones" },
  { id: "routines", label: "Rutinas" },
  { id: "usage", label: "Uso" },
  { id: "pc", label: "PC" },
  { id: "settings", label: "Ajustes" },
];

/** `v` of a session's address that opens its changes (a done notice's "Ver cambios" adds it). */
export const CHANGES_VIEW = "cambios";

/** The view a notice's link ("/?p={folder}&s={session}") or the address bar asks for. */
export function viewOfLocation(href: string): View | null {
  const url = new URL(href, "http://phone.invalid");
  const directory = url.searchParams.get("p");
  if (directory === null || directory === "") return null;
  const session = url.searchParams.get("s");
  const sessionId = session === null || session === "" ? null : session;
  if (sessionId !== null && url.searchParams.get("v") === CHANGES_VIEW)
    return { kind: "changes", directory, sessionId, file: url.searchParams.get("f") || null };
  return { kind: "session", directory, sessionId };
}

function addressOf(view: View): string {
  if (view.kind !== "session" && view.kind !== "changes") return "/";
  const query = new URLSearchParams({ p: view.directory });
  if (view.sessionId) query.set("s", view.sessionId);
  if (view.kind === "changes") {
    query.set("v", CHANGES_VIEW);
    if (view.file !== null) query.set("f", view.file);
  }
  return `/?${query.toString()}`;
}

interface Started {
  pc: PairedPc | null;
  pcs: PairedPc[];
  first: View;
}

function start(): Started {
  const arrival = arrive(location.href, localStorage);
  if (arrival.cleanHref !== null) history.replaceState(null, "", arrival.cleanHref);
  return { pc: arrival.current, pcs: arrival.pcs, first: viewOfLocation(location.href) ?? { kind: "tabs", tab: "sessions" } };
}

export function App() {
  const [started] = useState(start);
  const [pcs, setPcs] = useState(started.pcs);
  const [unauthorized, setUnauthorized] = useState<string | null>(null);
  // The worker answers notices with the token the app holds, and with none once the PC refused it.
  useEffect(() => {
    if (!started.pc) return;
    if (unauthorized === null) void keepWorkerLink(started.pc.origin, started.pc.token);
    else void dropWorkerLink();
  }, [started.pc, unauthorized]);
  const api = useMemo(
    // The first refusal's text stands: calls cut short by leaving the screen have no body left to read.
    () => (started.pc ? createApi("", started.pc.token, (text) => setUnauthorized((shown) => shown ?? text)) : null),
    [started.pc],
  );
  if (!api || !started.pc) return <Unpaired pcs={pcs} current={null} text={null} onForget={setPcs} />;
  if (unauthorized !== null) return <Unpaired pcs={pcs} current={started.pc} text={unauthorized} onForget={setPcs} />;
  return <Paired api={api} pc={started.pc} pcs={pcs} first={started.first} onPcs={setPcs} />;
}

function Paired({ api, pc, pcs, first, onPcs }: { api: PhoneApi; pc: PairedPc; pcs: PairedPc[]; first: View; onPcs(pcs: PairedPc[]): void }) {
  const shell = useMemo(() => createShell(api, localStorage), [api]);
  const [link, setLinkHandle] = useState<HubLink | null>(null);
  const [view, setViewState] = useState<View>(first);
  // A new number for every view opened, so reopening a session mounts it afresh; a new session taking
  // its id keeps its view.
  const [opened, setOpened] = useState(0);
  const linkStatus = useStore(shell.store, (s) => s.link);

  useEffect(() => {
    const offEvents = subscribeHub((event) => shell.applyEvent(event.data));
    const offResync = subscribeResync(() => void shell.load());
    void shell.load();
    const hub = connectHub(api, shell.setLink);
    setLinkHandle(hub);
    // Without its worker the app still works online; the settings tab says when notifications cannot be had.
    registerWorker()?.catch(() => {});
    // A background re-send of the subscription at start; switching notifications on in settings shows its failure.
    void refreshPush(api, loadPrefs(localStorage)).catch(() => {});
    return () => {
      hub.stop();
      offEvents();
      offResync();
    };
  }, [api, shell]);

  // The back button leaves a session or the screen for the list.
  useEffect(() => {
    history.replaceState({ view: first }, "", addressOf(first));
    const onPop = (event: PopStateEvent) => {
      const state = event.state as { view?: View } | null;
      setViewState(state?.view ?? viewOfLocation(location.href) ?? { kind: "tabs", tab: "sessions" });
      setOpened((n) => n + 1);
    };
    window.addEventListener("popstate", onPop);
    // A tapped notice while the app is open: the service worker hands its link over.
    const onMessage = (event: MessageEvent) => {
      const data = event.data as { type?: unknown; url?: unknown } | null;
      if (data?.type !== "open" || typeof data.url !== "string") return;
      const next = viewOfLocation(data.url);
      if (next) open(next);
    };
    navigator.serviceWorker?.addEventListener("message", onMessage);
    return () => {
      window.removeEventListener("popstate", onPop);
      navigator.serviceWorker?.removeEventListener("message", onMessage);
    };
    // Set up once: `open` only touches the history and the state.
  }, []);

  useEffect(() => {
    link?.follow(view.kind === "session" || view.kind === "changes" ? view.sessionId : null);
  }, [link, view]);

  function open(next: View) {
    if (next.kind === "tabs") history.replaceState({ view: next }, "", "/");
    else history.pushState({ view: next, pushed: true }, "", addressOf(next));
    setViewState(next);
    setOpened((n) => n + 1);
  }
  // Back to where the view was opened from; a start on a notice's link has nothing behind it.
  const leave = (tab: Tab) => () => {
    if ((history.state as { pushed?: boolean } | null)?.pushed) history.back();
    else open({ kind: "tabs", tab });
  };

  if (view.kind === "session")
    return (
      <Suspense fallback={<div className="pwa-boot">Cargando…</div>}>
        <SessionView
          key={opened}
          api={api}
          directory={view.directory}
          sessionId={view.sessionId}
          onBack={leave("sessions")}
          onChanges={(sessionId) => open({ kind: "changes", directory: view.directory, sessionId, file: null })}
          onSessionCreated={(sessionId) => {
            const next: View = { kind: "session", directory: view.directory, sessionId };
            history.replaceState({ ...(history.state as object | null), view: next }, "", addressOf(next));
            setViewState(next);
          }}
        />
      </Suspense>
    );
  if (view.kind === "changes") {
    // From a file back to the list the same way, so the phone's own back does the same as the view's.
    // A start on a notice's link has nothing behind it: the view it goes back to takes its place.
    const back = (to: View) => () => {
      if ((history.state as { pushed?: boolean } | null)?.pushed) return history.back();
      history.replaceState({ view: to }, "", addressOf(to));
      setViewState(to);
      setOpened((n) => n + 1);
    };
    return (
      <Suspense fallback={<div className="pwa-boot">Cargando…</div>}>
        <ChangesView
          // One list for the session while its files are opened and closed.
          key={`${view.directory}\0${view.sessionId}`}
          api={api}
          directory={view.directory}
          sessionId={view.sessionId}
          file={view.file}
          onFile={(file) => (file === null ? back({ ...view, file: null })() : open({ ...view, file }))}
          onBack={back({ kind: "session", directory: view.directory, sessionId: view.sessionId })}
        />
      </Suspense>
    );
  }
  if (view.kind === "screen")
    return (
      <Suspense fallback={<div className="pwa-boot">Cargando…</div>}>
        <ScreenView api={api} onBack={leave("pc")} />
      </Suspense>
    );
  return (
    <div className="pwa-app">
      <header className="pwa-header">
        <h1 className="pwa-pc-name">{pc.name}</h1>
        <LinkPill status={linkStatus} onRetry={() => link?.reconnect()} />
      </header>
      <main className="pwa-main">
        {view.tab === "sessions" && <SessionsTab shell={shell} onOpen={(directory, sessionId) => open({ kind: "session", directory, sessionId })} />}
        {view.tab === "routines" && <RoutinesTab api={api} shell={shell} onOpen={(directory, sessionId) => open({ kind: "session", directory, sessionId })} />}
        {view.tab === "usage" && <UsageTab api={api} shell={shell} />}
        {view.tab === "pc" && <PcTab api={api} shell={shell} onScreen={() => open({ kind: "screen" })} />}
        {view.tab === "settings" && <SettingsTab api={api} pc={pc} pcs={pcs} onPcs={onPcs} />}
      </main>
      <nav className="pwa-tabs" aria-label="Secciones">
        {TABS.map((tab) => (
          <button
            key={tab.id}
            type="button"
            className={tab.id === view.tab ? "active" : ""}
            aria-current={tab.id === view.tab ? "page" : undefined}
            onClick={() => open({ kind: "tabs", tab: tab.id })}
          >
            {tab.label}
          </button>
        ))}
      </nav>
    </div>
  );
}
