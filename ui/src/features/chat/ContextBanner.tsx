// The warning that the conversation's context is nearly full, with the way to compact it.
import { formatPercent } from "../../base/format";
import { errorText } from "../../bridge";
import { compactSession } from "../agent";
import { Icon, notify } from "../widgets";
import { CONTEXT_BANNER_DANGER } from "../../common/chat/chatLogic";

export async function compactWithToast(sessionId: string): Promise<void> {
  try {
    await compactSession(sessionId);
    notify.info("Compactando la sesión…");
  } catch (error) {
    notify.error("No se pudo compactar", errorText(error));
  }
}

export function ContextBanner({ sessionId, ratio }: { sessionId: string; ratio: number }) {
  return (
    <div className={ratio >= CONTEXT_BANNER_DANGER ? "context-banner danger" : "context-banner"}>
      <Icon name="warning" />
      <span>El contexto está al {formatPercent(ratio)}. Compactar resume la conversación y libera espacio para seguir.</span>
      <button type="button" className="button" onClick={() => void compactWithToast(sessionId)}>Compactar</button>
    </div>
  );
}
