import { readFileSync } from "node:fs";

import { describe, expect, it } from "vitest";

import type { RemoteStatus } from "../../bridge/remote";
import {
  chosenLink, devicesText, headerPill, linkKind, maskLink, pairingLink, pairingName, PHONE_APP_BUILD, portHelp, pushTestText, qrLink,
} from "./remoteLogic";

const TOKEN = "ab".repeat(32);
const HTTPS = `https://pc.tail.ts.net/?t=${TOKEN}`;
const DIRECT = `http://100.64.0.9:7430/?t=${TOKEN}`;
const LOCAL = `http://localhost:7430/?t=${TOKEN}`;
const status = (over: Partial<RemoteStatus> = {}): RemoteStatus => ({
  enabled: true, running: true, port: 7430, token: TOKEN, tailscaleIp: "100.64.0.9", tailscaleName: "pc.tail.ts.net",
  urls: [HTTPS, DIRECT, LOCAL], pwaReady: true, pushDevices: 0, error: null,
  settingsFile: "/home/ana/.local/share/com.pellmorane.desktop/remote.json", ...over,
});

describe("links", () => {
  it.each<[string, string, string]>([
    ["https", HTTPS, "HTTPS por Tailscale (instalable como app y con notificaciones; requiere tailscale serve)"],
    ["tailscale address", DIRECT, "Por Tailscale, directo (anda ya, sin instalar como app)"],
    ["loopback", LOCAL, "Solo desde esta PC (para probar)"],
  ])("kind of the %s link", (_name, link, kind) => expect(linkKind(link)).toBe(kind));

  it("never shows the token", () => {
    expect(maskLink(LOCAL)).toBe("http://localhost:7430/?t=…");
    expect(maskLink(HTTPS)).not.toContain(TOKEN);
    expect(maskLink("http://x/")).toBe("http://x/");
  });

  it("chooses the index asked, the last one past the end, none without links or status", () => {
    // A server that could not start (its port taken) or is off has no link to give.
    expect(chosenLink(status({ running: false, error: "No se pudo abrir el puerto 7430: Address already in use" }), 0)).toBeNull();
    expect(chosenLink(status({ enabled: false, running: false }), 0)).toBeNull();
    expect(chosenLink(status(), 1)).toBe(DIRECT);
    expect(chosenLink(status(), 7)).toBe(LOCAL);
    expect(chosenLink(status({ urls: [] }), 0)).toBeNull();
    expect(chosenLink(null, 0)).toBeNull();
  });
});

describe("pairing link", () => {
  it.each<[string, string | null, string, string | null]>([
    ["no service set", HTTPS, "", null],
    ["a plain http service", HTTPS, "http://cuentas.example", null],
    ["not an address", HTTPS, "cuentas", null],
    ["a link that is not https", DIRECT, "https://cuentas.example", null],
    ["no link", null, "https://cuentas.example", null],
    ["https link and service", HTTPS, "https://cuentas.example/", `https://cuentas.example/pellmorane/app#pair=${encodeURIComponent(HTTPS)}&name=pc`],
  ])("%s", (_name, chosen, service, link) => expect(pairingLink(chosen, "pc.tail.ts.net", service)).toBe(link));

  it("names the PC by its first Tailscale label, or Mi PC", () => {
    expect([pairingName("pc.tail.ts.net"), pairingName(null), pairingName("")]).toEqual(["pc", "Mi PC", "Mi PC"]);
  });

  it("puts the pairing link in the QR only while the option is on and a pairing link exists", () => {
    const pairing = pairingLink(HTTPS, null, "https://cuentas.example");
    expect(qrLink(HTTPS, pairing, true)).toBe(pairing);
    expect(qrLink(HTTPS, pairing, false)).toBe(HTTPS);
    expect(qrLink(DIRECT, null, true)).toBe(DIRECT);
  });
});

it.each<[string, Partial<RemoteStatus>, string, string | null]>([
  ["running", {}, "Activo en el puerto 7430", "ok"],
  ["a failed start", { running: false, error: "el puerto 7430 está ocupado" }, "No pudo arrancar", "error"],
  ["off", { running: false, enabled: false }, "Apagado", null],
])("header pill when %s", (_name, over, label, tone) => expect(headerPill(status(over))).toEqual({ label, tone }));

it.each<[string, string, string]>([
  ["the file the program named", "/home/ana/.local/share/com.pellmorane.desktop/remote.json", "/home/ana/.local/share/com.pellmorane.desktop/remote.json"],
  ["no application folder", "", "remote.json"],
])("says how to change a taken port with %s", (_name, settingsFile, file) => {
  const help = portHelp(status({ running: false, error: "no se pudo abrir el puerto 7430: Address already in use", settingsFile }));
  expect(`${help.before}${help.file}${help.after}`).toBe("Para usar otro puerto, salí de PellMorane («Salir de PellMorane» en el ícono de la bandeja), "
    + `cambiá el número de "port" en ${file} y volvé a abrirlo.`);
});

it("counts phones and deliveries in words", () => {
  expect(devicesText(1)).toMatch(/^1 dispositivo recibe avisos/);
  expect(devicesText(2)).toMatch(/^2 dispositivos reciben avisos/);
  expect([pushTestText(1), pushTestText(0), pushTestText(3)]).toEqual(["Le llegó a 1 dispositivo.", "Le llegó a 0 dispositivos.", "Le llegó a 3 dispositivos."]);
});

it("names a build command that the program's folder runs, building the phone app of ui/", () => {
  const scripts = (file: string) => (JSON.parse(readFileSync(new URL(file, import.meta.url), "utf8")) as { scripts: Record<string, string> }).scripts;
  const [npm, run, script, ...rest] = PHONE_APP_BUILD.split(" ");
  expect([npm, run, rest]).toEqual(["npm", "run", []]);
  expect(scripts("../../../../package.json")[script!]).toBe(`npm --prefix ui run ${script}`);
  expect(scripts("../../../package.json")[script!]).toMatch(/^vite build --config vite\.pwa\.config\.ts/);
});
