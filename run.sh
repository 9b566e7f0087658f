#!/usr/bin/env bash
# Sets up, builds (Release) and runs Strandview on FILE, or on a sample stream it makes.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
sv_install_packages "${SV_BUILD_PACKAGES[@]}" ffmpeg

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSV_BUILD_TESTS=OFF -DSV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"

file=${1:-}
if [ -z "$file" ]; then
  file=$build/sample.m2v
  [ -s "$file" ] || ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25:duration=10 \
    -c:v mpeg2video -b:v 6000k -bf 2 -g 12 "$file"
fi

if [ -x "$build/src/app/strandview" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec "$build/src/app/strandview" "$file"
fi
[ -x "$build/src/app/strandview" ] && echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): printing the packet list instead." >&2
exec "$build/src/cli/strandview-cli" packets "$file"
