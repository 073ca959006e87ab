#!/usr/bin/env bash
# Installs the dependencies, builds everything (g++, Release) and runs the daemon in the foreground
# on the regression-test chain, with its data directory under the checkout (./datadir) and its log
# on the terminal. Arguments are passed on to vessarod; Ctrl-C (or "vessaro-cli -regtest
# -datadir=./datadir stop") stops it. README.md says how to talk to it.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
if [ "${SKIP_DEPS:-0}" != "1" ]; then
  bash contrib/install_deps.sh
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCH=ON
cmake --build build -j "${JOBS:-$(nproc)}"

if [ -x build/src/vessarod ]; then
  mkdir -p datadir
  exec build/src/vessarod -regtest -datadir="$top/datadir" -printtoconsole "$@"
fi

# Only a build configured without the daemon gets here.
echo
echo "Built (the daemon was not found in this build):"
find build -type f \( -name '*.a' -o -perm -u+x \) \( -path 'build/src/*' -o -path 'build/bench/*' \) \
  ! -path '*/CMakeFiles/*' -printf '  %p\n' | sort
