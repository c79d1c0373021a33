// The form that pushes the current branch and opens a pull request for it.
import { useEffect, useState } from "react";

import { errorText } from "../../base/errors";
import { ghPrCreate, gitDefaultBranch, gitPush } from "../../bridge/git";
import { generatePrText } from "../ai";
import { MarkdownView } from "../chat";
import { tabs, type Tab } from "../editor";
import { bumpHeadRevision, refreshAllRepos } from "../git";
import { Icon, notify, Spinner, withProgress } from "../widgets";
import { baseFromDefault, prNumberFromUrl, rangeBase } from "./prLogic";
import { useCurrentBranch } from "./PrsView";

export function PrCreatePage({ tab }: { tab: Tab; groupId: string }) {
  const { repo } = tab.input as { kind: "prCreate"; repo: string };
  const branch = useCurrentBranch(repo);
  const [base, setBase] = useState("");
  const [title, setTitle] = useState("");
  const [body, setBody] = useState("");
  const [draft, setDraft] = useState(false);
  const [preview, setPreview] = useState(false);
  const [generating, setGenerating] = useState(false);
  const [creating, setCreating] = useState(false);

  useEffect(() => {
    let live = true;
    gitDefaultBranch(repo).then((b) => live && setBase(baseFromDefault(b)), () => live && setBase("main"));
    return () => {
      live = false;
    };
  }, [repo]);

  const generate = async () => {
    setGenerating(true);
    try {
      const text = await generatePrText(repo, rangeBase(base.trim()));
      setTitle(text.title);
      setBody(text.body);
    } catch (failure) {
      notify.error("No se pudo generar la descripción", errorText(failure));
    } finally {
      setGenerating(false);
    }
  };

  const create = async () => {
    setCreating(true);
    try {
      await withProgress("Subiendo la rama", () => gitPush(repo, false));
      const url = await withProgress("Creando el PR", () => ghPrCreate({ repo, title, body, base: base.trim(), draft }), "PR creado");
      const number = prNumberFromUrl(url);
      tabs.closeTab(tab.id);
      if (number !== null) tabs.openTab({ kind: "pr", repo, number });
      bumpHeadRevision();
      void refreshAllRepos();
    } catch {
      // the toast tells; the form keeps what was typed
    } finally {
      setCreating(false);
    }
  };

  return (
    <div className="doc-page pr-create">
      <div className="doc-header">
        <div className="doc-title"><Icon name="git-pull-request-create" /> Nuevo pull request</div>
        <div className="pr-flow">
          <code>{branch ?? "…"}</code> <Icon name="arrow-right" />
          <input className="input pr-base" placeholder="rama base" value={base} onChange={(e) => setBase(e.target.value)} />
        </div>
      </div>
      <div className="form-row pr-title-row">
        <input className="input pr-title" placeholder="Título" value={title} onChange={(e) => setTitle(e.target.value)} />
        <button type="button" className="button" disabled={generating || base.trim() === ""} onClick={() => void generate()}>
          {generating ? <Spinner /> : <Icon name="sparkle" />} Generar con IA
        </button>
      </div>
      <div className="pr-editor">
        <div className="pr-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={!preview} className={preview ? "" : "active"} onClick={() => setPreview(false)}>Escribir</button>
          <button type="button" role="tab" aria-selected={preview} className={preview ? "active" : ""} onClick={() => setPreview(true)}>Vista previa</button>
        </div>
        {preview
          ? (body.trim() ? <MarkdownView text={body} untrusted /> : <i>Nada para previsualizar</i>)
          : <textarea className="input pr-body" rows={16} placeholder="Descripción en markdown" value={body} onChange={(e) => setBody(e.target.value)} />}
      </div>
      <div className="form-row">
        <label className="pr-draft"><input type="checkbox" checked={draft} onChange={(e) => setDraft(e.target.checked)} /> Crear como borrador</label>
        <span className="spacer" />
        <button type="button" className="button primary" disabled={title.trim() === "" || creating || !branch} onClick={() => void create()}>
          {creating ? <Spinner /> : <Icon name="git-pull-request-create" />} Push y crear PR
        </button>
      </div>
    </div>
  );
}
