import { useMemo } from "react";

import { diffRows, splitRows, type DiffRow, type SplitCell } from "../../base/diffRows";
import { plural } from "../../base/plural";
import "./diffTable.css";

export const DIFF_TEXTS = {
  noChanges: "Sin cambios de contenido",
  showing: (limit: number, total: number) => `Mostrando ${limit} de ${total} ${plural(total, "línea", "líneas")}`,
};

export const DEFAULT_ROW_LIMIT = 400;

export interface DiffTableProps {
  /** The unified patch of one file. */
  patch: string;
  limit?: number;
  split?: boolean;
}

const MARKER: Record<DiffRow["kind"], string> = { add: "+", del: "\u2212", context: " ", hunk: "" };

const shown = (text: string) => (text === "" ? " " : text);

function HunkRow({ text, span }: { text: string; span: number }) {
  return (
    <tr className="hunk">
      <td className="hunk" colSpan={span}>{text}</td>
    </tr>
  );
}

function UnifiedBody({ rows }: { rows: DiffRow[] }) {
  return (
    <tbody>
      {rows.map((row, i) =>
        row.kind === "hunk" ? (
          <HunkRow key={i} text={row.text} span={3} />
        ) : (
          <tr key={i} className={row.kind}>
            <td className="num">{row.old ?? ""}</td>
            <td className="num">{row.new ?? ""}</td>
            <td className="code">
              <span className="marker">{MARKER[row.kind]}</span>
              {shown(row.text)}
            </td>
          </tr>
        ),
      )}
    </tbody>
  );
}

function SplitSide({ cell }: { cell: SplitCell }) {
  return (
    <>
      <td className={`num ${cell.kind}`}>{cell.line ?? ""}</td>
      <td className={`code ${cell.kind}`}>{cell.kind === "empty" ? "" : shown(cell.text)}</td>
    </>
  );
}

function SplitBody({ rows }: { rows: DiffRow[] }) {
  const pairs = useMemo(() => splitRows(rows), [rows]);
  return (
    <tbody>
      {pairs.map((pair, i) =>
        pair.kind === "hunk" ? (
          <HunkRow key={i} text={pair.text} span={4} />
        ) : (
          <tr key={i} className="pair">
            <SplitSide cell={pair.left} />
            <SplitSide cell={pair.right} />
          </tr>
        ),
      )}
    </tbody>
  );
}

/** A read-only table of one file's patch, unified or side by side. */
export function DiffTable({ patch, limit = DEFAULT_ROW_LIMIT, split = false }: DiffTableProps) {
  const rows = useMemo(() => diffRows(patch), [patch]);
  const visible = useMemo(() => (rows.length > limit ? rows.slice(0, limit) : rows), [rows, limit]);
  if (rows.length === 0) return <div className="diff-empty">{DIFF_TEXTS.noChanges}</div>;
  return (
    <div className="diff-view">
      <table className={`diff-table ${split ? "split" : "unified"}`}>
        {/* A fixed layout takes its widths from the first row, which is a spanning hunk row. */}
        <colgroup>
          {(split ? ["num", "code", "num", "code"] : ["num", "num", "code"]).map((c, i) => (
            <col key={i} className={c} />
          ))}
        </colgroup>
        {split ? <SplitBody rows={visible} /> : <UnifiedBody rows={visible} />}
      </table>
      {rows.length > limit && <div className="diff-more">{DIFF_TEXTS.showing(limit, rows.length)}</div>}
    </div>
  );
}
