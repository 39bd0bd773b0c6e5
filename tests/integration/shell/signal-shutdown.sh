#!/usr/bin/env bash
# The real window under Xvfb ends through its orderly shutdown on SIGTERM (a logout, `kill`):
#   signal-shutdown.sh LAUNCHER FAKE_SERVER
set -euo pipefail
launcher="$1" fake="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../../support/window-run.sh"
launcher="$(installed_copy "$launcher")"

start_fake_server "$fake"

xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  out="$1" err="$2" code="$3"; shift 3
  "$@" >"$out" 2>"$err" & app=$!
  for _ in $(seq 600); do
    grep -q "^\[dev\] painted:" "$out" && break
    kill -0 $app 2>/dev/null || break
    sleep 0.1
  done
  grep -q "^\[dev\] painted:" "$out" || { kill -KILL $app; echo "no window" >"$code"; exit 0; }
  kill -TERM $app
  for _ in $(seq 300); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
  kill -0 $app 2>/dev/null && { kill -KILL $app; echo "still running 30 s after SIGTERM" >"$code"; exit 0; }
  status=0; wait $app || status=$?
  echo "$status" >"$code"
' _ "$tmp/out.log" "$tmp/err.log" "$tmp/code" "$launcher" --base-url "$url" \
  --ca-file "$tmp/state/ca.pem" --dev-paint-probe .lg-form

code="$(cat "$tmp/code" 2>/dev/null || echo "no status")"
if [ "$code" != 0 ] || ! grep -qxF "[shutdown] SIGTERM received" "$tmp/out.log"; then
  echo "exit status: $code"; echo "--- stdout"; cat "$tmp/out.log"; echo "--- stderr"; cat "$tmp/err.log"
  exit 1
fi
echo "ok"
