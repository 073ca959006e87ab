#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a few seconds, starting from its seed corpus, several
# targets at a time (FUZZ_JOBS, default half the CPUs; each target is one process on one core).
# New inputs go to a scratch directory so the checked-in corpus stays unchanged. Results are
# printed in target order once all have finished.
# Usage: run_fuzz.sh BUILD_DIR [SECONDS] [TARGET...]
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:?build directory}"
seconds="${2:-5}"
shift $(( $# >= 2 ? 2 : $# ))
cpus="$(nproc)"
parallel="${FUZZ_JOBS:-$(( cpus / 2 > 0 ? cpus / 2 : 1 ))}"

corpus_root="$top/src/test/fuzz/corpus"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(find "$build/src/test/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sed 's/^fuzz_//' | sort)
fi

run_one() {
  local t="$1" bin="$build/src/test/fuzz/fuzz_$1"
  local seeds=()
  mkdir -p "$scratch/$t"
  [ -d "$corpus_root/$t" ] && seeds=("$corpus_root/$t")
  local rc=0
  ASAN_OPTIONS=detect_leaks=1 "$bin" -max_total_time="$seconds" -rss_limit_mb=4096 \
    -artifact_prefix="$scratch/$t/" "$scratch/$t" "${seeds[@]}" >"$scratch/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$scratch/$t.rc"
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

passed=0; failed=0
for t in "${targets[@]}"; do
  echo "--- fuzz_$t"
  if [ "$(cat "$scratch/$t.rc" 2>/dev/null || echo missing)" = "0" ]; then
    passed=$((passed + 1))
    grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs)' "$scratch/$t.log" | tail -1 || true
  else
    failed=$((failed + 1))
    tail -60 "$scratch/$t.log" 2>/dev/null || echo "fuzz_$t did not run"
    for a in "$scratch/$t"/crash-* "$scratch/$t"/leak-* "$scratch/$t"/timeout-*; do
      [ -e "$a" ] && { echo "reproducer: $(basename "$a")"; xxd "$a" | head -20; }
    done
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
