// The composer's context chips: the active editor file (while it goes with the message), then each file,
// selection and image added.
import { visibleName } from "../../base/fileName";
import { baseName, relativePath } from "../../base/path";
import { removeContext, type ContextItem } from "../agent";
import { FileName, Icon, showImage } from "../widgets";

function ContextChip({ item, index, project }: { item: ContextItem; index: number; project: string | null }) {
  const rel = item.kind === "image" ? item.filename : project ? relativePath(project, item.path) : item.path;
  const label = item.kind === "image" ? item.filename : item.kind === "selection" ? `${baseName(rel)}:${item.startLine}-${item.endLine}` : baseName(rel);
  return (
    <span className={`context-chip ${item.kind}`} title={visibleName(item.kind === "image" ? item.filename : item.path)}>
      {item.kind === "image" ? (
        <img className="context-thumb" src={item.url} alt={item.filename} title="Ver imagen" onClick={() => showImage(item.url, item.filename)} />
      ) : <Icon name={item.kind === "selection" ? "selection" : "file"} />}
      <span><FileName text={label} /></span>
      <button type="button" className="context-chip-remove" title="Quitar" aria-label="Quitar" onClick={() => removeContext(index)}><Icon name="close" /></button>
    </span>
  );
}

export interface ComposerContextProps {
  context: readonly ContextItem[];
  // The active file that goes with the message, or null.
  activeFile: string | null;
  project: string | null;
  onHideActiveFile(): void;
}

export function ComposerContext({ context, activeFile, project, onHideActiveFile }: ComposerContextProps) {
  if (context.length === 0 && activeFile === null) return null;
  return (
    <div className="composer-context">
      {activeFile !== null ? (
        <span className="context-chip active-file" title="El archivo abierto en el editor se manda como contexto">
          <Icon name="file" /> <span><FileName text={baseName(activeFile)} /></span> <span className="context-chip-tag">activo</span>
          <button type="button" className="context-chip-remove" title="No incluir el archivo activo" aria-label="No incluir el archivo activo"
            onClick={onHideActiveFile}><Icon name="eye-closed" /></button>
        </span>
      ) : null}
      {context.map((item, i) => <ContextChip key={i} item={item} index={i} project={project} />)}
    </div>
  );
}
