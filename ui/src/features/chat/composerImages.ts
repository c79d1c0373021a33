// Images pasted, dropped or chosen become context chips, read as data URLs.
import { addContext } from "../agent";
import { acceptsImage } from "../../common/chat/composerLogic";

function readDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

export async function takeImages(files: Iterable<File>): Promise<void> {
  for (const file of files) {
    if (!acceptsImage(file)) continue;
    try {
      const url = await readDataUrl(file);
      addContext({ kind: "image", mime: file.type, filename: file.name || "imagen", url });
    } catch {
      // unreadable files are skipped without a message
    }
  }
}
