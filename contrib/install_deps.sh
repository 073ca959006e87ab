#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the benchmarks need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build ccache pkg-config git python3
  clang-19 libclang-rt-19-dev llvm-19
  # libraries the programs link
  libleveldb-dev libsnappy-dev libsecp256k1-dev libunivalue-dev libevent-dev libzmq3-dev
  libsqlite3-dev libdb5.3++-dev libboost-dev libminiupnpc-dev
  # GUI, and what its resource generators read (fonts-dejavu-core, python3-fonttools)
  qtbase5-dev qttools5-dev qttools5-dev-tools libqrencode-dev fonts-dejavu-core python3-fonttools
  # GUI tests in real windows
  xvfb xdotool x11-apps imagemagick
  # tests and benchmarks (OpenSSL and libsodium are reference peers in bench/ only)
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev libsodium-dev python3-zmq
  # a FUSE file system that refuses unnamed files and no-replace renames, for the wallet file tests
  bindfs
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${packages[@]}"
