// A commit's decorations as badges: tags, remote branches and the rest.
import { parseRefName, type RefKind } from "../git";
import { Icon } from "../widgets";

const ICONS: Partial<Record<RefKind, string>> = { tag: "tag", remote: "cloud" };

// `skipRemoteHead` leaves out "origin/HEAD" and its kind, which only repeat a branch the row shows.
export function RefBadges({ refs, skipRemoteHead = false }: { refs: readonly string[]; skipRemoteHead?: boolean }) {
  const badges = refs.map(parseRefName).filter((r) => !(skipRemoteHead && r.kind === "remote" && r.name.endsWith("/HEAD")));
  return (
    <>
      {badges.map((r) => (
        <span key={`${r.kind}:${r.name}`} className={`ref-badge ${r.kind}`}>
          <Icon name={ICONS[r.kind] ?? "git-branch"} /> {r.name}
        </span>
      ))}
    </>
  );
}
