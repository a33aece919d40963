#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz/ with coverage, ASan and UBSan into build-fuzz/ and runs
# afl-fuzz on each for FUZZ_SECONDS (default 30) from its seed corpus, printing executions per
# second and the corpus size reached. Exits non-zero when a target crashed; the crashing inputs
# stay in build-fuzz/findings/<target>/default/crashes/.
#   scripts/fuzz.sh [target ...]     (default: every target)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-30}

# -O1 with line tables only: half the compile time of -O2 -g, and stacks still name the lines.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCORVANTA_TESTS=OFF -DCORVANTA_FUZZ=ON -DCORVANTA_SANITIZE=ON >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target fuzz_targets

if [ $# -eq 0 ]; then
  set -- $(for f in tests/fuzz/*.cpp; do basename "$f" .cpp; done)
fi

# No CPU frequency governor or core_pattern checks: CI machines and containers cannot change
# either, and crashes are read from afl-fuzz's own folder.
export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 AFL_NO_AFFINITY=1

stat_of() { sed -n "s/^$1 *: //p" "$2"; }

status=0
printf '%-16s %10s %8s %8s %8s\n' target execs/s execs paths crashes
for target in "$@"; do
  out="$build_dir/findings/$target"
  rm -rf "$out"
  mkdir -p "$out"
  if ! afl-fuzz -V "$seconds" -m none -t 1000 -i "tests/fuzz/corpus/$target" -o "$out" \
      -- "$build_dir/fuzz/fuzz_$target" >"$out/afl.log" 2>&1; then
    echo "afl-fuzz failed on $target:" >&2
    tail -n 20 "$out/afl.log" >&2
    status=1
    continue
  fi
  stats="$out/default/fuzzer_stats"
  crashes=$(stat_of saved_crashes "$stats")
  printf '%-16s %10s %8s %8s %8s\n' "$target" "$(stat_of execs_per_sec "$stats")" \
    "$(stat_of execs_done "$stats")" "$(stat_of corpus_count "$stats")" "$crashes"
  if [ "$crashes" != 0 ]; then
    # The first few, replayed for their stacks; the shell's own "Aborted" line is dropped.
    for crash in $(ls "$out"/default/crashes/id* | head -n 3); do
      echo "--- $target crashes on $crash:" >&2
      { "$build_dir/fuzz/fuzz_$target" "$crash" 2>&1 | tail -n 30 >&3; } 3>&2 2>/dev/null || true
    done
    status=1
  fi
done
exit $status
