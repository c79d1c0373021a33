// A small state label beside a title.
export function Pill({ text, tone }: { text: string; tone: string }) {
  return <span className={`routine-pill${tone ? ` ${tone}` : ""}`}>{text}</span>;
}
