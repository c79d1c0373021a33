import type { PhoneApi } from "../api";

export interface ScreenViewProps {
  api: PhoneApi;
  onBack(): void;
}

export default function ScreenView({ onBack }: ScreenViewProps) {
  return (
    <section className="pwa-screen">
      <button type="button" onClick={onBack}>
        Volver
      </button>
    </section>
  );
}
