import type { PhoneApi } from "../api";

export interface SessionViewProps {
  api: PhoneApi;
  /** The project's folder. */
  directory: string;
  /** null starts a new session in the project with the first prompt. */
  sessionId: string | null;
  onBack(): void;
  /** Called once a new session exists, so the shell can show it as opened. */
  onSessionCreated?(sessionId: string): void;
}

export default function SessionView({ onBack }: SessionViewProps) {
  return (
    <section className="pwa-session">
      <button type="button" onClick={onBack}>
        Volver
      </button>
    </section>
  );
}
