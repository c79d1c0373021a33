import { baseName, projectLabel, samePath } from "../../base/path";
import { relativeTime } from "../../base/format";
import { layoutStore } from "../../features/layout";
import { openFolder, openProject, useProject } from "../../features/project";
import { FileName, Icon, Kbd, Logo } from "../../features/widgets";
import { WELCOME_RECENT } from "./menus";
import { useSlots } from "./slots";

const SHORTCUTS: ReadonlyArray<[string, string[]]> = [
  ["Ir a archivo", ["ctrl+p"]],
  ["Todos los comandos", ["ctrl+shift+p"]],
  ["Mandar la selección al agente", ["ctrl+l"]],
  ["Buscar en el proyecto", ["ctrl+shift+f"]],
  ["Git", ["ctrl+shift+g"]],
  ["Terminal", ["ctrl+`"]],
  ["Mostrar/ocultar paneles", ["ctrl+b", "ctrl+alt+b"]],
  ["Foco en el chat", ["ctrl+alt+m"]],
  ["Nueva sesión del agente", ["ctrl+alt+n"]],
];

// The "welcome" tab's page.
export function WelcomePage() {
  const root = useProject((s) => s.root);
  const recent = useProject((s) => s.recent).slice(0, WELCOME_RECENT);
  const sessions = useSlots((s) => s.welcomeSessions).slice(0, WELCOME_RECENT);
  const actions = useSlots((s) => s.actions);
  const showAgent = () => layoutStore.getState().toggleAgent(true);
  return (
    <div className="welcome-page">
      <div className="welcome-head">
        <Logo size={64} />
        <div>
          <h1 className="welcome-title">PellMorane</h1>
          <p className="welcome-text">El agente y el código en la misma ventana: chateás, ves los cambios en vivo, los revisás y hacés el PR sin salir.</p>
        </div>
      </div>
      <div className="welcome-grid">
        <section className="welcome-card">
          <h2>Empezar</h2>
          <button type="button" className="welcome-link" onClick={() => actions.openQuickInput("file")}><Icon name="go-to-file" /> Abrir un archivo…</button>
          <button type="button" className="welcome-link" onClick={() => { showAgent(); actions.newAgentSession(); }}><Icon name="comment-discussion" /> Nueva sesión con el agente</button>
          <button type="button" className="welcome-link" onClick={() => actions.runCommand("git.openGraph")}><Icon name="git-commit" /> Ver historial de git</button>
          <button type="button" className="welcome-link" onClick={() => void openFolder()}><Icon name="folder-opened" /> Abrir otra carpeta…</button>
        </section>
        <section className="welcome-card">
          <h2>Proyectos recientes</h2>
          {recent.length === 0 ? <div className="welcome-none">Todavía no abriste proyectos</div> : null}
          {recent.map((folder) => {
            const current = root !== null && samePath(folder, root);
            return (
              <button key={folder} type="button" className={`welcome-link${current ? " current" : ""}`}
                onClick={current ? undefined : () => void openProject(folder)}>
                <Icon name={current ? "root-folder-opened" : "root-folder"} />
                <span><FileName text={baseName(folder)} /></span>
                <span className="welcome-dim"><FileName text={folder} /></span>
              </button>
            );
          })}
        </section>
        <section className="welcome-card">
          <h2>{root ? `Sesiones del agente en ${projectLabel(root)}` : "Sesiones del agente sin proyecto abierto"}</h2>
          {sessions.length === 0 ? <div className="welcome-none">Sin sesiones todavía</div> : null}
          {sessions.map((session) => (
            <button key={session.id} type="button" className="welcome-link"
              onClick={() => { showAgent(); actions.selectAgentSession(session.id); }}>
              <Icon name="comment" />
              <span>{session.title || "Sin título"}</span>
              <span className="welcome-dim">{relativeTime(session.updated)}</span>
            </button>
          ))}
        </section>
        <section className="welcome-card">
          <h2>Atajos</h2>
          <div className="welcome-keys">
            {SHORTCUTS.map(([label, keys]) => (
              <div key={label} style={{ display: "contents" }}>
                <span>{label}</span>
                <span>{keys.map((k, i) => <span key={k}>{i > 0 ? " / " : null}<Kbd keys={k} /></span>)}</span>
              </div>
            ))}
          </div>
        </section>
      </div>
    </div>
  );
}
