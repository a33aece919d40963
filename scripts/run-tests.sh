#!/usr/bin/env bash
# Runs every test of a built tree through ctest. As root it runs inside a private network
# namespace where only loopback exists, so no test can reach beyond the machine; otherwise it
# runs ctest directly and the tests that need the namespace skip themselves.
set -euo pipefail
build_dir=${1:-build}
shift || true
jobs=${CTEST_JOBS:-$(nproc)}
# A test that fails is run once more before the run counts it failed: the real peers and
# binaries some tests drive can miss a deadline on a machine loaded by other work. A second
# failure fails the run; ctest's output names every test that needed the second try.
cmd="ctest --test-dir '$build_dir' --output-on-failure --repeat until-pass:2 -j $jobs $*"
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  exec unshare -n sh -c "ip link set lo up && CORVANTA_NETNS=1 $cmd"
fi
exec sh -c "$cmd"
