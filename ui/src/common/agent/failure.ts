// What a failed opencode run says, read the same way by the desktop and the phone.

import { isRecord } from "../../base/record";

const filled = (value: unknown): string | undefined => (typeof value === "string" && value !== "" ? value : undefined);

/** The text of an opencode error (a message's or a "session.error"'s): its `data.message`, else its `name`, else
 *  "error desconocido"; null when there is no error or the run was stopped by the user ("MessageAbortedError"). */
export function opencodeFailureText(error: unknown): string | null {
  if (!isRecord(error) || error.name === "MessageAbortedError") return null;
  return filled(isRecord(error.data) ? error.data.message : undefined) ?? filled(error.name) ?? "error desconocido";
}
