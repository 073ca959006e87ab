#!/usr/bin/env bash
# Runs every test tier from a clean checkout: installs dependencies, builds with g++ (Release),
# checks the library layering, runs the unit tests (through CTest, each test three times over at
# full parallelism, then each test executable whole with its tests shuffled, under three random
# seeds); builds with clang-19 under ASan+UBSan and runs the unit tests again; builds and runs the
# test executables of concurrent code under ThreadSanitizer, and the functional tests that race
# clients against a ThreadSanitizer vessarod; builds the fuzz targets and runs them,
# several at a time, on their seed corpora; runs the functional tests. The benchmarks are built
# with the g++ tree and run once, briefly. Each tier's time is printed at the end, so that growth
# is visible.
#
# The sanitizer and fuzz trees carry line tables only (enough for symbolized reports) and each is
# removed once its tests have run, so that the run never holds more than one of them on disk.
#
# Environment: JOBS (parallel jobs, default: number of CPUs), SKIP_DEPS=1 (skip apt-get),
# SHUFFLE_RUNS (random orders per test executable, default 3),
# FUZZ_SECONDS (per fuzz target, default 5), FUZZ_JOBS (fuzz targets at a time, default JOBS/2),
# KEEP_TREES=1 (keep the sanitizer and fuzz build trees for a later run).
#
# No test can hold the run up: every CTest test carries a time limit (VESSARO_TEST_TIMEOUT in the
# build, with --timeout below as a backstop for any test registered without one), each shuffled
# executable, the benchmark run and every fuzz target run under `timeout`, and the functional runner
# stops a test at its own limit; each prints the name of what it stopped and its output.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
jobs="${JOBS:-$(nproc)}"
# Seconds for a whole test executable run in random order, and for the brief benchmark run.
shuffle_limit="${SHUFFLE_TIMEOUT:-600}"
shuffle_runs="${SHUFFLE_RUNS:-3}"
bench_limit="${BENCH_TIMEOUT:-1800}"
fuzz_seconds="${FUZZ_SECONDS:-5}"
fuzz_jobs="${FUZZ_JOBS:-$(( jobs / 2 > 0 ? jobs / 2 : 1 ))}"

# The unit-test executables that exercise threads and locks; only these are built and run under
# ThreadSanitizer. Add an area's executable here when its code starts threads or takes locks
# shared between threads. test_tsan_suppressions checks the suppressions file itself: faults of the
# program's own planted on stacks through Qt and LevelDB must still be reported under it, and Qt's
# hand-offs between threads, annotated as the GUI annotates them, must not be.
tsan_tests=(test_util test_node test_net test_script test_validation test_mempool test_p2p test_rpc test_zmq test_interfaces test_index test_storage test_init test_wallet test_wallet_node test_wallet_rpc test_qt test_qt_wallet test_qt_wallet_node test_qt_app test_qt_startup test_tsan_suppressions)
# The functional tests that drive the daemon from concurrent clients (races of RPC calls, wallets, blocks,
# packages and ZMQ publishers, and peers relaying transactions and compact blocks beside RPC sends); they
# run against a ThreadSanitizer vessarod in the same tier. Add a test here when it races clients against
# the node. TSAN_TIMEOUT_FACTOR stretches their time limits.
tsan_functional_tests=(wallet_race.py mempool_package_race.py rpc_invalidate_race.py rpc_loadtxoutset_concurrent.py
  rpc_utxo_stats_race.py rpc_utxo_stats_resize_race.py mempool_package.py interface_zmq.py interface_zmq_topics.py
  wallet_zmq.py interface_zmq_rawblock_rescan.py p2p_compactblocks.py p2p_tx_relay.py wallet_signer_slow.py
  tool_wallet_create_race.py wallet_lifecycle_race_once wallet_lifecycle_race_bdb_once wallet_identity_storm.py wallet_migrate_side_race.py
  wallet_migrate_limits.py wallet_full_disk.py wallet_bdb_loads_at_once.py wallet_bdb_load_beside_unload.py)
tsan_timeout_factor="${TSAN_TIMEOUT_FACTOR:-4}"

tier_names=()
tier_seconds=()
tier_start=0
current=""

step() { printf '\n=== %s ===\n' "$*"; }
tier() {
  end_tier
  current="$1"
  tier_start=$SECONDS
  step "$1"
}
end_tier() {
  if [ -n "$current" ]; then
    tier_names+=("$current")
    tier_seconds+=($(( SECONDS - tier_start )))
    current=""
  fi
}
report_times() {
  local status=$?
  end_tier
  printf '\n=== Tier times ===\n'
  local i
  for i in "${!tier_names[@]}"; do
    printf '%6ds  %s\n' "${tier_seconds[$i]}" "${tier_names[$i]}"
  done
  printf '%6ds  total\n' "$SECONDS"
  [ "$status" -eq 0 ] || printf 'FAILED (exit status %d) in the last tier above\n' "$status"
}
trap report_times EXIT

if [ "${SKIP_DEPS:-0}" != "1" ]; then
  tier "Installing dependencies"
  bash contrib/install_deps.sh
fi

# CMake puts ccache in front of the compilers when it is installed; say so, since the rebuild
# times below depend on it.
if command -v ccache >/dev/null; then
  echo "ccache: $(command -v ccache)"
else
  echo "ccache: not installed, every build compiles from scratch"
fi

clang_args=(-DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only"
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only")

drop_tree() {
  if [ "${KEEP_TREES:-0}" != "1" ]; then rm -rf "$1"; fi
}

tier "g++ Release build (with benchmarks)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCH=ON \
  -DWITH_WALLET=ON -DWITH_SQLITE=ON -DWITH_BDB=ON -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
cmake --build build -j "$jobs"

tier "Benchmarks, each once briefly"
# Only that the whole program runs through: a benchmark that leaves the process in a state the
# next one cannot start from fails here. Figures from a run this short mean nothing. (Google
# Benchmark 1.7 takes the minimum time in plain seconds; benchmarks with a fixed iteration count
# or minimum time keep theirs.)
timeout -k 30 "$bench_limit" build/bench/bench_vessaro --benchmark_min_time=0.01 \
  >build/bench/bench_vessaro.brief.log 2>&1 ||
  { tail -n 50 build/bench/bench_vessaro.brief.log; echo "bench_vessaro failed or ran over ${bench_limit}s"; exit 1; }

tier "Library layering"
/usr/bin/python3 contrib/devtools/check_layering.py build

tier "Unit tests, each three times, all CPUs busy (g++ Release)"
# A test that passes only on an idle machine (a wait too short for a loaded one, a race with a
# thread of the code under test) fails here rather than now and then. Each test runs again only
# after it passed, so a green run costs two more passes of the suite (about 1.5 minutes at 32
# jobs: the longest test, run three times in a row, bounds it).
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 300 --repeat until-fail:3

tier "Unit tests, each executable whole in random orders (g++ Release)"
# Every test must pass whatever ran before it in its process. Each program fails a test that leaves
# the process-wide state it knows of changed (src/test/lib/state_guard.h), whatever the order; for
# the rest, one order finds a test that leaves state behind only when it happens to run before a
# test that the state breaks, so each executable runs whole, its tests shuffled, under SHUFFLE_RUNS
# different random seeds. All runs share the jobs, so that the tier takes little longer than its
# longest run. The seeds are printed before the runs start: a failure repeats with
# --gtest_random_seed=SEED.
shuffle_list=build/shuffled_runs.txt
find build/src -type f -name 'test_*' -perm -u+x -not -path '*/CMakeFiles/*' | sort |
  while read -r exe; do
    # Google Test's seeds run from 1 to 99999; those of one executable differ.
    for seed in $(shuf -i 1-99999 -n "$shuffle_runs"); do echo "$exe $seed"; done
  done >"$shuffle_list"
awk '{ seeds[$1] = seeds[$1] " " $2 } END { for (e in seeds) print e ":" seeds[e] }' "$shuffle_list" | sort
xargs -r -P "$jobs" -L 1 sh -c \
  'timeout -k 30 "$1" "$2" --gtest_shuffle --gtest_random_seed="$3" >"$2.shuffled.$3.log" 2>&1 ||
     { rc=$?; cat "$2.shuffled.$3.log"
       echo "$2 --gtest_shuffle --gtest_random_seed=$3: exit status $rc (124: ran over $1 s)"; exit 1; }' \
  _ "$shuffle_limit" <"$shuffle_list"

tier "clang-19 ASan+UBSan build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${clang_args[@]}" \
  -DSANITIZERS=address,undefined
cmake --build build-asan -j "$jobs"

tier "Unit tests (ASan+UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 900
drop_tree build-asan

tier "clang-19 ThreadSanitizer build (${tsan_tests[*]} vessarod vessaro-cli)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${clang_args[@]}" \
  -DSANITIZERS=thread
cmake --build build-tsan -j "$jobs" --target "${tsan_tests[@]}" vessarod vessaro-cli

tier "Unit tests (ThreadSanitizer)"
# Each suite's tests carry its area as a label; executables that were not built have no tests
# with a label, so only the suites above run.
tsan_labels="$(printf '%s\n' "${tsan_tests[@]}" | sed 's/^test_//' | paste -sd'|')"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$top/contrib/tsan_suppressions.txt" \
  ctest --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 900 -L "^(${tsan_labels})\$" --no-tests=error

tier "Functional tests against the ThreadSanitizer vessarod (${tsan_functional_tests[*]})"
# Reports go to files of their own, one per process: a report in a daemon that a test kills, or in one
# whose test does not look at its stderr, still fails the tier. halt_on_error stops the daemon at its
# first report, so the test that drove it fails too. The chain cache and the tests' other programs are
# the Release tree's; vessaro-cli is the one beside the daemon.
tsan_reports="$top/build-tsan/functional-reports"
rm -rf "$tsan_reports"
mkdir -p "$tsan_reports"
tsan_status=0
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$top/contrib/tsan_suppressions.txt":log_path="$tsan_reports/tsan" \
  /usr/bin/python3 test/functional/test_runner.py --build-dir build --daemon build-tsan/src/vessarod \
  --jobs "$jobs" --timeout-factor "$tsan_timeout_factor" "${tsan_functional_tests[@]}" || tsan_status=$?
# Any line fails the tier, the lock-order detector's "too long mutex cycle found" included: Berkeley DB's
# own latches are left out of the detector (contrib/tsan_suppressions.txt), so a cycle it finds is of the
# program's own locks, even one too long to show.
tsan_found=0
for report in "$tsan_reports"/tsan.*; do
  [ -e "$report" ] || continue
  if [ -s "$report" ]; then
    printf -- '--- %s\n' "$report"
    cat "$report"
    tsan_found=1
  fi
done
if [ "$tsan_found" -ne 0 ]; then
  echo "ThreadSanitizer reported in the programs of the functional tests above"
  exit 1
fi
[ "$tsan_status" -eq 0 ] || exit "$tsan_status"
drop_tree build-tsan

tier "clang-19 fuzz build"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${clang_args[@]}" \
  -DBUILD_FUZZ=ON -DBUILD_TESTS=OFF -DSANITIZERS=address,undefined
cmake --build build-fuzz -j "$jobs"

tier "Fuzz targets (${fuzz_seconds}s each, ${fuzz_jobs} at a time)"
FUZZ_JOBS="$fuzz_jobs" bash test/fuzz/run_fuzz.sh build-fuzz "$fuzz_seconds"
drop_tree build-fuzz

tier "Functional tests"
/usr/bin/python3 test/functional/test_runner.py --build-dir build --jobs "$jobs"
