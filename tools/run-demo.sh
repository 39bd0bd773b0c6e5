#!/usr/bin/env bash
# Installs what is missing, builds the development flavour, starts the demo server on 127.0.0.1
# and opens the launcher against it. The demo server stops when the launcher ends.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/tools/setup.sh"
bash "$root/tools/build.sh" dev
build="$root/build/dev"
state="$(mktemp -d)"
trap 'kill "${server_pid:-0}" 2>/dev/null || true; rm -rf "$state"' EXIT
"$build/tests/fake-server/kestova-fake-server" --demo --state "$state" --ready-file "$state/ready" &
server_pid=$!
for _ in $(seq 100); do [ -s "$state/ready" ] && break; sleep 0.1; done
url="$(sed -n 1p "$state/ready")"
echo "demo server: $url"
echo "demo sign-in: e-mail demo@kestova.test, password demo-pass-2024"
"$build/src/app/kestova" --base-url "$url" --ca-file "$state/ca.pem"
