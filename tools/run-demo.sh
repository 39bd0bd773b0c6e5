#!/usr/bin/env bash
# Installs what is missing, builds the development flavour, starts the demo server on 127.0.0.1
# and opens the launcher against it. Like a first run, the launcher gets a data root, HOME and XDG
# folders of its own in a temporary folder, removed at the end, so it starts on its installer
# screen and never touches the user's own folders. The demo server stops when the launcher ends,
# or, after "install", when the copy it installed and started ends.
#   run-demo.sh [LAUNCHER FLAGS...]   the flags go to the launcher (development flags included)
# KESTOVA_DEMO_PREBUILT=1 skips the set-up and the build, for reruns on a tree already built.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "${KESTOVA_DEMO_PREBUILT:-}" != 1 ]; then
  bash "$root/tools/setup.sh"
  bash "$root/tools/build.sh" dev
fi
build="$root/build/dev"
state="$(mktemp -d)"
trap 'kill "${server_pid:-0}" 2>/dev/null || true; rm -rf "$state"' EXIT

# The X server's cookie stays where the user's session keeps it.
export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
export HOME="$state/home"
export LOCALAPPDATA="$HOME/.local/share"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$LOCALAPPDATA" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$HOME/Desktop"

"$build/tests/fake-server/kestova-fake-server" --demo --state "$state/server" \
  --ready-file "$state/ready" &
server_pid=$!
for _ in $(seq 100); do [ -s "$state/ready" ] && break; sleep 0.1; done
url="$(sed -n 1p "$state/ready")"
ca="$(sed -n 2p "$state/ready")"
echo "demo server: $url"
echo "demo sign-in: e-mail demo@kestova.test, password demo-pass-2024"
# From the environment the installed copy, started without arguments, finds the server too.
export KESTOVA_BASE_URL="$url"
export KESTOVA_CA_FILE="$ca"
"$build/src/app/kestova" "$@"

installed="$LOCALAPPDATA/KestovaLauncher/KestovaLauncher"
runs_from() {
  local exe
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$1" ] && return 0
  done
  return 1
}
while runs_from "$installed"; do sleep 1; done
