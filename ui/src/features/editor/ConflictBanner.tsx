// The banner of a text that changed on disk while it had unsaved edits: take the disk's or keep mine.
import type { ReactNode } from "react";

import { Icon } from "../widgets";

export const CONFLICT_TEXT = "El archivo cambió en disco mientras tenías cambios sin guardar (probablemente lo editó el agente).";

export function ConflictBanner({ onUseDisk, onKeepMine, children }: { onUseDisk: () => void; onKeepMine: () => void; children?: ReactNode }) {
  return (
    <div className="editor-banner warning" role="alert">
      <Icon name="warning" />
      <span className="editor-banner-text">{CONFLICT_TEXT}</span>
      {children}
      <button type="button" className="primary" onClick={onUseDisk}>Usar la versión del disco</button>
      <button type="button" onClick={onKeepMine}>Mantener la mía</button>
    </div>
  );
}
