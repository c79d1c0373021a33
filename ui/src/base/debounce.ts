// Trailing-edge debounce: each call records its arguments and restarts the timer; when the timer runs
// out the action runs once with the latest arguments.

export interface Debounced<A extends unknown[]> {
  (...args: A): void;
  // Runs a pending action now (nothing when none is pending).
  flush(): void;
  // Drops a pending action without running it.
  cancel(): void;
}

export function debounce<A extends unknown[]>(action: (...args: A) => void, delayMs: number): Debounced<A> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let latest: A | undefined;

  const run = () => {
    const args = latest;
    timer = undefined;
    latest = undefined;
    if (args) action(...args);
  };

  const debounced = ((...args: A) => {
    latest = args;
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(run, delayMs);
  }) as Debounced<A>;

  debounced.flush = () => {
    if (timer === undefined) return;
    clearTimeout(timer);
    run();
  };

  debounced.cancel = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    latest = undefined;
  };

  return debounced;
}
