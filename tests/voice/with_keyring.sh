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
"$@"
