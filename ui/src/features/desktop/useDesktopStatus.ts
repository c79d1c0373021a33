// The PC control status as one view keeps it: read at once and every period, re-read on each change
// event, and grown by each activity event between reads.

import { useCallback, useEffect, useState } from "react";

import { errorText, listenEvent } from "../../bridge";
import {
  DESKTOP_ACTIVITY, DESKTOP_CHANGED, desktopStatus, desktopUpdate, type ActivityEntry, type DesktopPatch, type DesktopStatus,
} from "../../bridge/desktop";
import { IN_USE_MS, withActivity } from "../../common/desktop/desktopLogic";

export interface DesktopStatusView {
  status: DesktopStatus | null;
  error: string | null;
  refresh(): Promise<void>;
  update(patch: DesktopPatch): Promise<DesktopStatus>;
  setStatus(status: DesktopStatus): void;
}

export function useDesktopStatus(periodMs: number): DesktopStatusView {
  const [status, setStatus] = useState<DesktopStatus | null>(null);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    try {
      setStatus(await desktopStatus());
      setError(null);
    } catch (failure) {
      setError(errorText(failure));
    }
  }, []);

  const update = useCallback(async (patch: DesktopPatch) => {
    const next = await desktopUpdate(patch);
    setStatus(next);
    return next;
  }, []);

  useEffect(() => {
    void refresh();
    const timer = setInterval(() => void refresh(), periodMs);
    const stopActivity = listenEvent<ActivityEntry>(DESKTOP_ACTIVITY, (entry) => setStatus((s) => (s ? withActivity(s, entry) : s)));
    const stopChanged = listenEvent(DESKTOP_CHANGED, () => void refresh());
    return () => {
      clearInterval(timer);
      stopActivity();
      stopChanged();
    };
  }, [periodMs, refresh]);

  return { status, error, refresh, update, setStatus };
}

/** The clock, moved again when the newest entry leaves the in-use window, so "usando la PC" ends on time. */
export function useInUseClock(status: DesktopStatus | null): number {
  const [now, setNow] = useState(() => Date.now());
  const newest = status?.activity[0]?.at;
  useEffect(() => {
    const current = Date.now();
    setNow(current);
    if (newest === undefined || current - newest >= IN_USE_MS) return;
    const timer = setTimeout(() => setNow(Date.now()), newest + IN_USE_MS - current + 1);
    return () => clearTimeout(timer);
  }, [newest]);
  return now;
}
