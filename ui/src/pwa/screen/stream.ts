// One live view of the PC: the stream read message by message, H.264 decoded by the browser's video
// decoder where it has one (JPEG otherwise, or when the decoder gives up), every picture drawn to the
// canvas and acknowledged so the PC keeps sending; a dropped stream is opened again after a pause.

import { ApiError, type PhoneApi } from "../api";
import {
  MSG_CURSOR,
  MSG_DELTA,
  MSG_ERROR,
  MSG_JPEG,
  MSG_KEEPALIVE,
  MSG_KEY,
  MSG_SESSION,
  MessageReader,
  codecOfAccessUnit,
  parseCursor,
  parseError,
  parseSession,
  type Cursor,
  type Message,
  type Session,
} from "./frames";

export type StreamState =
  | { phase: "connecting" }
  | { phase: "live" }
  | { phase: "dropped"; text: string; retrying: boolean };

export interface StreamCallbacks {
  state(state: StreamState): void;
  session(session: Session): void;
  cursor(cursor: Cursor): void;
  /** The PC accepted an acknowledgement: the viewer is alive and may control. */
  acked(): void;
}

export const MOVED_TEXT = "Cambió el tamaño o la posición: reconectando…";
const ENDED_TEXT = "La PC cerró la transmisión";
const RETRY_MS = [500, 1000, 2000, 4000, 6000];
/** The PC drops a viewer silent this long, so an acknowledgement unanswered by then is of no use. */
const ACK_TIMEOUT_MS = 5000;

/** Whether this browser decodes H.264 itself (a secure page in a recent browser). */
export function hasVideoDecoder(): boolean {
  return typeof VideoDecoder === "function" && typeof EncodedVideoChunk === "function";
}

export class ScreenStream {
  /** Pictures drawn since the view opened. */
  frames = 0;
  session: Session | null = null;
  private stopped = false;
  private jpegOnly: boolean;
  private abort: AbortController | null = null;
  private wake: (() => void) | null = null;
  private decoder: VideoDecoder | null = null;
  private decoderCodec: string | null = null;
  private decoderFailed: string | null = null;
  private endText: string | null = null;
  private lastPicture = 0;
  private ackWanted = 0;
  private ackSent = 0;
  private acking = false;
  /** Which stream the acknowledgements belong to: a stream opened anew starts its own. */
  private streamNumber = 0;
  private context: CanvasRenderingContext2D | null = null;
  private drawnOnce = false;
  private restarting = false;

  constructor(
    private readonly api: PhoneApi,
    private readonly target: string | null,
    private readonly canvas: HTMLCanvasElement,
    private readonly on: StreamCallbacks,
  ) {
    this.jpegOnly = !hasVideoDecoder();
  }

  start(): void {
    void this.run();
  }

  stop(): void {
    this.stopped = true;
    this.abort?.abort();
    this.wake?.();
    this.closeDecoder();
  }

  /** Open the stream again now (the user asked, or the page came back into view). */
  reconnect(): void {
    this.restarting = true;
    this.abort?.abort();
    this.wake?.();
  }

  private query(): string {
    const params = new URLSearchParams();
    if (this.target) params.set("target", this.target);
    if (this.jpegOnly) params.set("mode", "jpeg");
    const query = params.toString();
    return `/hub/desktop/stream${query ? `?${query}` : ""}`;
  }

  private async run(): Promise<void> {
    let failures = 0;
    while (!this.stopped) {
      this.on.state({ phase: "connecting" });
      this.restarting = false;
      this.endText = null;
      this.session = null;
      this.decoderFailed = null;
      this.drawnOnce = false;
      this.lastPicture = 0;
      this.ackWanted = 0;
      this.ackSent = 0;
      this.streamNumber += 1;
      this.acking = false;
      const abort = new AbortController();
      this.abort = abort;
      let text: string;
      try {
        const response = await this.api.request(this.query(), { signal: abort.signal, cache: "no-store" });
        const body = response.body;
        if (!body) throw new Error("El navegador no puede leer la transmisión");
        const reader = body.getReader();
        const messages = new MessageReader();
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          for (const message of messages.push(value)) await this.handle(message);
          if (this.decoderFailed) break;
        }
        // Only closes the finished stream; its failure changes nothing.
        void reader.cancel().catch(() => {});
        text = this.decoderFailed ?? this.endText ?? ENDED_TEXT;
      } catch (error) {
        if (error instanceof ApiError && error.status === 401) return; // the app shows how to pair again
        text = this.decoderFailed ?? this.endText ?? (error instanceof Error ? error.message : String(error));
      }
      abort.abort();
      this.closeDecoder();
      if (this.stopped) return;
      if (this.restarting) continue;
      failures = this.drawnOnce ? 0 : failures + 1;
      // A moved window or a failed decoder is opened again at once; anything else after a growing pause.
      const pause = text === MOVED_TEXT || this.decoderFailed ? 0 : RETRY_MS[Math.min(failures, RETRY_MS.length) - 1] ?? 0;
      this.on.state({ phase: "dropped", text, retrying: true });
      await new Promise<void>((resolve) => {
        const timer = setTimeout(done, pause);
        function done() {
          clearTimeout(timer);
          resolve();
        }
        this.wake = done;
      });
      this.wake = null;
    }
  }

  private async handle(message: Message): Promise<void> {
    switch (message.type) {
      case MSG_SESSION: {
        const session = parseSession(message.payload);
        if (!session) return;
        if (this.session?.format !== session.format || this.session.codec !== session.codec) this.closeDecoder();
        this.session = session;
        if (this.canvas.width !== session.width) this.canvas.width = session.width;
        if (this.canvas.height !== session.height) this.canvas.height = session.height;
        this.canvas.dataset.format = session.format;
        this.canvas.dataset.area = `${session.area.x},${session.area.y},${session.area.w},${session.area.h}`;
        this.on.session(session);
        return;
      }
      case MSG_JPEG:
        this.lastPicture = message.seq;
        await this.drawJpeg(message);
        return;
      case MSG_KEY:
      case MSG_DELTA:
        this.lastPicture = message.seq;
        this.decode(message);
        return;
      case MSG_CURSOR:
        this.on.cursor(parseCursor(message.payload));
        return;
      case MSG_ERROR:
        this.endText = parseError(message.payload);
        return;
      case MSG_KEEPALIVE:
        // Keeps the viewer alive when the screen is still; also frees a decoder that holds pictures back.
        this.ack(Math.max(this.ackWanted, this.lastPicture));
        return;
    }
  }

  private draw(source: CanvasImageSource, seq: number): void {
    this.context ??= this.canvas.getContext("2d");
    this.context?.drawImage(source, 0, 0, this.canvas.width, this.canvas.height);
    this.frames += 1;
    this.canvas.dataset.frames = String(this.frames);
    if (!this.drawnOnce) {
      this.drawnOnce = true;
      this.on.state({ phase: "live" });
    }
    this.ack(seq);
  }

  private async drawJpeg(message: Message): Promise<void> {
    let bitmap: ImageBitmap;
    try {
      bitmap = await createImageBitmap(new Blob([message.payload as BlobPart], { type: "image/jpeg" }));
    } catch {
      // One unreadable picture: the next one replaces it; acknowledged so the PC keeps going.
      this.ack(message.seq);
      return;
    }
    this.canvas.dataset.decoder = "jpeg";
    this.draw(bitmap, message.seq);
    bitmap.close();
  }

  private decode(message: Message): void {
    const key = message.type === MSG_KEY;
    if (!this.decoder) {
      if (!key) {
        this.ack(message.seq);
        return;
      }
      const codec = this.session?.codec ?? codecOfAccessUnit(message.payload);
      if (!codec || !this.openDecoder(codec)) return;
    }
    try {
      this.decoder!.decode(new EncodedVideoChunk({ type: key ? "key" : "delta", timestamp: message.seq, data: message.payload }));
    } catch (error) {
      this.failDecoder(error);
    }
  }

  private openDecoder(codec: string): boolean {
    try {
      const decoder = new VideoDecoder({
        output: (frame) => {
          const seq = frame.timestamp;
          if (this.decoder === decoder) this.draw(frame, seq);
          frame.close();
        },
        error: (error) => {
          if (this.decoder === decoder) this.failDecoder(error);
        },
      });
      decoder.configure({ codec, optimizeForLatency: true });
      this.decoder = decoder;
      this.decoderCodec = codec;
      this.canvas.dataset.decoder = "video";
      return true;
    } catch (error) {
      this.failDecoder(error);
      return false;
    }
  }

  private failDecoder(error: unknown): void {
    // The browser cannot show this video: the rest of this view goes as JPEG pictures.
    this.jpegOnly = true;
    this.decoderFailed = `El celular no pudo mostrar el video (${this.decoderCodec ?? "H.264"}); sigo con imágenes JPEG${error instanceof Error && error.message ? `: ${error.message}` : ""}`;
    this.canvas.dataset.decoder = "jpeg";
    this.abort?.abort();
  }

  private closeDecoder(): void {
    const decoder = this.decoder;
    this.decoder = null;
    this.decoderCodec = null;
    if (decoder && decoder.state !== "closed") {
      try {
        decoder.close();
      } catch {
        // already closed by its own error
      }
    }
  }

  /** Acknowledgements go one at a time, the newest number only: one answers for every earlier picture. */
  private ack(seq: number): void {
    if (!this.session) return;
    this.ackWanted = Math.max(this.ackWanted, seq);
    if (this.acking) return;
    this.acking = true;
    const stream = this.streamNumber;
    void (async () => {
      try {
        let first = true;
        while (!this.stopped && stream === this.streamNumber && (first || this.ackWanted > this.ackSent)) {
          first = false;
          const id = this.session?.id;
          if (!id) break;
          const seqNow = this.ackWanted;
          this.ackSent = seqNow;
          await this.api
            .request("/hub/desktop/stream/ack", {
              method: "POST",
              headers: { "Content-Type": "application/json" },
              body: JSON.stringify({ id, seq: seqNow }),
              signal: AbortSignal.timeout(ACK_TIMEOUT_MS),
            })
            .then(
              () => this.on.acked(),
              () => {},
            );
        }
      } finally {
        if (stream === this.streamNumber) this.acking = false;
      }
    })();
  }
}
