// Terminal output is outside input: its links, the web-links addon's and OSC 8 ones alike, open only
// these schemes, through the system's opener.
const OPENABLE = new Set(["http:", "https:", "mailto:"]);

export function isTerminalLink(uri: string): boolean {
  try {
    return OPENABLE.has(new URL(uri).protocol);
  } catch {
    return false;
  }
}
