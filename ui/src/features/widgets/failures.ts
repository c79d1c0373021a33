// What a failed click tells the user: an error toast with a fixed title and the failure's own text.
import { errorText } from "../../bridge";
import { toasts } from "./instance";

export const FAILURE_TITLES = Object.freeze({
  openLink: "No se pudo abrir el link",
  openFile: "No se pudo abrir el archivo",
  copy: "No se pudo copiar",
  phonePrefs: "No se pudieron guardar los ajustes del celular",
});

export const NO_CLIPBOARD = "el portapapeles no está disponible en esta ventana";

// A rejection handler that shows the failure under `title`.
export function failedWith(title: string): (failure: unknown) => void {
  return (failure) => void toasts.notify.error(title, errorText(failure));
}

// The same for a failure that comes back with every change (a full disk): one toast while it stands.
export function failedOnceWith(title: string): (failure: unknown) => void {
  return (failure) => void toasts.notifyOnce.error(title, errorText(failure));
}

// True once `text` is on the clipboard; a failure is shown and answers false.
export async function copyToClipboard(text: string): Promise<boolean> {
  try {
    if (typeof navigator === "undefined" || !navigator.clipboard) throw NO_CLIPBOARD;
    await navigator.clipboard.writeText(text);
    return true;
  } catch (failure) {
    failedWith(FAILURE_TITLES.copy)(failure);
    return false;
  }
}
