#!/usr/bin/env bash
# Measures Tobrel on demand; not part of the test suite. Builds it with the benchmarks in
# build/bench, installs it there as a package would lay it out, and runs the benchmark in a
# throw-away session (own bus, display and XDG folders; servers on 127.0.0.1 only): the cost of
# a refresh cycle beside the floor (a constant and a changing number, back to back and 15 s
# apart, a held cycle, a 900 KB answer) and where Tobrel's share goes by thread, memory beside a
# minimal Qt tray program, start-up beside a minimal QtDBus item, one menu read, wake-ups.
# Prints Markdown tables; options go to the benchmark (--help). Takes about 15 minutes, most of
# it the 15-s-apart cycles (--idle-periods). Needs root for the stand-in ping's mount namespace.
# TOBREL_BENCH_JOBS limits the build's parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh test
# Optimised as the package is built, with symbols for profiling.
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g \
  -DTOBREL_BENCH=ON >/dev/null
cmake --build build/bench -j "${TOBREL_BENCH_JOBS:-$(nproc)}" --target tobrel tobrel_docs \
  tobrel_cycle_bench tobrel_floor_cycle tobrel_stand_in_ping tobrel_minimal_item tobrel_minimal_tray
cmake --install build/bench --prefix build/bench/install >/dev/null

# The display stays up between the programs started, as a desktop's does.
TOBREL_X_NORESET=1 exec tests/support/run-in-session.sh build/bench/bench/tobrel_cycle_bench \
  --program build/bench/install/bin/tobrel \
  --floor build/bench/bench/tobrel_floor_cycle \
  --script bench/status_line.sh \
  --stand-in-ping build/bench/bench/tobrel_stand_in_ping \
  --minimal-item build/bench/bench/tobrel_minimal_item \
  --minimal-tray build/bench/bench/tobrel_minimal_tray "$@"
