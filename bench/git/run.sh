#!/usr/bin/env bash
# Times git::status and the runner against plain git on the generated repository and prints both
# columns. The repository is made once and kept in $PM_GIT_BENCH_REPO (default: a folder under /tmp).
# Usage: bench/git/run.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-${PELLMORANE_BUILD_DIR:-build}}
BENCH="$BUILD_DIR/bench/git/bench_git_status"
[ -x "$BENCH" ] || ninja -C "$BUILD_DIR" bench_git_status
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
"$BENCH" "$REPO"
