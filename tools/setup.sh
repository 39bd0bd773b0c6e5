#!/usr/bin/env bash
# Installs what building, running and testing the launcher needs on Debian 12.
# Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git ca-certificates
  libcurl4-openssl-dev libssl-dev openssl nlohmann-json3-dev
  libzstd-dev zstd libbrotli-dev brotli zlib1g-dev libbz2-dev liblzma-dev libarchive-dev
  libasio-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  clang libclang-rt-14-dev clang-format
  chromium gstreamer1.0-libav
  xvfb xauth imagemagick fonts-noto-core x11-utils openbox xdotool weston
  p7zip-full zip unzip bzip2 curl python3 procps minisign
  desktop-file-utils dbus-daemon
  nginx tinyproxy-bin
  # Windows games and install scripts run through Wine; the tests build small .exe files. wine64
  # alone has no /usr/bin/wine: its wrapper comes with wine. About a minute to install.
  wine wine64 g++-mingw-w64-x86-64
)

missing=()
# A machine may carry its own Node.js; Debian's npm conflicts with it, so only add Debian's when
# there is none.
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update
  "${sudo_cmd[@]}" apt-get install -y -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -f "$root/ui/package-lock.json" ]; then
  (cd "$root/ui" && if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then npm ci --no-audit --no-fund; fi)
fi
