#!/usr/bin/env bash
# tests/desktop-session.sh [--no-wm] [Xvfb options] -- <command...>
# Runs one command on a desktop of its own: a D-Bus session (which starts the accessibility bus on
# demand), an Xvfb on a display the server picks, openbox (left out with --no-wm) and a plain background,
# with DISPLAY set (the server never resets between clients); then tears it all down and exits with the command's status.
set -uo pipefail

if [ "${1:-}" != "--inner" ]; then
  exec dbus-run-session -- "$0" --inner "$@"
fi
shift

wm=1
xvfb_options=()
while [ $# -gt 0 ]; do
  case $1 in
    --no-wm) wm=0; shift ;;
    --) shift; break ;;
    *) xvfb_options+=("$1"); shift ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: tests/desktop-session.sh [--no-wm] [Xvfb options] -- <command...>" >&2
  exit 2
fi

work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  # An application that asked for the desktop portal (mousepad does) leaves the document portal's file
  # system mounted in the runtime folder while the bus lives.
  [ -d "$work/runtime/doc" ] && fusermount -u -z "$work/runtime/doc" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset "${xvfb_options[@]}" 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 200); do
  [ -s "$work/display" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "desktop-session: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
number=$(tr -d '[:space:]' <"$work/display")
if [ -z "$number" ]; then
  echo "desktop-session: Xvfb gave no display" >&2
  exit 1
fi
export DISPLAY=":$number"
# The accessibility bus launcher, started later by D-Bus activation, puts its socket in its runtime folder
# (else a shared ~/.cache/at-spi/bus that parallel sessions would take from each other): give it one of
# this session's own, and this display.
mkdir -m 0700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" dbus-update-activation-environment XDG_RUNTIME_DIR DISPLAY

if [ $wm -eq 1 ]; then
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 1 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
fi
xsetroot -solid '#3a6ea5'

"$@"
status=$?
exit $status
