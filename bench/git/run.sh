#!/usr/bin/env bash
# Times git::status, the runner, branches, nested repositories, change summaries, history, commit detail,
# blame and file contents against plain git
# (and find) on the generated repository. The repository is made once and kept in $PM_GIT_BENCH_REPO
# (default: a folder under /tmp).
# Usage: bench/git/run.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-${PELLMORANE_BUILD_DIR:-build}}
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
BENCH_DIR="$BUILD_DIR/bench/git"
for bench in bench_git_status bench_git_remote bench_git_history; do
  [ -x "$BENCH_DIR/$bench" ] || ninja -C "$BUILD_DIR" "$bench"
done
REPO=${PM_GIT_BENCH_REPO:-${TMPDIR:-/tmp}/pm-git-bench-repo}
# A private configuration: nothing of the user's git settings changes the figures.
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
if [ ! -d "$REPO/.git" ]; then
  echo "generating $REPO (about half a minute)"
  start=$(date +%s)
  bench/git/generate.sh "$REPO.tmp"
  mv "$REPO.tmp" "$REPO"
  echo "generated in $(( $(date +%s) - start )) s"
fi
"$BENCH_DIR/bench_git_status" "$REPO"
"$BENCH_DIR/bench_git_remote" "$REPO"
"$BENCH_DIR/bench_git_history" "$REPO"
