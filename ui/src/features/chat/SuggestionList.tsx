// The composer's popover of files or commands; the pointer picks without taking the focus from the text.
import { highlightSegments } from "../../base/fuzzy";
import { Icon } from "../widgets";
import type { Suggestion } from "./composerSuggestions";

export interface SuggestionListProps {
  title: string;
  suggestions: readonly Suggestion[];
  selected: number;
  onHover(index: number): void;
  onTake(suggestion: Suggestion): void;
}

export function SuggestionList({ title, suggestions, selected, onHover, onTake }: SuggestionListProps) {
  return (
    <div className="composer-popover" role="listbox">
      <div className="composer-popover-title">{title}</div>
      {suggestions.map((s, i) => (
        <div key={s.id} role="option" aria-selected={i === selected} className={i === selected ? "composer-suggestion selected" : "composer-suggestion"}
          onMouseEnter={() => onHover(i)} onMouseDown={(e) => { e.preventDefault(); onTake(s); }}>
          <Icon name={s.icon} />
          <span className="composer-suggestion-label">
            {highlightSegments(s.label, s.hits).map((seg, j) => (seg.hit ? <mark key={j}>{seg.text}</mark> : <span key={j}>{seg.text}</span>))}
          </span>
          <span className="composer-suggestion-description">{s.description}</span>
        </div>
      ))}
    </div>
  );
}
