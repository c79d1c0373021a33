#!/bin/sh
# Writes its arguments after the first, one per line, into the file named by the first.
out=$1
shift
printf '%s\n' "$@" >"$out"
