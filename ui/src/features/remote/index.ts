// Phone access: the page "Conectar el celular".
import "./remote.css";

export * from "./remoteLogic";
export { RemotePage } from "./RemotePage";
