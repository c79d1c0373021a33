import { CHANGES_TEXTS } from "./texts";

/** The session view's way into its changes. */
export function ChangesButton({ onClick }: { onClick(): void }) {
  return (
    <button type="button" className="pwa-changes-open" onClick={onClick} aria-label={CHANGES_TEXTS.openLabel}>
      {CHANGES_TEXTS.open}
    </button>
  );
}
