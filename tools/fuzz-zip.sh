#!/usr/bin/env bash
# Builds the zip reader's libFuzzer target with clang in its own build folder and runs it for a
# short while (default 60 s) from small seeds written by 7-Zip. Exits non-zero on any crash,
# leak, sanitizer report or timeout that libFuzzer finds.
# usage: tools/fuzz-zip.sh [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
build="$root/build/fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTOVA_FUZZ=ON -DKESTOVA_BUILD_SHELL=OFF -DKESTOVA_BUILD_TESTS=OFF -DKESTOVA_BUILD_BENCH=OFF \
  >/dev/null
cmake --build "$build" --target kestova_zip_fuzz >/dev/null
fuzzer="$(find "$build" -name kestova_zip_fuzz -type f -perm -u+x | head -n1)"

# Seeds: one archive per method with the reader selector (2) in front, and the raw deflate and
# deflate64 streams of two of them with the inflater selectors (0 and 1).
seeds="$build/zip-seeds"
corpus="$build/zip-corpus"
rm -rf "$seeds"
mkdir -p "$seeds/input" "$corpus"
python3 - "$seeds/input/small.txt" <<'PY'
import random, sys
rng = random.Random(3)
words = ['patch', 'game', 'folder', 'member', 'zip', 'kestova']
text = ' '.join(rng.choice(words) for _ in range(500)) + 'x' * 300
open(sys.argv[1], 'w').write(text)
PY
for method in Deflate Deflate64 BZip2 LZMA PPMd; do
  (cd "$seeds/input" && 7z a -tzip -mm="$method" "../$method.zip" small.txt >/dev/null)
done
(cd "$seeds/input" && zip -q -r ../infozip.zip small.txt)
python3 - "$seeds" <<'PY'
import glob, os, struct, sys
seeds = sys.argv[1]
for path in glob.glob(os.path.join(seeds, '*.zip')):
    data = open(path, 'rb').read()
    open(path[:-4] + '.reader', 'wb').write(b'\x02' + data)
    name_length, extra_length = struct.unpack('<HH', data[26:30])
    packed = struct.unpack('<I', data[18:22])[0]
    stream = data[30 + name_length + extra_length:30 + name_length + extra_length + packed]
    if path.endswith('/Deflate.zip'):
        open(os.path.join(seeds, 'deflate.inflate'), 'wb').write(b'\x00' + stream)
    if path.endswith('/Deflate64.zip'):
        open(os.path.join(seeds, 'deflate64.inflate'), 'wb').write(b'\x01' + stream)
    os.remove(path)
PY
rm -rf "$seeds/input"

cd "$build"
"$fuzzer" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$corpus" "$seeds" 2>&1 | tail -n 25
exit "${PIPESTATUS[0]}"
