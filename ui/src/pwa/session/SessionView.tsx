import "./session.css";

import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useStore } from "zustand";

import { baseName } from "../../base/path";
import { FileName } from "../../common/widgets/FileName";
import type { PhoneApi } from "../api";
import { subscribeHub, subscribeResync } from "../events";
import { STATE_LABEL } from "../sessions";
import { Plan, PermissionCard, QuestionCard } from "./cards";
import { ChangesButton } from "../changes/ChangesButton";
import { Composer } from "./Composer";
import { conversationState } from "./conversation";
import { MessageView } from "./parts";
import { createSessionStore } from "./store";

export interface SessionViewProps {
  api: PhoneApi;
  /** The project's folder. */
  directory: string;
  /** null starts a new session in the project with the first prompt. */
  sessionId: string | null;
  onBack(): void;
  /** Opens what the agent changed in the session. */
  onChanges?(sessionId: string): void;
  /** Called once a new session exists, so the shell can show it as opened. */
  onSessionCreated?(sessionId: string): void;
}

/** Near the end by this much or less, the view keeps following what arrives. */
const FOLLOW_PX = 80;

export default function SessionView({ api, directory, sessionId, onBack, onChanges, onSessionCreated }: SessionViewProps) {
  // One store for the life of the view; a new session's id comes back through it, not through the props.
  const created = useRef(onSessionCreated);
  created.current = onSessionCreated;
  const [session] = useState(() =>
    createSessionStore(
      { api, directory, onEvent: (listener) => subscribeHub((event) => listener(event.data)), onResync: subscribeResync, storage: localStorage },
      sessionId,
      (id) => created.current?.(id),
    ),
  );
  useEffect(() => {
    session.start();
    return () => session.stop();
  }, [session]);

  const conversation = useStore(session.store, (s) => s.conversation);
  const loaded = useStore(session.store, (s) => s.loaded);
  const loadError = useStore(session.store, (s) => s.loadError);
  const state = conversationState(conversation);
  const busy = conversation.status !== null;
  const project = baseName(directory) || directory;
  const title = conversation.sessionId === null ? "Nueva sesión" : conversation.session?.title || "Sin título";

  const scroller = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const onScroll = () => {
    const el = scroller.current;
    if (el) following.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_PX;
  };
  // After the children drew (the answer's text is drawn in their layout effects), keep the end in view.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && following.current) el.scrollTop = el.scrollHeight;
  });

  const retry = conversation.status?.type === "retry" ? conversation.status : null;
  return (
    <section className="pwa-session" aria-label={title}>
      <header className="pwa-session-head">
        <button type="button" className="pwa-back" onClick={onBack} aria-label="Volver a las sesiones">
          ‹
        </button>
        <div className="pwa-session-title">
          <h1><FileName text={title} /></h1>
          <small>{project}</small>
        </div>
        <span className={`pwa-badge pwa-badge-${state === "new" ? "done" : state}`}>{state === "new" ? "Nueva" : STATE_LABEL[state]}</span>
        {onChanges && conversation.sessionId !== null && (
          <ChangesButton onClick={() => onChanges(conversation.sessionId!)} />
        )}
      </header>
      <div className="pwa-conversation" ref={scroller} onScroll={onScroll}>
        {loadError && (
          <div className="pwa-card">
            <p className="pwa-note pwa-note-error" role="alert">{loadError}</p>
            <button type="button" onClick={() => void session.load()}>Reintentar</button>
          </div>
        )}
        {conversation.hasMore && (
          <button type="button" className="pwa-quiet pwa-wide" onClick={() => void session.loadOlder()}>
            Ver mensajes anteriores
          </button>
        )}
        {conversation.sessionId === null && <p className="pwa-empty">Escribí o dictá el primer mensaje: la sesión nace en {project}.</p>}
        {conversation.sessionId !== null && !loaded && !loadError && <p className="pwa-empty">Leyendo la sesión…</p>}
        {loaded && conversation.messages.length === 0 && conversation.sessionId !== null && <p className="pwa-empty">Todavía no hay mensajes.</p>}
        {conversation.messages.map((message) => (
          <MessageView key={message.info.id} message={message} project={directory} />
        ))}
        {busy && <p className="pwa-working" role="status">{retry ? `Reintentando (${retry.attempt ?? 0}): ${retry.message ?? ""}` : "Trabajando…"}</p>}
        {conversation.failure && !busy && <p className="pwa-note pwa-note-error" role="alert">Falló: {conversation.failure}</p>}
        {conversation.permissions.map((request) => (
          <PermissionCard key={request.id} request={request} project={directory} onReply={(reply, message) => session.replyPermission(request, reply, message)} />
        ))}
        {conversation.questions.map((request) => (
          <QuestionCard
            key={request.id}
            request={request}
            onAnswer={(answers) => session.replyQuestion(request, answers)}
            onSkip={() => session.rejectQuestion(request)}
          />
        ))}
      </div>
      <footer className="pwa-session-dock">
        {conversation.todos.length > 0 && <Plan todos={conversation.todos} />}
        <Composer api={api} session={session} busy={busy} isNew={conversation.sessionId === null} onSend={(text) => session.send(text)} onStop={() => session.abort()} />
      </footer>
    </section>
  );
}
