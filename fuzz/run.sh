#!/usr/bin/env bash
# Runs every fuzz program of a fuzz build for a number of seconds each (default 30), each with a corpus
# folder of its own in the build folder, started from the inputs in fuzz/seeds/<program> when there are any. Fails when a program finds a crash, a hang, an
# allocation above its limit or a sanitizer finding; the input that caused it is left in the build folder
# (crash-*, timeout-*, oom-*). Fails too when a program left its run folder behind (fuzz/RunFolder.h).
# The SOFA program's seeds include files on which libmysofa never finishes: each costs the reader's
# budget of CPU time (30 s) before that program starts to fuzz.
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
    # An input may run for 60 s. The SOFA program reads each input twice, in its trial reader and then
    # itself (fuzz/FuzzSofa.cpp): a damaged file that libmysofa reads to its end only after seeking
    # through it for ten seconds takes half a minute that way, and one it never finishes ends at the
    # trial's budget (30 s of CPU time) or at its bound of 50 s on the clock.
    # The log is written through a pipe, which ends only once every process holding it has ended: the
    # process that removes the program's run folder among them, so the folder is gone by then, however
    # the program ended.
    if ! (cd "$build" && "$program" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
            -malloc_limit_mb="$malloc_limit" -print_final_stats=1 "$corpus" 2>&1 | cat > "$build/$name.log"); then
        echo "   FAILED: see $build/$name.log"
        status=1
    else
        grep -E '^stat::number_of_executed_units' "$build/$name.log" || true
    fi
    while read -r folder; do
        if [ -e "$folder" ]; then
            echo "   LEFT BEHIND: $folder"
            status=1
        fi
    done < <(sed -n 's/^run folder: //p' "$build/$name.log")
done
exit $status
