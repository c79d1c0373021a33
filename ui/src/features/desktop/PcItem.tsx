// The status bar's "pc" item: hidden unless control is on; paused, in use or ready; opens the page.

import { Icon } from "../widgets";
import { agentUsingPc, pcItemLook, STATUS_BAR_PERIOD_MS } from "../../common/desktop/desktopLogic";
import { useDesktopStatus, useInUseClock } from "./useDesktopStatus";

export function PcItem({ open }: { open: () => void }) {
  const { status } = useDesktopStatus(STATUS_BAR_PERIOD_MS);
  const now = useInUseClock(status);
  const look = pcItemLook(status, agentUsingPc(status, now));
  if (!look) return null;
  return (
    <button type="button" className={`status-item pc-item${look.tone ? ` ${look.tone}` : ""}`} title={look.tooltip} onClick={open}>
      <Icon name={look.icon} />
      <span>{look.label}</span>
    </button>
  );
}
