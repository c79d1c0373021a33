#!/bin/sh
# Runs a command beside a gnome-keyring of its own, unlocked with a test password, on the session bus this
# script runs on (start it under dbus-run-session). The keyring's files live in a folder removed afterwards;
# the daemon leaves with the bus.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/data" "$home/run"
chmod 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
eval "$(printf 'pm-test-password' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
# The daemon may not own its bus name yet when it returns; a call before that has the bus start a keyring of
# its own, locked, whose unlock prompt waits for a user who never comes.
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
}
tries=0
until owned; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ]; then
    echo "the test keyring never took org.freedesktop.secrets on the bus" >&2
    exit 1
  fi
  sleep 0.05
done
"$@"
