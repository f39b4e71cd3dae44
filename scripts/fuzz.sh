#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# each over its seed corpus, then for a short random run. Fails on the first crash, leak,
# timeout or sanitizer report, and prints the input that caused it.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 12; FUZZ_BUILD_DIR overrides build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-12}
build=${FUZZ_BUILD_DIR:-build/fuzz}
jobs=$(nproc)

# Line tables are all a report's stack needs, and full debug info would cost a fifth of the build.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DVELLORIN_FUZZ=ON -DVELLORIN_BUILD_TESTS=OFF -DVELLORIN_E2E=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
passed=0
while read -r program seeds; do
  [ -n "$program" ] || continue
  name=$(basename "$program")
  corpus="$work/$name"
  mkdir -p "$corpus"
  # New inputs go to a scratch copy; the committed seeds stay as they are.
  if [ -d "$seeds" ]; then cp "$seeds"/* "$corpus"/ 2>/dev/null || true; fi
  echo "== $name ($(ls "$corpus" | wc -l) seeds, ${seconds}s)"
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$work/$name-" "$corpus" >"$work/$name.log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$work/$name.log" | tr '\n' ' '; echo
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    grep -v "^#[0-9]" "$work/$name.log" | tail -n 60
    for artifact in "$work/$name"-*; do
      [ -f "$artifact" ] || continue
      echo "input ($artifact), base64:"
      base64 -w 0 "$artifact"; echo
    done
  fi
done <"$build/fuzz_targets.txt"

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
