#!/usr/bin/env bash
# Configures and builds one flavour: tools/build.sh dev|release
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
flavour="${1:-dev}"
jobs="$(nproc)"
# Clones in other folders share the compiler cache.
export CCACHE_BASEDIR="$root"
case "$flavour" in
  dev) dir="$root/build/dev"; flags=(-DKESTOVA_DEVELOPMENT=ON) ;;
  release) dir="$root/build/release"; flags=(-DKESTOVA_DEVELOPMENT=OFF -DKESTOVA_BUILD_TESTS=OFF -DKESTOVA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Release) ;;
  *) echo "usage: tools/build.sh dev|release" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
