// The screens before the workbench: boot, no project, onboarding.

import { useState } from "react";

import { Icon, Spinner } from "../../features/widgets";
import { openFolder, useProject } from "../../features/project";
import { Logo } from "../../features/widgets";
import { continueOnboarding } from "./onboarding";
import { useSlots } from "./slots";
import { TitleBar } from "./TitleBar";
import { Overlays } from "./Overlays";

export function BootScreen() {
  return (
    <div className="boot">
      <Logo size={80} pulse />
      <div className="boot-status">
        <Spinner size={18} />
        <span>Levantando opencode…</span>
      </div>
    </div>
  );
}

export function NoProjectPage() {
  const error = useProject((s) => s.error);
  const Accounts = useSlots((s) => s.accountsPage);
  const [accounts, setAccounts] = useState(false);
  if (accounts) {
    return (
      <div className="no-project-accounts">
        <button type="button" className="button" onClick={() => setAccounts(false)}>
          <Icon name="arrow-left" /> Volver
        </button>
        {Accounts ? <Accounts onboarding={false} /> : null}
      </div>
    );
  }
  return (
    <div className="no-project">
      <Logo size={80} />
      <h1>PellMorane</h1>
      <p>Agente y editor en una sola app. Elegí la carpeta del proyecto para arrancar.</p>
      {error ? <div className="view-error">{error}</div> : null}
      <div className="no-project-actions">
        <button type="button" className="button primary large" onClick={() => void openFolder()}>
          <Icon name="folder-opened" /> Abrir carpeta
        </button>
        <button type="button" className="button" onClick={() => setAccounts(true)}>
          <Icon name="account" /> Cuentas de IA
        </button>
      </div>
    </div>
  );
}

export function OnboardingScreen() {
  const Accounts = useSlots((s) => s.accountsPage);
  return (
    <div className="onboarding">
      <TitleBar />
      <div className="onboarding-body">{Accounts ? <Accounts onboarding onContinue={continueOnboarding} /> : null}</div>
      <Overlays />
    </div>
  );
}
