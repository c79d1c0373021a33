// Path texts as the program reports them (Linux): separators are already "/", and letter case is part
// of a name, so nothing is lower-cased and "\" stays an ordinary character.

// The normalised form: a "file://" URL becomes the path it names (percent-decoded), and one trailing
// "/" is dropped except on "/" itself.
export function normalizePath(path: string): string {
  let text = path;
  if (text.startsWith("file://")) {
    const rest = text.slice("file://".length);
    try {
      text = decodeURIComponent(rest);
    } catch {
      text = rest; // a stray "%" is kept as written
    }
  }
  if (text.length > 1 && text.endsWith("/")) text = text.slice(0, -1);
  return text;
}
