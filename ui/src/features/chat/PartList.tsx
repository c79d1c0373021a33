// The parts of an assistant message in order, runs of steps folded.
import { PartView } from "./PartView";
import type { Part } from "./partTypes";
import { StepsGroup } from "./StepsGroup";
import { groupParts } from "../../common/chat/toolSummary";

/** The parts of an assistant message, grouped. */
export function PartList({ parts, live }: { parts: Part[]; live: boolean }) {
  return (
    <>
      {groupParts(parts).map((g) =>
        g.kind === "part" ? <PartView key={g.part.id} part={g.part} live={live} /> : <StepsGroup key={g.parts[0]!.id} parts={g.parts} live={live} />,
      )}
    </>
  );
}
