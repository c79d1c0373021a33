#!/usr/bin/env bash
# Makes the benchmark repository: 50,000 files in 500 folders, 10,000 commits (each after the first
# changes a few files), a tag every 1,000 commits, all fed to `git fast-import` in one stream.
# Usage: bench/git/generate.sh <new folder>
set -euo pipefail
target=${1:?usage: generate.sh <new folder>}
FILES=${PM_BENCH_FILES:-50000}
FOLDERS=${PM_BENCH_FOLDERS:-500}
COMMITS=${PM_BENCH_COMMITS:-10000}

mkdir -p "$target"
cd "$target"
git init -q -b main .
awk -v files="$FILES" -v folders="$FOLDERS" -v commits="$COMMITS" '
function data(text) { printf "data %d\n%s\n", length(text), text }
function path(i) { return sprintf("d%03d/f%05d.txt", i % folders, i) }
function body(i, version,    text, k) {
    text = ""
    for (k = 0; k < 8; k++) text = text sprintf("file %d line %d version %d\n", i, k, version)
    return text
}
BEGIN {
    when = 1700000000
    printf "commit refs/heads/main\nmark :1\ncommitter Bench <bench@example.com> %d +0000\n", when
    data("all files")
    for (i = 0; i < files; i++) { printf "M 100644 inline %s\n", path(i); data(body(i, 0)) }
    print ""
    for (c = 2; c <= commits; c++) {
        printf "commit refs/heads/main\nmark :%d\ncommitter Bench <bench@example.com> %d +0000\n", c, when + c
        data(sprintf("change %d", c))
        printf "from :%d\n", c - 1
        for (k = 0; k < 3; k++) {
            i = (c * 7919 + k * 104729) % files
            printf "M 100644 inline %s\n", path(i); data(body(i, c))
        }
        print ""
        if (c % 1000 == 0) printf "reset refs/tags/v%d\nfrom :%d\n\n", c / 1000, c
    }
}' | git fast-import --quiet
git checkout -q -f main
git gc -q --auto || true
