#!/usr/bin/env bash
# Times git::status, the runner, branches, nested repositories, change summaries, history, commit detail,
# blame and file contents against plain git
# (and find) on the generated repository. The benchmarks check out branches and change files in it, so
# each run generates its own in a folder of its own and removes it at the end. A clone of it, made
# before they run, is kept in the build folder for the interface's status benchmark.
# Usage: bench/git/run.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-${PELLMORANE_BUILD_DIR:-build}}
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
BENCH_DIR="$BUILD_DIR/bench/git"
for bench in bench_git_status bench_git_remote bench_git_history; do
  [ -x "$BENCH_DIR/$bench" ] || ninja -C "$BUILD_DIR" "$bench"
done
work=$(mktemp -d "${TMPDIR:-/tmp}/pm-git-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
REPO="$work/repo"
# A private configuration: nothing of the user's git settings changes the figures.
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
echo "generating $REPO"
start=$(date +%s)
bench/git/generate.sh "$REPO"
echo "generated in $(( $(date +%s) - start )) s"
KEPT="$BENCH_DIR/repo"
if [ ! -d "$KEPT/.git" ]; then
  rm -rf "$KEPT"
  git clone -q "$REPO" "$KEPT"
fi
"$BENCH_DIR/bench_git_status" "$REPO"
"$BENCH_DIR/bench_git_remote" "$REPO"
"$BENCH_DIR/bench_git_history" "$REPO"
