import { invokeCommand } from "./commands";

export interface FolderDialogOptions {
  title?: string;
  defaultPath?: string;
  canCreateDirectories?: boolean;
}

// The native folder chooser (GTK, folder mode, one folder). Resolves the chosen path, or null when the
// user cancels; rejects like invokeCommand.
export async function openFolderDialog(options: FolderDialogOptions = {}): Promise<string | null> {
  const chosen = await invokeCommand<unknown>("plugin:dialog|open", {
    options: { ...options, directory: true, multiple: false },
  });
  return typeof chosen === "string" ? chosen : null;
}
