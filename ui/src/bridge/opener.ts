// The system's opener and the web view's zoom. The program checks the URL's scheme itself (mail,
// telephone and web addresses only) and refuses anything else with "Not allowed to open url <url>".

import { invokeCommand } from "./commands";

export const openUrl = (url: string, program?: string) =>
  invokeCommand<void>("plugin:opener|open_url", program ? { url, with: program } : { url });

export const openPath = (path: string, program?: string) =>
  invokeCommand<void>("plugin:opener|open_path", program ? { path, with: program } : { path });

// Shows the items selected in the file manager, or opens their folder where it can't select.
export const revealInFolder = (paths: string | string[]) =>
  invokeCommand<void>("plugin:opener|reveal_item_in_dir", Array.isArray(paths) ? { paths } : { path: paths });

export const setWebviewZoom = (value: number) => invokeCommand<void>("plugin:webview|set_webview_zoom", { value });
