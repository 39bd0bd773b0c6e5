#!/usr/bin/env bash
# Installs what is missing, builds the development flavour, starts the demo server on 127.0.0.1
# and opens the launcher against it. Like a first run, the launcher gets a data root, HOME and XDG
# folders of its own in a temporary folder, removed at the end, so it starts on its installer
# screen and never touches the user's own folders. The demo server stops when the launcher ends,
# or, after "install", when the copy it installed and started ends.
# The demo holds the demo and administrator accounts, games with covers and trailers, games to
# add by hand, and an update offer: this build's launcher, signed with a key pair made for the run.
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
trap 'kill "${server_pid:-0}" "${proxy_pid:-0}" 2>/dev/null || true; rm -rf "$state"' EXIT

# The X server's cookie stays where the user's session keeps it.
export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
export HOME="$state/home"
export LOCALAPPDATA="$HOME/.local/share"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$LOCALAPPDATA" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$HOME/Desktop"

# The demo's game folders, to choose in the install wizard and to add by hand; patches go into
# these copies, never into the repository's.
mkdir -p "$HOME/Games"
cp -r "$root/tests/fixtures/demo/game-folders/." "$HOME/Games/"

# The update offer: the next version number, this launcher as its package. The key pair is made
# for this run, so no secret key is kept anywhere, and the package (a fresh build each time) is
# signed here anyway.
version="$(sed -n 's/^KESTOVA_VERSION:STRING=//p' "$build/CMakeCache.txt")"
next="${version%.*}.$((${version##*.} + 1))"
mkdir -p "$state/offer/media/update"
package="$state/offer/media/update/KestovaLauncher"
strip -o "$package" "$build/src/app/kestova"
minisign -G -W -p "$state/update.pub" -s "$state/update.key" >/dev/null
minisign -S -s "$state/update.key" -m "$package" -x "$state/update.minisig" \
  -t "Kestova launcher $next (demo)" >/dev/null

"$build/tests/fake-server/kestova-fake-server" --demo --fixtures "$root/tests/fixtures/account" \
  --fixtures "$state/offer" --host-name media.kestova.invalid --state "$state/server" \
  --ready-file "$state/ready" &
server_pid=$!
for _ in $(seq 600); do [ -s "$state/ready" ] && break; sleep 0.1; done
[ -s "$state/ready" ] || { echo "the demo server did not start" >&2; exit 1; }
url="$(sed -n 1p "$state/ready")"
ca="$(sed -n 2p "$state/ready")"
# Installed, the offer (this very build) would be offered again: the server takes it back then.
curl -sf --cacert "$ca" -H 'content-type: application/json' "$url/__control/update-once" --data-binary @- >/dev/null <<JSON
{"version": "$next", "pub_date": "$(date -u +%Y-%m-%dT%H:%M:%SZ)",
 "notes": "نسخه نمایشی: بسته آن همین لانچر است که با کلید این اجرا امضا شده است.",
 "platforms": {"linux-x86_64": {"url": "$url/media/update/KestovaLauncher",
                                "signature": "$(base64 -w0 "$state/update.minisig")"}}}
JSON

# Trailers come from the build's media host: a local proxy takes every HTTPS connection to the
# demo server, whose certificate names that host too. Nothing leaves this machine.
python3 -u "$root/tests/support/connect-proxy.py" "${url##*:}" >"$state/proxy.log" 2>&1 &
proxy_pid=$!
for _ in $(seq 300); do grep -q "^port" "$state/proxy.log" && break; sleep 0.1; done
proxy="$(sed -n 's/^port \([0-9]*\)$/\1/p' "$state/proxy.log")"
[ -n "$proxy" ] || { echo "the media proxy did not start" >&2; exit 1; }
export https_proxy="http://127.0.0.1:$proxy" no_proxy="127.0.0.1,localhost"

echo "demo server: $url"
echo "demo sign-in: e-mail demo@kestova.test, password demo-pass-2024"
echo "administrator sign-in: e-mail admin@kestova.test, password admin-pass-2024"
echo "demo games (to install a patch into, or to add by hand): $HOME/Games"
# From the environment the installed copy, started without arguments, finds the server and the
# update offer too.
export KESTOVA_BASE_URL="$url"
export KESTOVA_CA_FILE="$ca"
export KESTOVA_UPDATE_ENDPOINT="$url/api/launcher/update/check"
KESTOVA_UPDATE_PUBKEY="$(sed -n 2p "$state/update.pub")"
export KESTOVA_UPDATE_PUBKEY
"$build/src/app/kestova" "$@"

installed="$LOCALAPPDATA/KestovaLauncher/KestovaLauncher"
# An update renames a new program over the installed one: the running copy's is then "(deleted)".
runs_from() {
  local exe target
  for exe in /proc/[0-9]*/exe; do
    target="$(readlink "$exe" 2>/dev/null)" || continue
    [ "${target% (deleted)}" = "$1" ] && return 0
  done
  return 1
}
while runs_from "$installed"; do sleep 1; done
