#!/usr/bin/env bash
# The page's speed against the command's (bench/page_speed.mjs): builds the
# page and the command, writes a 60-second stereo WAV, serves the page and
# drives it in Debian's headless Chromium with puppeteer-core (installed as
# scripts/test-web.sh installs it), then prints the best of ROUNDS for each
# quality.
# Usage: bench/page_speed.sh [ROUNDS] [QUALITIES]   (default: 5 reference,max)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
work=build/page-bench
mkdir -p "$work"
bash scripts/build-web.sh "$work/web" >"$work/build.log" 2>&1 || { tail -20 "$work/build.log"; exit 1; }
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j4 --target pelorin >/dev/null
puppeteer_version=24.30.0
installed=$(node -p "require('./$work/node_modules/puppeteer-core/package.json').version" 2>/dev/null || true)
if [ "$installed" != "$puppeteer_version" ]; then
  npm install --prefix "$work" --no-audit --no-fund --no-save "puppeteer-core@$puppeteer_version" >"$work/npm.log" 2>&1 ||
    { tail -20 "$work/npm.log"; exit 1; }
fi
node --input-type=module -e "
import { writeLongSound } from '$root/tests/web/long_sound.mjs';
writeLongSound('$work/minute.wav', { rate: 44100, length: 60 * 44100 });"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/web" >"$work/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" 2>/dev/null && break
  sleep 0.1
done
node bench/page_speed.mjs "http://127.0.0.1:$port/" build/release/tools/pelorin "$work/minute.wav" "$work/node_modules" "${1:-5}" "${2:-reference,max}"
