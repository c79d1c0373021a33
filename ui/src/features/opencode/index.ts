// The page's one connection to opencode, created when the page loads.
import { createOpencode } from "./connection";

export {
  BROWSER_CONNECTION, DEFAULT_LIMITS, DIRECTORY_HEADER, connectionOf, createOpencode, folderToQuery,
  type CallOptions, type ConnectionLimits, type ConnectionOptions, type Opencode, type OpencodeClient, type OpencodeConnection,
} from "./connection";
export { OPENCODE_NOT_ANSWERING, OpencodeError, OpencodeTransportError, clientErrorMessage, requestErrorMessage } from "./errors";
export { OPENCODE_REQUESTS, requestPath, type HttpMethod, type RequestName, type RequestEntry } from "./requests";

export const opencode = createOpencode();
export const { connectionInfo, resetConnection, opencodeRequest, opencodeClient, readEventStream } = opencode;
