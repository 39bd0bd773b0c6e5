#!/usr/bin/env bash
# Configures and builds one flavour: tools/build.sh dev|release|asan
# asan: the development flavour's tests without the window, under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
flavour="${1:-dev}"
jobs="$(nproc)"
# Clones in other folders share the compiler cache.
export CCACHE_BASEDIR="$root"
case "$flavour" in
  # KESTOVA_UNITY_BUILD=ON compiles dev and release in batches of sources, for a machine without
  # a compiler cache (CI); one file at a time rebuilds quicker after an edit.
  # KESTOVA_UNIT_TESTS_ELSEWHERE=ON (the test command) leaves out the unit and integration test
  # binaries that the asan flavour builds and runs.
  dev) dir="$root/build/dev"; flags=(-DKESTOVA_DEVELOPMENT=ON "-DCMAKE_UNITY_BUILD=${KESTOVA_UNITY_BUILD:-OFF}" "-DKESTOVA_UNIT_TESTS_ELSEWHERE=${KESTOVA_UNIT_TESTS_ELSEWHERE:-OFF}") ;;
  release) dir="$root/build/release"; flags=(-DKESTOVA_DEVELOPMENT=OFF -DKESTOVA_BUILD_TESTS=OFF -DKESTOVA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Release "-DCMAKE_UNITY_BUILD=${KESTOVA_UNITY_BUILD:-OFF}") ;;
  # clang builds it, in batches of sources: about half of g++'s time one file at a time.
  asan) dir="$root/build/asan"; flags=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_UNITY_BUILD=ON -DKESTOVA_DEVELOPMENT=ON -DKESTOVA_BUILD_SHELL=OFF -DKESTOVA_BUILD_BENCH=OFF -DKESTOVA_SANITIZE=address,undefined) ;;
  *) echo "usage: tools/build.sh dev|release|asan" >&2; exit 2 ;;
esac
start=$SECONDS
cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
# CI's log shows what each build costs.
echo "built $flavour in $((SECONDS - start)) s"
