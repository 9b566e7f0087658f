#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
sv_install_packages "${SV_BUILD_PACKAGES[@]}" "${SV_TEST_PACKAGES[@]}"
sv_install_packages "$(sv_clang_runtime_package)"

build=build/asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSV_SANITIZE=ON -DSV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"

# A short libFuzzer run of each fuzz target over the heads of the test
# streams: it keeps the targets building and catches the easy crashes.
fuzz=build/fuzz
cmake -S . -B "$fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSV_BUILD_FUZZ=ON -DSV_BUILD_APP=OFF -DSV_BUILD_TESTS=OFF -DSV_BUILD_BENCH=OFF >/dev/null
cmake --build "$fuzz"
seeds=$fuzz/seeds
rm -rf "$seeds" "$seeds-container"
mkdir -p "$seeds"
for f in "$build"/testdata/*.m2v; do head -c 16384 "$f" > "$seeds/$(basename "$f")"; done
# The containers' heads too, for the targets that open containers.
mkdir -p "$seeds-container"
for f in "$build"/testdata/*.ts "$build"/testdata/*.m2ts "$build"/testdata/*.vob "$build"/testdata/*.mpg; do
  head -c 16384 "$f" > "$seeds-container/$(basename "$f")"
done
for target in "$fuzz"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  echo "fuzz: $name"
  # Each target grows its own corpus: inputs one target finds are shaped
  # for it and would only slow another's first pass.
  corpus=$fuzz/corpus-$name
  mkdir -p "$corpus"
  cp "$seeds"/* "$corpus"/
  case $name in fuzz_container | fuzz_document) cp "$seeds-container"/* "$corpus"/ ;; esac
  "$target" -seed=1 -max_total_time=20 -max_len=32768 -rss_limit_mb=4096 "$corpus" 2>"$fuzz/$name.log" ||
    { tail -40 "$fuzz/$name.log"; exit 1; }
done

# ThreadSanitizer over the tests that run the transrater on worker threads.
tsan=build/tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSV_TSAN=ON -DSV_BUILD_APP=OFF -DSV_BUILD_BENCH=OFF >/dev/null
cmake --build "$tsan" --target test_transrate test_platform
bash tests/data/make_streams.sh "$PWD/$tsan/testdata"
TSAN_OPTIONS=halt_on_error=1 "$tsan/tests/test_transrate" --gtest_filter='Transrate.Threads*'
TSAN_OPTIONS=halt_on_error=1 "$tsan/tests/test_platform" --gtest_filter='WorkPool.*'

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j2 --timeout 900
