// The question before a first commit on a machine where git does not know who commits: name, e-mail and
// where to keep them. A refusal keeps the dialog open with the reason under the fields.
import { useEffect, useRef, type FormEvent } from "react";
import { useStore } from "zustand";

import type { IdentityScope } from "../../bridge/git";
import { Icon, Spinner } from "../widgets";
import { IDENTITY_TEXTS as T, type IdentityAskApi } from "./identityAsk";

const SCOPES: { value: IdentityScope; label: string; hint: string }[] = [
  { value: "global", label: T.global, hint: "git config --global" },
  { value: "repo", label: T.repo, hint: "git config" },
];

export function IdentityDialog({ ask }: { ask: IdentityAskApi }) {
  const question = useStore(ask.store, (s) => s.question);
  const nameField = useRef<HTMLInputElement>(null);
  const open = question !== null;

  // A question left open when the view goes away is declined: nothing is committed.
  useEffect(() => () => ask.cancel(), [ask]);
  useEffect(() => {
    if (!open) return;
    nameField.current?.focus();
    nameField.current?.select();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.stopPropagation();
      event.preventDefault();
      ask.cancel();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [ask, open]);

  if (!question) return null;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void ask.submit();
  };
  return (
    <div className="dialog-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) ask.cancel(); }}>
      <form className="dialog scm-identity" role="dialog" aria-modal="true" aria-label={T.title} onSubmit={submit}>
        <div className="dialog-head">
          <Icon name="account" className="dialog-icon" />
          <div className="dialog-title">{T.title}</div>
        </div>
        <div className="dialog-message">{T.message}</div>
        <label className="scm-identity-field">
          <span>{T.name}</span>
          <input ref={nameField} name="name" autoComplete="name" spellCheck={false} value={question.name} disabled={question.saving}
            onChange={(e) => ask.edit({ name: e.target.value })} />
        </label>
        <label className="scm-identity-field">
          <span>{T.email}</span>
          <input name="email" type="email" autoComplete="email" spellCheck={false} value={question.email} disabled={question.saving}
            onChange={(e) => ask.edit({ email: e.target.value })} />
        </label>
        <div className="scm-identity-scopes" role="radiogroup">
          {SCOPES.map((scope) => (
            <label key={scope.value} className="scm-identity-scope">
              <input type="radio" name="scope" value={scope.value} checked={question.scope === scope.value} disabled={question.saving}
                onChange={() => ask.edit({ scope: scope.value })} />
              {scope.label} <code>{scope.hint}</code>
            </label>
          ))}
        </div>
        {question.error ? <div className="scm-identity-error" role="alert">{question.error}</div> : null}
        <div className="dialog-buttons">
          <button type="button" className="dialog-button" onClick={ask.cancel}>{T.cancel}</button>
          <button type="submit" className="dialog-button primary primary-choice" disabled={question.saving}>
            {question.saving ? <Spinner size={12} /> : null} {T.save}
          </button>
        </div>
      </form>
    </div>
  );
}
