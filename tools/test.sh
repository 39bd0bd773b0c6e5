#!/usr/bin/env bash
# Installs what is missing, builds the development flavour and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/setup.sh"
bash "$root/tools/build.sh" dev
ctest --test-dir "$root/build/dev" --output-on-failure -j "$(nproc)" --timeout 600
