#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each of them for a bounded
# time, all at once. Exits non-zero on any finding (crash, broken invariant,
# sanitizer report, leak, time-out, memory limit) or when a target fails to run.
#
#   fuzz/run_fuzz.sh [BUILD_DIR]      default BUILD_DIR: build-fuzz at the top of the tree
#
#   FUZZ_SECONDS  run time of each target (default 30)
#   FUZZ_TARGETS  the targets to run, separated by blanks (default: all)
#
# The seeds in fuzz/corpus/<target> are copied into BUILD_DIR/fuzz-runs/<target>/corpus,
# where the corpus keeps growing from run to run; findings go to .../artifacts.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath -m "${1:-$root/build-fuzz}")
seconds=${FUZZ_SECONDS:-30}
targets=${FUZZ_TARGETS:-fuzz_settings_file fuzz_tavrel_settings fuzz_leading_number fuzz_sign_slot_text fuzz_console_cycle fuzz_firmware_file}

if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
    echo "run_fuzz.sh: needs clang and clang++ (Debian package clang)" >&2
    exit 2
fi

# Everything the targets link carries the fuzzer's coverage hooks and both sanitizers.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
mkdir -p "$build"
cmake -S "$root" -B "$build" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DZELVO_FUZZ=ON -DZELVO_BENCH=OFF \
    -DZELVO_MODULES="common;tavrel;console;calculator" >"$build/fuzz-configure.log" 2>&1 ||
    { cat "$build/fuzz-configure.log" >&2; exit 1; }
# shellcheck disable=SC2086
cmake --build "$build" --parallel "$(nproc)" --target $targets

# Longer inputs where the code under test has limits of its own to cross: the
# settings reader stops at 8 KiB, and four curve sweeps take some 16 KB of replies.
options_for() {
    case "$1" in
    fuzz_settings_file) echo "-max_len=16384" ;;
    fuzz_console_cycle) echo "-max_len=20000" ;;
    fuzz_sign_slot_text) echo "-max_len=8" ;;
    fuzz_firmware_file) echo "-max_len=4096" ;;
    *) echo "" ;;
    esac
}

runs="$build/fuzz-runs"
declare -A pids
for target in $targets; do
    work="$runs/$target"
    rm -rf "$work/artifacts"
    mkdir -p "$work/corpus" "$work/artifacts"
    cp -r "$here/corpus/$target/." "$work/corpus/"
    dict=()
    if [[ -f "$here/dict/$target.dict" ]]; then
        dict=(-dict="$here/dict/$target.dict")
    fi
    # shellcheck disable=SC2046
    (cd "$work" && exec "$build/fuzz/$target" corpus "${dict[@]}" $(options_for "$target") \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/" >"$work/log.txt" 2>&1) &
    pids[$target]=$!
done

failed=()
printf '%-24s %12s %10s  %s\n' target executions "per second" result
for target in $targets; do
    work="$runs/$target"
    status=0
    wait "${pids[$target]}" || status=$?
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log.txt" | tail -n 1)
    result=clean
    if [[ $status -ne 0 || -n $(find "$work/artifacts" -type f) ]]; then
        result="FINDING (exit $status)"
        failed+=("$target")
    fi
    printf '%-24s %12s %10s  %s\n' "$target" "${executions:-?}" \
        "$((${executions:-0} / (seconds > 0 ? seconds : 1)))" "$result"
done

for target in "${failed[@]}"; do
    work="$runs/$target"
    echo
    echo "=== $target: the end of $work/log.txt"
    tail -n 60 "$work/log.txt"
    for artifact in "$work/artifacts"/*; do
        if [[ -f $artifact ]]; then echo "reproduce: $build/fuzz/$target $artifact"; fi
    done
done
[[ ${#failed[@]} -eq 0 ]]
