#!/usr/bin/env bash
# Runs every fuzz program of a fuzz build for a number of seconds each (default 30), each with a corpus
# folder of its own in the build folder, started from the inputs in fuzz/seeds/<program> when there are any. Fails when a program finds a crash, a hang, an
# allocation above its limit or a sanitizer finding; the input that caused it is left in the build folder
# (crash-*, timeout-*, oom-*).
#   fuzz/run.sh build-fuzz [seconds]
set -euo pipefail
build="$(cd "${1:?usage: fuzz/run.sh <fuzz build folder> [seconds]}" && pwd)" # absolute: each program runs inside it
seconds="${2:-30}"
status=0
for program in "$build"/fuzz/tavrel_fuzz_*; do
    [ -x "$program" ] || continue
    name="$(basename "$program")"
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    seeds="$(dirname "$0")/seeds/$name"
    [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
    # A single allocation of this size or more is a finding. The picture decoder needs at most its pixels
    # (4096 x 4096 x 4 bytes) and small buffers; under the general limit a picture of a few bytes that makes
    # a library allocate a gigabyte would pass unseen.
    case "$name" in
        tavrel_fuzz_outside_image) malloc_limit=128 ;;
        *) malloc_limit=2048 ;;
    esac
    echo "== $name ($seconds s)"
    if ! (cd "$build" && "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -malloc_limit_mb="$malloc_limit" -print_final_stats=1 "$corpus" > "$build/$name.log" 2>&1); then
        echo "   FAILED: see $build/$name.log"
        status=1
    else
        grep -E '^stat::number_of_executed_units' "$build/$name.log" || true
    fi
done
exit $status
