// The phone side's commands the page uses, keys as the command table's rows.

import { invokeCommand } from "./commands";

/** The agent choices the phone shows, mirrored by the desktop page. */
export const remoteSetPrefs = (prefs: unknown) => invokeCommand<void>("remote_set_prefs", { prefs });
