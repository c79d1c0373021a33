// The diff, commit file, commit and history tabs (the palette's way to the graph is git.openGraph of app/git.tsx).
import { CommitFileTab, DiffTab } from "../features/diff";
import { tabViews } from "../features/editor";
import { CommitPage, GraphTab } from "../features/history";

tabViews.setState({ diff: DiffTab, commitFile: CommitFileTab, commit: CommitPage, graph: GraphTab });
