#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the normal build with warnings as errors,
# the Debian package made of that build and checked as a distribution checks one, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer (except the host matrix: sixteen desktop
# sessions a second time would double its minutes for code the gui tests already run under the
# sanitizers), then each fuzz target for a bounded time. TOBREL_STAGES picks stages (default
# "build package asan fuzz").
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh test

stages=${TOBREL_STAGES:-build package asan fuzz}
jobs=$(nproc)
fuzz_seconds=${TOBREL_FUZZ_SECONDS:-20}

has_stage() { [[ " $stages " == *" $1 "* ]]; }

if has_stage build; then
  echo "== build and test"
  # Line tables are all a failure's backtrace needs; full debug information at -O2 makes the
  # build a third slower.
  cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOBREL_WERROR=ON \
    -DTOBREL_ASSERTIONS=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
  cmake --build build/test -j "$jobs"
  cmake --build build/test --target format-check
  ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 300
fi

if has_stage package; then
  echo "== Debian package"
  # The build stage's program when it ran (the hardening of a package build), else a build of
  # its own.
  if has_stage build; then deb=$(scripts/package.sh build/test); else deb=$(scripts/package.sh); fi
  echo "-- lintian $deb"
  lintian --fail-on error,warning "$deb"
  unpacked=$(mktemp -d)
  trap 'rm -rf "$unpacked"' EXIT
  dpkg-deb -x "$deb" "$unpacked"
  # Debian's own programs have no control-flow mark either (glibc's start files carry none), so
  # it is not asked for; a stack-clash check it cannot see counts as unknown, not failed.
  hardening-check --nocfprotection "$unpacked/usr/bin/tobrel"
  appstreamcli validate --no-net "$unpacked/usr/share/metainfo/org.tobrel.Tobrel.metainfo.xml"
  appstreamcli validate-tree --no-net "$unpacked/usr"
  desktop-file-validate "$unpacked/usr/share/applications/tobrel.desktop"
fi

if has_stage asan; then
  echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOBREL_WERROR=ON \
    -DTOBREL_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
  cmake --build build/asan -j "$jobs"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    ctest --test-dir build/asan --output-on-failure -j "$((jobs * 2))" --timeout 600 -LE hosts
fi

if has_stage fuzz; then
  echo "== fuzzing, ${fuzz_seconds}s a target"
  CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOBREL_FUZZ=ON -DTOBREL_BUILD_APP=OFF -DTOBREL_BUILD_TESTS=OFF >/dev/null
  cmake --build build/fuzz -j "$jobs"
  # One target per core at a time: each is single-threaded, and its time is its own.
  fuzz_one() {
    local target=$1 name corpus
    name=$(basename "$target")
    corpus=build/fuzz/corpus/$name
    mkdir -p "$corpus"
    cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
    "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus" \
      >"build/fuzz/$name.log" 2>&1
  }
  targets=()
  for target in build/fuzz/fuzz/fuzz_*; do [ -x "$target" ] && targets+=("$target"); done
  failed=()
  for ((i = 0; i < ${#targets[@]}; i += jobs)); do
    pids=()
    for target in "${targets[@]:i:jobs}"; do fuzz_one "$target" & pids+=($!); done
    for index in "${!pids[@]}"; do
      wait "${pids[$index]}" || failed+=("$(basename "${targets[i + index]}")")
    done
  done
  for target in "${targets[@]}"; do
    name=$(basename "$target")
    echo "-- $name"
    grep -E '^(stat::number_of_executed_units|==|SUMMARY|INFO: seed corpus)' \
      "build/fuzz/$name.log" || true
  done
  if [ ${#failed[@]} -gt 0 ]; then echo "failed: ${failed[*]}"; exit 1; fi
fi
echo "== all stages passed: $stages"
