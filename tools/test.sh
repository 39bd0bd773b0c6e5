#!/usr/bin/env bash
# Installs what is missing, then runs every test: the unit and integration tests in the sanitizer
# flavour (tools/test-asan.sh), the rest (page, window, full-stack and the tests the sanitizers
# cannot run) in the development flavour.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/setup.sh"
bash "$root/tools/build.sh" dev
status=0
ctest --test-dir "$root/build/dev" -LE '^(unit|integration)$' --output-on-failure \
  -j "$(nproc)" --timeout 600 || status=$?
ctest --test-dir "$root/build/dev" -R "$(grep -v '^#' "$root/tests/sanitizer-skip")" \
  --output-on-failure -j "$(nproc)" --timeout 600 || status=$?
bash "$root/tools/test-asan.sh" || status=$?
exit "$status"
