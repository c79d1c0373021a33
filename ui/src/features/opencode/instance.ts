// The page's one connection to opencode, created when the page loads.
import { createOpencode } from "./connection";

export const opencode = createOpencode();
export const { connectionInfo, resetConnection, opencodeRequest, opencodeClient, readEventStream } = opencode;
