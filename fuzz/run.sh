#!/usr/bin/env bash
# Runs every fuzz program of a fuzz build for a number of seconds each (default 30), each with a corpus
# folder of its own in the build folder, started from the inputs in fuzz/seeds/<program> when there are any. Fails when a program finds a crash, a hang, an
# allocation above its limit or a sanitizer finding; the input that caused it is left in the build folder
# (crash-*, timeout-*, oom-*). Fails too when a program left its run folder behind (fuzz/RunFolder.h).
# Seeds that cost seconds each (fuzz/seeds/<program>/slow) are read once, on their own, before the
# fuzzing: in the corpus their time would count against the fuzzing's. The SOFA program's are files on
# which libmysofa never finishes, each of which costs its reader's budget of 30 s of CPU time.
#   fuzz/run.sh build-fuzz [seconds]
set -euo pipefail
build="$(cd "${1:?usage: fuzz/run.sh <fuzz build folder> [seconds]}" && pwd)" # absolute: each program runs inside it
seconds="${2:-30}"
here="$(cd "$(dirname "$0")" && pwd)"
status=0

# An input may run for 60 s. The SOFA program reads each input twice, in its trial reader and then
# itself (fuzz/FuzzSofa.cpp): a damaged file that libmysofa reads to its end only after seeking through
# it for ten seconds takes half a minute that way, and one it never finishes ends at the trial's budget
# (30 s of CPU time) or at its bound of 50 s on the clock.
fuzz() {
    "$program" -timeout=60 -rss_limit_mb=2048 -malloc_limit_mb="$malloc_limit" "$@"
}
for program in "$build"/fuzz/tavrel_fuzz_*; do
    [ -x "$program" ] || continue
    name="$(basename "$program")"
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    seeds="$here/seeds/$name"
    [ -d "$seeds" ] && find "$seeds" -maxdepth 1 -type f -exec cp -n {} "$corpus"/ \;
    slow=()
    [ -d "$seeds/slow" ] && slow=("$seeds/slow"/*)
    # A single allocation of this size or more is a finding. The picture decoder needs at most its pixels
    # (4096 x 4096 x 4 bytes) and small buffers; under the general limit a picture of a few bytes that makes
    # a library allocate a gigabyte would pass unseen.
    case "$name" in
        tavrel_fuzz_outside_image) malloc_limit=128 ;;
        *) malloc_limit=2048 ;;
    esac
    if [ ${#slow[@]} -gt 0 ]; then
        echo "== $name (${#slow[@]} slow seeds, then $seconds s)"
    else
        echo "== $name ($seconds s)"
    fi
    # The log is written through a pipe, which ends only once every process holding it has ended: the
    # process that removes the program's run folder among them, so the folder is gone by then, however
    # the program ended.
    if ! (cd "$build" && { [ ${#slow[@]} -eq 0 ] || fuzz "${slow[@]}"; } \
            && fuzz -max_total_time="$seconds" -print_final_stats=1 "$corpus") 2>&1 | cat > "$build/$name.log"; then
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
