#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a few seconds, starting from its seed corpus.
# New inputs go to a scratch directory so the checked-in corpus stays unchanged.
# Usage: run_fuzz.sh BUILD_DIR [SECONDS] [TARGET...]
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:?build directory}"
seconds="${2:-5}"
shift $(( $# >= 2 ? 2 : $# ))

corpus_root="$top/src/test/fuzz/corpus"
# One scratch root per run: the targets' own temporary directories go below it (TMPDIR), so
# whatever a killed or crashed target leaves behind goes with the root.
scratch="$(mktemp -d "${TMPDIR:-/tmp}/vessaro_fuzz_run.XXXXXX")"
child=""
cleanup() {
  if [ -n "$child" ]; then kill "$child" 2>/dev/null || true; wait "$child" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(find "$build/src/test/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sed 's/^fuzz_//' | sort)
fi

passed=0; failed=0
for t in "${targets[@]}"; do
  bin="$build/src/test/fuzz/fuzz_$t"
  mkdir -p "$scratch/$t" "$scratch/tmp/$t"
  seeds=()
  [ -d "$corpus_root/$t" ] && seeds=("$corpus_root/$t")
  echo "--- fuzz_$t"
  # In the background, so that a signal to the runner is handled at once rather than after the target.
  TMPDIR="$scratch/tmp/$t" ASAN_OPTIONS=detect_leaks=1 "$bin" -max_total_time="$seconds" -rss_limit_mb=4096 \
    -artifact_prefix="$scratch/$t/" "$scratch/$t" "${seeds[@]}" >"$scratch/$t.log" 2>&1 &
  child=$!
  rc=0; wait "$child" || rc=$?
  child=""
  if [ "$rc" -eq 0 ]; then
    passed=$((passed + 1))
    grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs)' "$scratch/$t.log" | tail -1 || true
  else
    failed=$((failed + 1))
    tail -60 "$scratch/$t.log"
    for a in "$scratch/$t"/crash-* "$scratch/$t"/leak-* "$scratch/$t"/timeout-*; do
      [ -e "$a" ] && { echo "reproducer: $(basename "$a")"; xxd "$a" | head -20; }
    done
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
