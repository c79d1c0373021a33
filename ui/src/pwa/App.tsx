import { Suspense, lazy, useMemo, useState } from "react";

import { createApi } from "./api";

const SessionView = lazy(() => import("./session/SessionView"));
const ScreenView = lazy(() => import("./screen/ScreenView"));

type View = { kind: "home" } | { kind: "session"; directory: string; sessionId: string | null } | { kind: "screen" };

export function App() {
  const token = useMemo(() => new URLSearchParams(location.search).get("t") ?? "", []);
  const api = useMemo(() => createApi("", token), [token]);
  const [view, setView] = useState<View>({ kind: "home" });
  const home = () => setView({ kind: "home" });
  return (
    <Suspense fallback={<div className="pwa-boot">Cargando…</div>}>
      {view.kind === "session" ? (
        <SessionView api={api} directory={view.directory} sessionId={view.sessionId} onBack={home} />
      ) : view.kind === "screen" ? (
        <ScreenView api={api} onBack={home} />
      ) : (
        <main className="pwa-home">
          <h1>PellMorane</h1>
          <button type="button" onClick={() => setView({ kind: "screen" })}>
            Ver la pantalla
          </button>
        </main>
      )}
    </Suspense>
  );
}
