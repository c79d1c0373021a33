// opencode's HTTP API as the page reaches it: the connection, its requests and their error texts.
export {
  BROWSER_CONNECTION, DEFAULT_LIMITS, DIRECTORY_HEADER, connectionOf, createOpencode, folderToQuery,
  type CallOptions, type ConnectionLimits, type ConnectionOptions, type Opencode, type OpencodeClient, type OpencodeConnection,
} from "./connection";
export { OPENCODE_NOT_ANSWERING, OpencodeError, OpencodeTransportError, clientErrorMessage, requestErrorMessage } from "./errors";
export { OPENCODE_REQUESTS, requestPath, type HttpMethod, type RequestName, type RequestEntry } from "./requests";

export { opencode, connectionInfo, resetConnection, opencodeRequest, opencodeClient, readEventStream } from "./instance";
