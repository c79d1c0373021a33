// The line a session shows while opencode retries the model.
import type { SessionStatus } from "../agent";
import { Icon } from "../widgets";

export function RetryBanner({ status }: { status: SessionStatus }) {
  return (
    <div className="retry-banner">
      <Icon name="sync" spin /> Reintentando ({status.attempt ?? 0}): {status.message ?? ""}
    </div>
  );
}

