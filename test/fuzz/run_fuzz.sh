#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a few seconds, starting from its seed corpus, several
# targets at a time (FUZZ_JOBS, default half the CPUs; each target is one process on one core).
# New inputs go to a scratch directory so the checked-in corpus stays unchanged. Results are
# printed in target order once all have finished, failures last.
#
# A target fails as well when libFuzzer turned its leak detection off: it does so once a target
# keeps allocating more than it frees, input after input (state that grows across inputs), and from
# then on a leak would go unnoticed.
# Usage: run_fuzz.sh BUILD_DIR [SECONDS] [TARGET...]
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:?build directory}"
seconds="${2:-5}"
shift $(( $# >= 2 ? 2 : $# ))
cpus="$(nproc)"
parallel="${FUZZ_JOBS:-$(( cpus / 2 > 0 ? cpus / 2 : 1 ))}"

corpus_root="$top/src/test/fuzz/corpus"
# One scratch root per run: the targets' own temporary directories go below it (TMPDIR), so
# whatever a killed or crashed target leaves behind goes with the root. It is in memory where the
# system offers that: targets that give every input a database or wallet of their own open and
# sync files for each input.
scratch_parent="${TMPDIR:-/tmp}"
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_parent=/dev/shm; fi
scratch="$(mktemp -d "$scratch_parent/vessaro_fuzz_run.XXXXXX")"
cleanup() {
  # Targets still running (a signal stopped the run) are stopped before their files go.
  local pids
  pids="$(cat "$scratch"/*.pid 2>/dev/null || true)"
  if [ -n "$pids" ]; then kill $pids 2>/dev/null || true; fi
  pids="$(jobs -p)"
  if [ -n "$pids" ]; then kill $pids 2>/dev/null || true; fi
  wait 2>/dev/null || true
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

# Seconds one input may take (FUZZ_INPUT_TIMEOUT), and one whole target run: its time plus room for
# loading the seed corpus under the sanitizers (FUZZ_TARGET_TIMEOUT).
input_limit="${FUZZ_INPUT_TIMEOUT:-60}"
outer_limit="${FUZZ_TARGET_TIMEOUT:-$(( seconds + 300 ))}"

# What libFuzzer prints when it gives up checking for leaks after each input.
leaks_off="libFuzzer disabled leak detection"

run_one() {
  local t="$1" bin="$build/src/test/fuzz/fuzz_$1"
  local seeds=()
  mkdir -p "$scratch/$t" "$scratch/tmp/$t"
  [ -d "$corpus_root/$t" ] && seeds=("$corpus_root/$t")
  local rc=0
  # The target's own temporary files go below the scratch root; its id lets an interrupted run stop it.
  # libFuzzer checks its total time only between inputs: one input that never returns is stopped by
  # the per-input limit (a named timeout- reproducer), and a target stuck outside an input (start-up,
  # shutdown, a lock) by the outer limit, so that no target holds up the run.
  TMPDIR="$scratch/tmp/$t" ASAN_OPTIONS=detect_leaks=1 timeout -k 10 "$outer_limit" "$bin" \
    -max_total_time="$seconds" -timeout="$input_limit" -rss_limit_mb=4096 \
    -artifact_prefix="$scratch/$t/" "$scratch/$t" "${seeds[@]}" >"$scratch/$t.log" 2>&1 &
  local pid=$!
  echo "$pid" >"$scratch/$t.pid"
  wait "$pid" || rc=$?
  rm -f "$scratch/$t.pid"
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "fuzz_$t: stopped after ${outer_limit}s (the run did not end by itself)" >>"$scratch/$t.log"
  fi
  if [ "$rc" -eq 0 ] && grep -q "$leaks_off" "$scratch/$t.log"; then
    echo "fuzz_$t: libFuzzer turned leak detection off (memory grows from input to input)" >>"$scratch/$t.log"
    rc=1
  fi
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

# Failures come last, after every passed target, so that the end of the output (all a shortened log
# keeps) shows what failed and how.
passed=0; failed=()
for t in "${targets[@]}"; do
  if [ "$(cat "$scratch/$t.rc" 2>/dev/null || echo missing)" = "0" ]; then
    passed=$((passed + 1))
    echo "--- fuzz_$t"
    grep -E '^(#[0-9]+ +DONE|Done [0-9]+ runs)' "$scratch/$t.log" | tail -1 || true
  else
    failed+=("$t")
  fi
done
for t in "${failed[@]}"; do
  echo "--- fuzz_$t FAILED"
  tail -60 "$scratch/$t.log" 2>/dev/null || echo "fuzz_$t did not run"
  for a in "$scratch/$t"/crash-* "$scratch/$t"/leak-* "$scratch/$t"/timeout-* "$scratch/$t"/oom-*; do
    [ -e "$a" ] && { echo "reproducer: $(basename "$a")"; xxd "$a" | head -20; }
  done
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]/#/fuzz_}"
fi
echo "fuzz: $passed passed, ${#failed[@]} failed"
[ "${#failed[@]}" -eq 0 ]
