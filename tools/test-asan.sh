#!/usr/bin/env bash
# Builds the asan flavour and runs the unit and integration tests under AddressSanitizer and
# UndefinedBehaviorSanitizer. Extra arguments go to ctest (e.g. -R zip).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/asan"
bash "$root/tools/build.sh" asan

# Every report goes to a file as well, so that one from a child process whose exit code a test
# does not look at (the headless driver, a helper program) still fails the run. Leaks count;
# the launcher's own processes end with _exit, which skips the leak check.
reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:log_path=$reports/asan:log_exe_name=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan:log_exe_name=1"

skip="$(grep -v '^#' "$root/tests/sanitizer-skip")"
status=0
ctest --test-dir "$build" -L '^(unit|integration)$' -E "$skip" --output-on-failure \
  -j "$(nproc)" --timeout 900 "$@" || status=$?

if [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "== $report"
    cat "$report"
  done
  echo "sanitizer reports: $(ls "$reports" | wc -l)" >&2
  exit 1
fi
exit "$status"
