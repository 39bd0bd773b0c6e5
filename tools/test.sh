#!/usr/bin/env bash
# Installs what is missing, then runs every test: the unit and integration tests in the sanitizer
# flavour (tools/test-asan.sh), the rest (page, window, full-stack, the window shell's and the
# tests the sanitizers cannot run) in the development flavour, which builds only those.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/setup.sh"
KESTOVA_UNIT_TESTS_ELSEWHERE=ON bash "$root/tools/build.sh" dev
status=0
dev=(ctest --test-dir "$root/build/dev" --output-on-failure --no-tests=error -j "$(nproc)" --timeout 600)
"${dev[@]}" -LE '^(unit|integration)$' || status=$?
"${dev[@]}" -L '^shell$' || status=$?
"${dev[@]}" -R "$(grep -v '^#' "$root/tests/sanitizer-skip")" || status=$?
bash "$root/tools/test-asan.sh" || status=$?
exit "$status"
