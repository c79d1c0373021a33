// The two versions a diff compares. A version git or the disk cannot give is no version: the empty
// text or no picture, so the diff shows the whole file added or removed instead of failing.
import { imageDataUrl } from "../../base/fileIcon";
import { fsReadBase64 } from "../../bridge/fs";
import { gitShowFile, gitShowFileBase64 } from "../../bridge/git";

// `rev` "HEAD" is the last commit, "" the index.
export const gitText = (repo: string, rev: string, file: string): Promise<string> =>
  gitShowFile(repo, rev, file).catch(() => "");

export const gitPicture = (repo: string, rev: string, file: string): Promise<string | null> =>
  gitShowFileBase64(repo, rev, file).then((data) => imageDataUrl(file, data), () => null);

// `name` gives the picture's type.
export const diskPicture = (path: string, name: string): Promise<string | null> =>
  fsReadBase64(path).then((data) => imageDataUrl(name, data), () => null);
