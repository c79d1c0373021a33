#!/usr/bin/env bash
# Installs the peer (npm web-push, pinned in package-lock.json), builds and runs bench_push_crypto.
# Usage: bench/push/run.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-${PELLMORANE_BUILD_DIR:-build}}
[ -d bench/push/node_modules/web-push ] || npm ci --prefix bench/push --no-audit --no-fund
ninja -C "$BUILD_DIR" bench_push_crypto
"$BUILD_DIR/bench/push/bench_push_crypto"
