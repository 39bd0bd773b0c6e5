# Sourced by the scripts that drive the real window: a temporary HOME, data root and runtime
# folder removed at exit with every process listed in `pids`, and the launcher copy they run.

tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
export HOME="$tmp/home" LOCALAPPDATA="$tmp/appdata" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$LOCALAPPDATA" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

# installed_copy LAUNCHER: copies it into $LOCALAPPDATA's install folder and prints the copy's
# path; the launcher shows its installer screen unless it runs from there.
installed_copy() {
  mkdir -p "$LOCALAPPDATA/KestovaLauncher"
  cp "$1" "$LOCALAPPDATA/KestovaLauncher/KestovaLauncher"
  echo "$LOCALAPPDATA/KestovaLauncher/KestovaLauncher"
}

# start_fake_server FAKE [ARGS...]: the fake server with its state under $tmp, listed in `pids`;
# sets `url` once it listens.
start_fake_server() {
  local fake="$1"; shift
  "$fake" --demo --state "$tmp/state" --ready-file "$tmp/ready" "$@" >"$tmp/fake.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$tmp/ready" ] && break; sleep 0.1; done
  url="$(sed -n 1p "$tmp/ready")"
  [ -n "$url" ] || { echo "fake server did not start"; cat "$tmp/fake.log"; exit 1; }
}
