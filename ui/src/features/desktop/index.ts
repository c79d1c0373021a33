// PC control: the page "Control de la PC", its status item and the status hook they share.
import "./desktop.css";

export * from "../../common/desktop/desktopLogic";
export { useDesktopStatus, useInUseClock, type DesktopStatusView } from "./useDesktopStatus";
export { DesktopPage, MISSING_FEATURE } from "./DesktopPage";
export { PcItem } from "./PcItem";
