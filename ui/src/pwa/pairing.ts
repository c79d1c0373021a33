// Pairing: the QR link brings the token in `t`; it is kept in this browser and taken out of the address
// bar at once. Every PC the phone was paired with is remembered by its address, so the user can switch
// between them. Each PC's app is its own origin with its own storage, which holds that PC's token alone:
// a switch carries the list of addresses and names (never a token) in the link's fragment, which never
// leaves the phone, and the other PC's app knows its own token from its own pairing.

export interface PairedPc {
  /** The PC's phone server, e.g. "https://pc.tail.ts.net" or "http://100.64.0.9:7430". */
  origin: string;
  /** The bearer for this origin's PC; "" for the other PCs, whose tokens stay with their own origin. */
  token: string;
  /** The name the user sees: the host without the Tailscale suffix. */
  name: string;
  /** When it was last paired or opened, milliseconds since the epoch. */
  seenAt: number;
}

export const PAIRED_KEY = "pellmorane-pwa:pcs";
const FRAGMENT_KEY = "pcs";

export const BAD_TOKEN_HELP =
  "En la PC abrí PellMorane → «Conectar el celular» y escaneá el QR con la cámara del celular. Si generaste un link nuevo, el anterior ya no sirve.";

export interface Storage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function pcName(origin: string): string {
  try {
    const host = new URL(origin).hostname;
    const dot = host.indexOf(".");
    // "pc.tail1234.ts.net" → "pc"; an address stays whole.
    if (/\.ts\.net$/.test(host) && dot > 0) return host.slice(0, dot);
    return host;
  } catch {
    return origin;
  }
}

function isPc(value: unknown): value is PairedPc {
  if (!value || typeof value !== "object") return false;
  const pc = value as Record<string, unknown>;
  return typeof pc.origin === "string" && /^https?:\/\/[^/]+$/.test(pc.origin) && typeof pc.token === "string" &&
    typeof pc.name === "string" && typeof pc.seenAt === "number";
}

function parseList(text: string | null): PairedPc[] {
  if (!text) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter(isPc) : [];
  } catch {
    return [];
  }
}

export function loadPcs(storage: Storage): PairedPc[] {
  return parseList(storage.getItem(PAIRED_KEY));
}

function savePcs(storage: Storage, pcs: PairedPc[]): void {
  try {
    storage.setItem(PAIRED_KEY, JSON.stringify(pcs));
  } catch {
    // storage full or refused (private mode): the pairing lasts for this visit only
  }
}

/** One entry per origin, the newer one winning (a token known here is kept), most recent first. */
export function mergePcs(pcs: PairedPc[], more: PairedPc[]): PairedPc[] {
  const byOrigin = new Map<string, PairedPc>();
  for (const pc of [...pcs, ...more]) {
    const known = byOrigin.get(pc.origin);
    if (!known) byOrigin.set(pc.origin, pc);
    else if (pc.seenAt >= known.seenAt) byOrigin.set(pc.origin, { ...pc, token: pc.token || known.token });
    else if (!known.token && pc.token) byOrigin.set(pc.origin, { ...known, token: pc.token });
  }
  return [...byOrigin.values()].sort((a, b) => b.seenAt - a.seenAt);
}

export function forgetPc(storage: Storage, origin: string): PairedPc[] {
  const left = loadPcs(storage).filter((pc) => pc.origin !== origin);
  savePcs(storage, left);
  return left;
}

function encodeList(pcs: PairedPc[]): string {
  const bytes = new TextEncoder().encode(JSON.stringify(pcs.map((pc) => ({ ...pc, token: "" }))));
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function decodeList(text: string): PairedPc[] {
  try {
    const binary = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    return parseList(new TextDecoder().decode(bytes));
  } catch {
    return [];
  }
}

/** The address that opens `target` with the phone's list of PCs (no tokens), so the other PC's app knows them all. */
export function switchLink(target: PairedPc, pcs: PairedPc[]): string {
  return `${target.origin}/#${FRAGMENT_KEY}=${encodeList(pcs)}`;
}

export interface Arrival {
  /** This PC as paired, or null when the phone has no token for it. */
  current: PairedPc | null;
  pcs: PairedPc[];
  /** The address to show instead of the one opened: no token, no list; the rest (a notice's p and s) kept. */
  cleanHref: string | null;
}

/**
 * Reads a link the app was opened with: a token in `t` pairs this PC (replacing an older token), a list in
 * the fragment is merged in. Stores the result; `cleanHref` is non-null when the address must change.
 */
export function arrive(href: string, storage: Storage, now = Date.now()): Arrival {
  const url = new URL(href);
  const origin = url.origin;
  let pcs = loadPcs(storage);
  let changed = false;
  const fragment = new URLSearchParams(url.hash.replace(/^#/, ""));
  const carried = fragment.get(FRAGMENT_KEY);
  if (carried !== null) {
    // Only addresses and names come this way; a token never does.
    pcs = mergePcs(pcs, decodeList(carried).map((pc) => ({ ...pc, token: "" })));
    fragment.delete(FRAGMENT_KEY);
    const rest = fragment.toString();
    url.hash = rest ? `#${rest}` : "";
    changed = true;
  }
  const token = url.searchParams.get("t");
  if (token !== null) {
    url.searchParams.delete("t");
    changed = true;
    if (token.trim() !== "") {
      pcs = mergePcs(pcs.filter((pc) => pc.origin !== origin), [{ origin, token: token.trim(), name: pcName(origin), seenAt: now }]);
    }
  }
  let current = pcs.find((pc) => pc.origin === origin && pc.token !== "") ?? null;
  if (current && token === null) {
    current = { ...current, seenAt: now };
    pcs = mergePcs(pcs, [current]);
  }
  savePcs(storage, pcs);
  return { current, pcs, cleanHref: changed ? url.toString() : null };
}
