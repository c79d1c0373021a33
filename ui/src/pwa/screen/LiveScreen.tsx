import {
  useEffect, useMemo, useRef, useState,
  type CompositionEvent as ReactCompositionEvent, type FormEvent, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent, type RefObject,
} from "react";

import type { PhoneApi } from "../api";
import { useBusy } from "../useBusy";
import { NoteLine, useNote, type Note } from "../widgets";
import type { Cursor, Session } from "./frames";
import { IDENTITY, clampView, fitBox, type Point, type Size, type View } from "./geometry";
import { GestureClassifier, type Gesture } from "./gestures";
import { RemoteInput } from "./input";
import { comboOfKey, eventsOfInput, eventsOfText } from "./keyboard";
import { performGestures, type Hold, type Layout } from "./remoteGestures";
import { ScreenStream, type StreamState } from "./stream";

const STATE_TEXT: Record<StreamState["phase"], string> = {
  connecting: "Conectando…",
  live: "En vivo",
  dropped: "Se cortó",
};

const KEYS: ReadonlyArray<{ label: string; combo: string }> = [
  { label: "Esc", combo: "esc" },
  { label: "Tab", combo: "tab" },
  { label: "←", combo: "left" },
  { label: "↑", combo: "up" },
  { label: "↓", combo: "down" },
  { label: "→", combo: "right" },
  { label: "Supr", combo: "delete" },
  { label: "Ctrl+C", combo: "ctrl+c" },
  { label: "Ctrl+V", combo: "ctrl+v" },
  { label: "Ctrl+Z", combo: "ctrl+z" },
];

type Panel = "none" | "keys" | "clipboard";

/** The live picture, full screen, driven by touch and the phone's keyboard. */
export function LiveScreen({ api, target, label, onClose }: { api: PhoneApi; target: string | null; label: string; onClose(): void }) {
  const stageRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const typingRef = useRef<HTMLTextAreaElement>(null);
  const [view, setView] = useState<View>(IDENTITY);
  const [panel, setPanel] = useState<Panel>("none");
  const [note, setNote] = useNote();
  const { state, session, cursor, input, reconnect } = useLiveStream(api, target, canvasRef, setNote);
  // Rotation or a resized window: the picture is fitted afresh and the zoom starts over.
  const stage = useStageSize(stageRef, () => setView(IDENTITY));

  const picture: Size = session ? { width: session.width, height: session.height } : { width: 0, height: 0 };
  const box = fitBox(stage, picture);
  // Gestures read the latest layout through a ref: pointer handlers outlive renders.
  const layout = useRef<Layout>({ stage, picture, view, area: { width: 0, height: 0 } });
  layout.current = { stage, picture, view, area: session ? { width: session.area.w, height: session.area.h } : { width: 0, height: 0 } };
  const pointers = usePointerGestures(stageRef, layout, input, setView);

  const zoomed = view.scale > 1;
  const shownState = state.phase === "dropped" ? `${STATE_TEXT.dropped}: ${state.text}` : STATE_TEXT[state.phase];
  const cursorStyle =
    cursor.visible && cursor.x !== undefined && cursor.y !== undefined && box.width > 0
      ? { left: `${box.x + cursor.x * box.width}px`, top: `${box.y + cursor.y * box.height}px` }
      : null;

  return (
    <section className="pwa-live" data-state={state.phase}>
      <header className="pwa-live-head">
        <button type="button" onClick={onClose}>
          Volver
        </button>
        <span className="pwa-live-title">{label}</span>
        <span className={`pwa-live-state pwa-live-${state.phase}`} role="status" aria-live="polite">
          {shownState}
        </span>
        {state.phase === "dropped" && (
          <button type="button" onClick={reconnect}>
            Reconectar
          </button>
        )}
      </header>
      <div ref={stageRef} className="pwa-live-stage" {...pointers} onContextMenu={(event) => event.preventDefault()}>
        <div className="pwa-live-layer" style={{ transform: `translate(${view.tx}px, ${view.ty}px) scale(${view.scale})` }}>
          <canvas
            ref={canvasRef}
            className="pwa-live-canvas"
            data-frames="0"
            style={{ left: `${box.x}px`, top: `${box.y}px`, width: `${box.width}px`, height: `${box.height}px` }}
          />
          {cursorStyle && <span className="pwa-live-cursor" style={cursorStyle} aria-hidden="true" />}
        </div>
      </div>
      <NoteLine note={note} />
      {panel === "keys" && (
        <div className="pwa-live-keys">
          {KEYS.map((key) => (
            <button key={key.combo} type="button" onClick={() => input.send([{ t: "key", k: key.combo }])}>
              {key.label}
            </button>
          ))}
        </div>
      )}
      {panel === "clipboard" && <ClipboardPanel input={input} onNote={setNote} />}
      <footer className="pwa-live-tools">
        <button type="button" onClick={() => typingRef.current?.focus({ preventScroll: true })}>
          Teclado
        </button>
        <button type="button" className={panel === "keys" ? "active" : ""} onClick={() => setPanel(panel === "keys" ? "none" : "keys")}>
          Teclas
        </button>
        <button type="button" className={panel === "clipboard" ? "active" : ""} onClick={() => setPanel(panel === "clipboard" ? "none" : "clipboard")}>
          Portapapeles
        </button>
        {zoomed && (
          <button type="button" onClick={() => setView(clampView(IDENTITY, stage, picture))}>
            Ajustar
          </button>
        )}
      </footer>
      <TypingField input={input} ref={typingRef} />
    </section>
  );
}

/** The target's stream drawn on the canvas, and the input that drives the PC under its viewer; both end with the screen. */
function useLiveStream(api: PhoneApi, target: string | null, canvasRef: RefObject<HTMLCanvasElement | null>, setNote: (note: Note | null) => void) {
  const streamRef = useRef<ScreenStream | null>(null);
  const sessionRef = useRef<Session | null>(null);
  const [state, setState] = useState<StreamState>({ phase: "connecting" });
  const [session, setSession] = useState<Session | null>(null);
  const [cursor, setCursor] = useState<Cursor>({ visible: false });

  const input = useMemo(
    () =>
      new RemoteInput(
        api,
        () => sessionRef.current?.id ?? null,
        (text) => setNote({ tone: "error", text }),
        // The PC dropped this viewer before the stream showed it: a new one at once.
        () => streamRef.current?.reconnect(),
      ),
    [api, setNote],
  );

  useEffect(() => {
    const canvas = canvasRef.current!;
    const stream = new ScreenStream(api, target, canvas, {
      state: setState,
      session: (next) => {
        sessionRef.current = next;
        setSession(next);
      },
      cursor: setCursor,
      acked: () => input.resume(),
    });
    streamRef.current = stream;
    stream.start();
    // A phone put away stops acknowledging and the PC drops the viewer: coming back opens it again at once.
    const onVisible = () => {
      if (document.visibilityState === "visible") stream.reconnect();
    };
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      document.removeEventListener("visibilitychange", onVisible);
      input.release();
      stream.stop();
      streamRef.current = null;
    };
  }, [api, target, input, canvasRef]);

  return { state, session, cursor, input, reconnect: () => streamRef.current?.reconnect() };
}

/** The element's size, read again on every resize; `onResize` runs with each. */
function useStageSize(stageRef: RefObject<HTMLDivElement | null>, onResize: () => void): Size {
  const [stage, setStage] = useState<Size>({ width: 0, height: 0 });
  const resized = useRef(onResize);
  resized.current = onResize;
  useEffect(() => {
    const element = stageRef.current!;
    const observer = new ResizeObserver(() => {
      setStage({ width: element.clientWidth, height: element.clientHeight });
      resized.current();
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [stageRef]);
  return stage;
}

/** The stage's pointer handlers: fingers become gestures, gestures the PC's events and the picture's zoom. */
function usePointerGestures(stageRef: RefObject<HTMLDivElement | null>, layout: RefObject<Layout>, input: RemoteInput, setView: (view: View) => void) {
  const gestures = useMemo(() => new GestureClassifier(), []);
  const hold = useRef<Hold>({ pinch: null, dragging: false });
  const longPress = useRef<ReturnType<typeof setTimeout> | null>(null);

  function perform(list: Gesture[]) {
    const done = performGestures(list, hold.current, layout.current);
    hold.current = done.hold;
    if (done.view) setView(done.view);
    if (done.buzz) navigator.vibrate?.(15);
    if (done.events.length > 0) input.send(done.events);
  }

  function stagePoint(event: ReactPointerEvent): Point {
    const rect = stageRef.current!.getBoundingClientRect();
    return { x: event.clientX - rect.left, y: event.clientY - rect.top };
  }

  function armLongPress() {
    if (longPress.current) clearTimeout(longPress.current);
    const due = gestures.longPressAt;
    if (due === null) return;
    longPress.current = setTimeout(() => {
      perform(gestures.tick(performance.now()));
      // Timers run on whole milliseconds and may fire a fraction early: then the press is still pending.
      armLongPress();
    }, Math.max(0, due - performance.now()));
  }

  return {
    onPointerDown: (event: ReactPointerEvent) => {
      event.preventDefault();
      stageRef.current?.setPointerCapture(event.pointerId);
      perform(gestures.down(event.pointerId, stagePoint(event), performance.now()));
      armLongPress();
    },
    onPointerMove: (event: ReactPointerEvent) => {
      perform(gestures.move(event.pointerId, stagePoint(event), performance.now()));
      if (gestures.longPressAt === null && longPress.current) clearTimeout(longPress.current);
    },
    onPointerUp: (event: ReactPointerEvent) => {
      if (longPress.current) clearTimeout(longPress.current);
      perform(gestures.up(event.pointerId, stagePoint(event), performance.now()));
    },
    onPointerCancel: (event: ReactPointerEvent) => {
      if (longPress.current) clearTimeout(longPress.current);
      perform(gestures.cancel(event.pointerId));
    },
  };
}

/** The hidden field the phone's keyboard types into; it is kept empty and what it receives goes to the PC. */
function TypingField({ input, ref }: { input: RemoteInput; ref: RefObject<HTMLTextAreaElement | null> }) {
  const typing = useRef(false);
  const onBeforeInput = (event: FormEvent<HTMLTextAreaElement>) => {
    const native = event.nativeEvent as InputEvent;
    if (native.isComposing || typing.current) return;
    const events = eventsOfInput(native.inputType, native.data);
    if (events === null) return;
    event.preventDefault();
    if (events.length > 0) input.send(events);
  };
  const onCompositionEnd = (event: ReactCompositionEvent<HTMLTextAreaElement>) => {
    typing.current = false;
    const field = event.currentTarget;
    const text = event.data || field.value;
    field.value = "";
    const events = eventsOfText(text);
    if (events.length > 0) input.send(events);
  };
  const onKeyDown = (event: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    if (event.nativeEvent.isComposing) return;
    const combo = comboOfKey(event);
    if (combo === null) return;
    event.preventDefault();
    input.send([{ t: "key", k: combo }]);
  };
  const onFieldInput = (event: FormEvent<HTMLTextAreaElement>) => {
    // Whatever slipped past the handlers above (a keyboard without input events) still reaches the PC.
    const field = event.currentTarget;
    if (typing.current || field.value === "") return;
    const events = eventsOfText(field.value);
    field.value = "";
    if (events.length > 0) input.send(events);
  };
  return (
    <textarea
      ref={ref}
      className="pwa-live-typing"
      aria-label="Teclado de la PC"
      autoCapitalize="off"
      autoComplete="off"
      autoCorrect="off"
      spellCheck={false}
      rows={1}
      onBeforeInput={onBeforeInput}
      onCompositionStart={() => (typing.current = true)}
      onCompositionEnd={onCompositionEnd}
      onKeyDown={onKeyDown}
      onInput={onFieldInput}
    />
  );
}

function ClipboardPanel({ input, onNote }: { input: RemoteInput; onNote(note: Note | null): void }) {
  const [text, setText] = useState("");
  const [busy, act] = useBusy(onNote);

  return (
    <div className="pwa-live-clipboard">
      <textarea value={text} onChange={(event) => setText(event.target.value)} rows={3} placeholder="Texto para la PC, o el de su portapapeles" />
      <div className="pwa-actions">
        <button
          type="button"
          disabled={busy}
          onClick={() =>
            void act(async () => {
              await input.writeClipboard(text);
              onNote({ tone: "ok", text: "Copiado en el portapapeles de la PC." });
            })
          }
        >
          Enviar a la PC
        </button>
        <button
          type="button"
          disabled={busy}
          onClick={() =>
            void act(async () => {
              const read = await input.readClipboard();
              setText(read);
              // The phone's own clipboard too, where the browser lets the page write it.
              void navigator.clipboard?.writeText(read).catch(() => {});
              onNote({ tone: "ok", text: read === "" ? "El portapapeles de la PC está vacío." : "Traído del portapapeles de la PC." });
            })
          }
        >
          Traer de la PC
        </button>
      </div>
    </div>
  );
}
