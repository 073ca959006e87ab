#!/usr/bin/env bash
# Runs every test tier from a clean checkout: installs dependencies, builds with g++ (Release),
# runs the unit tests; builds with clang-19 under ASan+UBSan and runs the unit tests again; builds
# the concurrency-heavy tests under ThreadSanitizer; builds the fuzz targets and runs each briefly on
# its seed corpus; builds the benchmarks; runs the functional tests.
#
# Environment: JOBS (parallel jobs, default: number of CPUs), SKIP_DEPS=1 (skip apt-get),
# FUZZ_SECONDS (per fuzz target, default 5).
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
jobs="${JOBS:-$(nproc)}"
fuzz_seconds="${FUZZ_SECONDS:-5}"

step() { printf '\n=== %s ===\n' "$*"; }

if [ "${SKIP_DEPS:-0}" != "1" ]; then
  step "Installing dependencies"
  bash contrib/install_deps.sh
fi

clang_args=(-DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19)

step "g++ Release build (with benchmarks)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCH=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
cmake --build build -j "$jobs"

step "Unit tests (g++ Release)"
ctest --test-dir build -j "$jobs" --output-on-failure

step "clang-19 ASan+UBSan build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${clang_args[@]}" \
  -DSANITIZERS=address,undefined
cmake --build build-asan -j "$jobs"

step "Unit tests (ASan+UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure

step "clang-19 ThreadSanitizer build"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${clang_args[@]}" \
  -DSANITIZERS=thread
cmake --build build-tsan -j "$jobs"

step "Unit tests (ThreadSanitizer)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -j "$jobs" --output-on-failure

step "clang-19 fuzz build"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${clang_args[@]}" \
  -DBUILD_FUZZ=ON -DBUILD_TESTS=OFF -DSANITIZERS=address,undefined
cmake --build build-fuzz -j "$jobs"

step "Fuzz targets (${fuzz_seconds}s each)"
bash test/fuzz/run_fuzz.sh build-fuzz "$fuzz_seconds"

step "Functional tests"
/usr/bin/python3 test/functional/test_runner.py --build-dir build --jobs "$jobs"
