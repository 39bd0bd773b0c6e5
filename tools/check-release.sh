#!/usr/bin/env bash
# Starts the release launcher briefly under Xvfb from a folder of its own (no ui/dist beside it)
# and checks that it served its page from the embedded asset table and stayed up.
#   tools/check-release.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/release}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cp "$build/src/app/kestova" "$tmp/kestova"
mkdir -p "$tmp/home" "$tmp/appdata" "$tmp/run" && chmod 700 "$tmp/run"
# Any server request goes to a closed loopback port instead of the compiled address.
export HOME="$tmp/home" LOCALAPPDATA="$tmp/appdata" XDG_RUNTIME_DIR="$tmp/run" NO_AT_BRIDGE=1
export ALL_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 NO_PROXY=
cd "$tmp"
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  ./kestova >out.log 2>err.log & app=$!
  for _ in $(seq 300); do grep -q "page loaded: kestova://app/index.html" out.log && break; sleep 0.1; done
  sleep 5
  if kill -0 $app 2>/dev/null; then echo up >state; fi
  kill $app 2>/dev/null; wait $app 2>/dev/null; true
'
if ! grep -q "page loaded: kestova://app/index.html" out.log || [ "$(cat state 2>/dev/null)" != up ]; then
  echo "release launcher did not serve its page and stay up"
  echo "--- stdout"; cat out.log; echo "--- stderr"; cat err.log
  exit 1
fi
echo "release launcher served its embedded page and stayed up"
