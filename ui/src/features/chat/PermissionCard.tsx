// A permission opencode asks for: what it is for (a file and its diff, a command), allowed once or always,
// or rejected with what to do instead.
import { useEffect, useRef, useState } from "react";

import { replyPermission, type PermissionRequest } from "../agent";
import { DiffTable } from "../diff";
import { Icon } from "../widgets";
import { permissionDetails } from "./cardTexts";
import { PathButton } from "./PathButton";
import { permissionHead } from "../../common/chat/permissionKinds";

export const PERMISSION_DIFF_ROWS = 120;

export function PermissionCard({ request }: { request: PermissionRequest }) {
  const [title, icon] = permissionHead(request.permission);
  const [showDiff, setShowDiff] = useState(false);
  const [rejecting, setRejecting] = useState(false);
  const [reason, setReason] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => { if (rejecting) field.current?.focus(); }, [rejecting]);
  const { filepath, diff, command } = permissionDetails(request);
  const reject = () => {
    const text = reason.trim();
    void replyPermission(request, "reject", text || undefined);
  };
  const always = request.always ?? [];
  return (
    <div className="interaction-card permission-card">
      <div className="interaction-head">
        <Icon name={icon} /> <span className="interaction-title">{title}</span>
      </div>
      <div className="interaction-sub">
        {filepath !== undefined ? <PathButton path={filepath} /> : (request.patterns ?? []).join(", ")}
      </div>
      {diff !== undefined ? (
        <>
          <button type="button" className="interaction-toggle" onClick={() => setShowDiff(!showDiff)}>
            <Icon name={showDiff ? "chevron-up" : "diff"} /> {showDiff ? "Ocultar" : "Ver diff"}
          </button>
          {showDiff ? <div className="interaction-diff"><DiffTable patch={diff} limit={PERMISSION_DIFF_ROWS} /></div> : null}
        </>
      ) : null}
      {command !== undefined ? <pre className="tool-pre">{command}</pre> : null}
      {rejecting ? (
        <div className="interaction-actions reject-row">
          <input ref={field} className="interaction-input" value={reason} placeholder="Decile qué hacer en su lugar (opcional)"
            onChange={(e) => setReason(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") { e.preventDefault(); reject(); }
              if (e.key === "Escape") { e.preventDefault(); setRejecting(false); }
            }} />
          <button type="button" className="button danger" onClick={reject}>Rechazar</button>
        </div>
      ) : (
        <div className="interaction-actions">
          <button type="button" className="button primary" onClick={() => void replyPermission(request, "once")}><Icon name="check" /> Permitir</button>
          <button type="button" className="button" title={always.length ? `Siempre para: ${always.join(", ")}` : undefined}
            onClick={() => void replyPermission(request, "always")}><Icon name="check-all" /> Siempre</button>
          <button type="button" className="button" onClick={() => setRejecting(true)}><Icon name="close" /> Rechazar</button>
        </div>
      )}
    </div>
  );
}

