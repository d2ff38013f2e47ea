#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each one from its seed corpus for a
# bounded time, one after another with one worker each. A crash, a leak, a
# sanitizer report or a hang fails the run; the input that caused it is
# printed as hex, with the path where it was kept.
#
# Usage: fuzz/run_smoke.sh [seconds per target] [build folder] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-30}
build=$(realpath -m "${2:-build-fuzz}")
shift $(($# < 2 ? $# : 2))
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(answer registry_file url spool_reader command_line multipart_body)
fi

cxx=$(command -v clang++-14 || command -v clang++)
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_FUZZ=ON -DMORVANE_TESTS=OFF \
  -DMORVANE_SANITIZE=address,undefined
cmake --build "$build" -j2 --target morvane_fuzzers

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)
if [[ -n $symbolizer ]]; then
  export ASAN_SYMBOLIZER_PATH=$symbolizer
fi

failed=()
for target in "${targets[@]}"; do
  # New inputs go to a scratch corpus; the seeds in the tree stay as they are.
  work="$build/fuzz-runs/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  echo "=== $target: ${seconds} s"
  status=0
  (cd "$work" &&
    "$build/fuzz/${target}_fuzzer" -workers=1 -jobs=1 \
      -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$work/artifacts/" \
      corpus "$root/fuzz/corpus/$target" >driver.log 2>&1) || status=$?
  # With -jobs, libFuzzer writes the run's own output to fuzz-0.log.
  log="$work/fuzz-0.log"
  if [[ -f $log ]]; then
    grep -E '^(#[0-9]+[[:space:]]+(DONE|INITED)|Done [0-9]+ runs)' "$log" || true
  fi
  reproducers=("$work"/artifacts/*)
  if ((status != 0)) || [[ -e ${reproducers[0]} ]]; then
    failed+=("$target")
    echo "*** $target failed (exit status $status)"
    [[ -f $log ]] && tail -n 60 "$log"
    for file in "${reproducers[@]}"; do
      [[ -e $file ]] || continue
      echo "--- reproducer: $file ($(stat -c %s "$file") bytes)"
      od -A x -t x1z -v "$file" | head -n 64
      echo "--- run it again with: $build/fuzz/${target}_fuzzer $file"
    done
  fi
done

if ((${#failed[@]} > 0)); then
  echo "fuzz smoke run failed: ${failed[*]}"
  exit 1
fi
echo "fuzz smoke run passed: ${targets[*]}"
