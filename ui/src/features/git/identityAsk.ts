// Who signs a commit on a machine where git was never told: the question the source control view shows
// before the first commit, and where the answer is stored. The program keeps git from guessing one.
import { createStore } from "zustand/vanilla";

import { errorText } from "../../base/errors";
import type { GitIdentity, IdentityScope } from "../../bridge/git";

export const IDENTITY_TEXTS = {
  title: "¿Quién firma los commits?",
  message: "git todavía no sabe tu nombre ni tu e-mail, y los pone en cada commit. Se guardan en la configuración de git, como con git config.",
  name: "Nombre",
  email: "E-mail",
  global: "Para todos tus repositorios",
  repo: "Solo para este repositorio",
  cancel: "Cancelar",
  save: "Guardar y commitear",
  readFailed: "No se pudo saber quién firma el commit",
} as const;

export interface IdentityQuestion {
  repo: string;
  name: string;
  email: string;
  scope: IdentityScope;
  // The last refusal of the program or git, shown in the dialog, which stays open.
  error: string | null;
  saving: boolean;
}

export interface IdentityDeps {
  identity(repo: string): Promise<GitIdentity>;
  setIdentity(repo: string, name: string, email: string, scope: IdentityScope): Promise<void>;
  error(title: string, detail: string): void;
}

export function createIdentityAsk(deps: IdentityDeps) {
  const store = createStore<{ question: IdentityQuestion | null }>()(() => ({ question: null }));
  let settle: ((stored: boolean) => void) | null = null;

  const close = (stored: boolean) => {
    const done = settle;
    settle = null;
    store.setState({ question: null });
    done?.(stored);
  };

  // True when git knows who commits in `repo`, or once the user told it; false when the user declined
  // or the question could not be asked. Nothing is committed on false.
  async function ensureIdentity(repo: string): Promise<boolean> {
    let found: GitIdentity;
    try {
      found = await deps.identity(repo);
    } catch (failure) {
      deps.error(IDENTITY_TEXTS.readFailed, errorText(failure));
      return false;
    }
    if (found.known) return true;
    if (settle) close(false);
    return new Promise((resolve) => {
      settle = resolve;
      store.setState({ question: { repo, name: found.name, email: found.email, scope: "global", error: null, saving: false } });
    });
  }

  const edit = (change: Partial<Pick<IdentityQuestion, "name" | "email" | "scope">>) => {
    const question = store.getState().question;
    if (question && !question.saving) store.setState({ question: { ...question, ...change } });
  };

  async function submit(): Promise<void> {
    const question = store.getState().question;
    if (!question || question.saving) return;
    store.setState({ question: { ...question, saving: true, error: null } });
    try {
      await deps.setIdentity(question.repo, question.name, question.email, question.scope);
    } catch (failure) {
      const now = store.getState().question;
      if (now) store.setState({ question: { ...now, saving: false, error: errorText(failure) } });
      return;
    }
    close(true);
  }

  return { store, ensureIdentity, edit, submit, cancel: () => close(false) };
}

export type IdentityAskApi = ReturnType<typeof createIdentityAsk>;
