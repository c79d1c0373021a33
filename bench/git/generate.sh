#!/usr/bin/env bash
# Makes the benchmark repository: 50,000 files in 500 folders, 10,000 commits (each after the first
# changes a few files), a tag every 1,000 commits, all fed to `git fast-import` in one stream.
# With --merges, every 10th commit of main also starts a side branch of 3 commits that main merges 30
# commits later, so about three branches run beside main at any point; the last few stay unmerged.
# Usage: bench/git/generate.sh <new folder> [--merges]
set -euo pipefail
target=${1:?usage: generate.sh <new folder> [--merges]}
MERGES=0
[ "${2:-}" = "--merges" ] && MERGES=1
FILES=${PM_BENCH_FILES:-50000}
FOLDERS=${PM_BENCH_FOLDERS:-500}
COMMITS=${PM_BENCH_COMMITS:-10000}

mkdir -p "$target"
cd "$target"
git init -q -b main .
awk -v files="$FILES" -v folders="$FOLDERS" -v commits="$COMMITS" -v merges="$MERGES" '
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
    side = commits + 1
    for (c = 2; c <= commits; c++) {
        # A side branch forks from the commit before this one; its tip is merged here 30 commits later.
        if (merges && c % 10 == 0) {
            for (k = 0; k < 3; k++) {
                printf "commit refs/heads/side%d\nmark :%d\ncommitter Bench <bench@example.com> %d +0000\n", c, side, when + c
                data(sprintf("side %d.%d", c, k))
                printf "from :%d\n", k == 0 ? c - 1 : side - 1
                i = (c * 104729 + k) % files
                printf "M 100644 inline %s\n", path(i); data(body(i, -c))
                print ""
                side++
            }
            tip[c] = side - 1
        }
        printf "commit refs/heads/main\nmark :%d\ncommitter Bench <bench@example.com> %d +0000\n", c, when + c
        data(sprintf("change %d", c))
        printf "from :%d\n", c - 1
        if (merges && (c - 30) in tip && c + 20 <= commits) { printf "merge :%d\n", tip[c - 30]; delete tip[c - 30] }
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
