// The conversation of one session: messages, following the bottom, paging, the pinned last question.

import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from "react";

import { clockTime } from "../../base/format";
import { errorText } from "../../bridge";
import {
  focusComposer, forkSession, loadOlderMessages, queuedMessageIds, resendMessage, revertSession, runningAssistantId, unrevertSession,
  useAgent, type Message, type Session,
} from "../agent";
import { copyToClipboard, Icon, notify, openContextMenu, Spinner, type MenuItem } from "../widgets";
import { opencodeFailureText } from "../../common/agent/failure";
import { FOLLOW_PX, footerParts, injectedText, injectedTitle, isInjectedContext, messageText } from "../../common/chat/chatLogic";
import { MarkdownView } from "./MarkdownView";
import { PartList, PartView } from "./parts";

export function ThinkingDots() {
  return <span className="thinking" aria-label="Pensando"><span /><span /><span /></span>;
}

// An empty message copies nothing; a refused copy says why.
const copyText = async (text: string): Promise<boolean> => text !== "" && copyToClipboard(text);

function messageMenu(sessionId: string, message: Message): MenuItem[] {
  const text = messageText(message);
  return [
    { label: "Copiar mensaje", icon: "copy", run: () => void copyText(text) },
    { label: "Editar y reenviar", icon: "edit", run: () => focusComposer(text) },
    { separator: true },
    {
      label: "Deshacer desde acá (revertir cambios)", icon: "discard",
      run: () => {
        revertSession(sessionId, message.info.id).then(
          () => notify.success("Sesión revertida a este mensaje", "Los archivos volvieron al estado anterior"),
          (error) => notify.error("No se pudo revertir", errorText(error)),
        );
      },
    },
    {
      label: "Bifurcar sesión desde acá", icon: "git-branch",
      run: () => { forkSession(sessionId, message.info.id).catch((error) => notify.error("No se pudo bifurcar", errorText(error))); },
    },
  ];
}

function InjectedContext({ message }: { message: Message }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="msg-context">
      <button type="button" className="msg-context-chip" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Icon name="library" /> <span>{injectedTitle(message)}</span> <Icon name={open ? "chevron-down" : "chevron-right"} />
      </button>
      {open ? <div className="msg-context-body"><MarkdownView text={injectedText(message)} /></div> : null}
    </div>
  );
}

interface UserBubbleProps {
  sessionId: string;
  message: Message;
  queued: boolean;
}

function UserBubble({ sessionId, message, queued }: UserBubbleProps) {
  const openMenu = (event: MouseEvent) => openContextMenu(event, messageMenu(sessionId, message));
  return (
    <>
      <div className="msg-user-bubble">
        {message.parts.map((p) => <PartView key={p.id} part={p} live={false} />)}
      </div>
      <div className="msg-user-meta">
        {queued ? (
          <span className="msg-queued" title="Se manda cuando el agente termine lo que está haciendo"><Icon name="list-ordered" /> en cola</span>
        ) : null}
        <span className="msg-time">{clockTime(message.info.time.created)}</span>
        <button type="button" className="msg-action msg-copy" title="Copiar mensaje" aria-label="Copiar mensaje"
          onClick={() => { void copyText(messageText(message)).then((ok) => { if (ok) notify.success("Mensaje copiado"); }); }}>
          <Icon name="copy" />
        </button>
        <button type="button" className="msg-action" title="Acciones" aria-label="Acciones" onClick={openMenu}>
          <Icon name="kebab-vertical" />
        </button>
      </div>
    </>
  );
}

interface AssistantProps {
  sessionId: string;
  message: Message;
  live: boolean;
  question: Message | undefined;
  busy: boolean;
  retrying: boolean;
  onRetry: (question: Message) => void;
}

function AssistantBody({ message, live, question, busy, retrying, onRetry }: AssistantProps) {
  const info = message.info;
  const onlySteps = message.parts.every((p) => p.type === "step-start");
  const error = info.error;
  const failure = opencodeFailureText(error);
  const footer = footerParts(message);
  return (
    <div className="msg-assistant-body">
      <PartList parts={message.parts} live={live} />
      {live && onlySteps ? <ThinkingDots /> : null}
      {failure !== null ? (
        <div className="msg-error"><Icon name="error" /> {failure}</div>
      ) : null}
      {error?.name === "MessageAbortedError" ? (
        <div className="msg-aborted">
          <Icon name="debug-stop" /> Detenido
          {!busy && question ? (
            <button type="button" className="msg-retry" disabled={retrying} onClick={() => onRetry(question)}>
              <Icon name={retrying ? "loading" : "refresh"} spin={retrying} /> Reintentar
            </button>
          ) : null}
        </div>
      ) : null}
      {footer.length ? <div className="msg-footer">{footer.map((t, i) => <span key={i}>{t}</span>)}</div> : null}
    </div>
  );
}

interface MessageRowProps {
  sessionId: string;
  message: Message;
  classes: string;
  live: boolean;
  queued: boolean;
  question: Message | undefined;
  busy: boolean;
  retrying: boolean;
  onRetry: (question: Message) => void;
}

const MessageRow = memo(function MessageRow(props: MessageRowProps) {
  const { sessionId, message, classes } = props;
  const onContextMenu = message.info.role === "user"
    ? (event: MouseEvent) => openContextMenu(event, messageMenu(sessionId, message))
    : undefined;
  return (
    <div className={classes} data-message-id={message.info.id} onContextMenu={onContextMenu}>
      {message.info.role === "user"
        ? <UserBubble sessionId={sessionId} message={message} queued={props.queued} />
        : <AssistantBody {...props} />}
    </div>
  );
});

interface ConversationProps {
  sessionId: string;
  session: Session;
  busy: boolean;
}

export function ConversationView({ sessionId, session, busy }: ConversationProps) {
  const view = useAgent((s) => s.views[sessionId]);
  const messages = useMemo(() => view?.messages ?? [], [view]);
  const scroller = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const topSentinel = useRef<HTMLDivElement>(null);
  const pinSentinel = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const anchor = useRef<number | null>(null);
  const [pinned, setPinned] = useState(false);
  const [retrying, setRetrying] = useState<string | null>(null);

  const showingList = !!view && !(view.loading && messages.length === 0);

  const toBottom = () => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  };

  const checkPin = useCallback(() => {
    const el = scroller.current;
    const pin = pinSentinel.current;
    setPinned(!!el && !!pin && pin.getBoundingClientRect().top <= el.getBoundingClientRect().top);
  }, []);

  // A switch of session follows the bottom again.
  useLayoutEffect(() => {
    following.current = true;
    anchor.current = null;
    const frame = requestAnimationFrame(toBottom);
    return () => cancelAnimationFrame(frame);
  }, [sessionId]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    if (anchor.current !== null) {
      el.scrollTop = el.scrollHeight - anchor.current;
      anchor.current = null;
    } else if (following.current) {
      toBottom();
    }
    checkPin();
  }, [messages, checkPin]);

  useEffect(() => {
    const el = list.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => { if (following.current) toBottom(); });
    observer.observe(el);
    return () => observer.disconnect();
  }, [showingList]);

  const hasMore = view?.hasMore ?? false;
  useEffect(() => {
    const el = topSentinel.current;
    const root = scroller.current;
    if (!el || !root || !hasMore || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => {
      if (!entries.some((e) => e.isIntersecting)) return;
      anchor.current = root.scrollHeight - root.scrollTop;
      void loadOlderMessages(sessionId);
    }, { root });
    observer.observe(el);
    return () => observer.disconnect();
  }, [hasMore, sessionId, messages.length]);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    following.current = el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_PX;
    checkPin();
  };

  const onRetry = useCallback((question: Message) => {
    setRetrying((current) => {
      if (current) return current;
      resendMessage(sessionId, question)
        .catch((error) => notify.error("No se pudo reintentar", errorText(error)))
        .finally(() => setRetrying(null));
      return question.info.id;
    });
  }, [sessionId]);

  if (view?.error) return <div className="chat-scroll" />;
  if (!view || !showingList) {
    return <div className="chat-scroll"><div className="chat-loading"><Spinner size={18} /></div></div>;
  }

  const running = runningAssistantId(messages, busy);
  const queued = new Set(queuedMessageIds(messages, busy));
  const revertId = session.revert?.messageID;
  const revertAt = revertId ? messages.findIndex((m) => m.info.id === revertId) : -1;
  let pinIndex = -1;
  for (let i = messages.length - 1; i >= 0; i--) {
    if (messages[i]!.info.role === "user" && !isInjectedContext(messages[i]!)) { pinIndex = i; break; }
  }
  const last = messages[messages.length - 1];
  const byId = new Map(messages.map((m) => [m.info.id, m]));
  const pinMessage = pinIndex >= 0 ? messages[pinIndex] : undefined;

  return (
    <div className="chat-scroll" ref={scroller} onScroll={onScroll}>
      {pinned && pinMessage ? (
        <div className="pin-overlay" aria-hidden="true"
          onContextMenu={(e) => openContextMenu(e, messageMenu(sessionId, pinMessage))}>
          <div className="msg-user-bubble">{pinMessage.parts.map((p) => <PartView key={p.id} part={p} live={false} />)}</div>
        </div>
      ) : null}
      <div className="chat-messages" ref={list}>
        <div className="chat-top-sentinel" ref={topSentinel}>{hasMore ? "cargando historia…" : null}</div>
        {messages.length === 0 && !busy ? (
          <div className="chat-empty">
            <Icon name="sparkle" /> Escribí abajo para arrancar. Podés adjuntar archivos con @ y selecciones con Ctrl+L.
          </div>
        ) : null}
        {messages.map((m, i) => {
          const role = m.info.role;
          const reverted = revertAt >= 0 && i >= revertAt;
          const banner = i === revertAt ? (
            <div className="revert-banner" key={`revert-${m.info.id}`}>
              <Icon name="discard" /> Desde acá la sesión está revertida: los cambios se deshicieron.
              <button type="button" className="button" onClick={() => void unrevertSession(sessionId)}>Rehacer</button>
            </div>
          ) : null;
          if (role === "user" && isInjectedContext(m)) {
            return <div key={m.info.id} className={reverted ? "msg msg-user reverted" : "msg msg-user"}>{banner}<InjectedContext message={m} /></div>;
          }
          const classes = ["msg", `msg-${role}`, reverted ? "reverted" : "", queued.has(m.info.id) ? "queued" : "", i === pinIndex && pinned ? "pin-hidden" : ""]
            .filter(Boolean).join(" ");
          const live = role === "assistant" && (running !== undefined ? m.info.id === running : busy && i === messages.length - 1);
          const question = role === "assistant" && m.info.parentID ? byId.get(m.info.parentID) : undefined;
          return (
            <div key={m.info.id} className="msg-slot">
              {banner}
              {i === pinIndex ? <div className="pin-sentinel" ref={pinSentinel} /> : null}
              <MessageRow sessionId={sessionId} message={m} classes={classes} live={live} queued={queued.has(m.info.id)}
                question={question} busy={busy} retrying={retrying === question?.info.id} onRetry={onRetry} />
            </div>
          );
        })}
        {busy && running === undefined && last?.info.role === "user" ? (
          <div className="msg msg-assistant"><div className="msg-assistant-body"><ThinkingDots /></div></div>
        ) : null}
      </div>
    </div>
  );
}
