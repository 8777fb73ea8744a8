#!/usr/bin/env bash
# What the program costs as the storage folder grows, measured on the real program in one run:
#  1. idle cost (idle_cost_measure.py): the shipped build on folders of 0, 1,000, 5,000 and 20,000
#     tasks with its window showing and nothing changing: CPU of the program and its web
#     processes over 30 s, and the PSS of each process, with ratios to the 0-task run.
#     Goals at 5,000 tasks: CPU <= 1 % of one core, web-process PSS <= 2x the 0-task run.
#  2. redraw time (redraw_bench.mjs): the automation build, driven through WebKitWebDriver, on a
#     folder of 5,000 tasks: how long a tick, a colour click, a tab choice, a card expansion, a card
#     item switch and a poll that finds a change block the window, at the top and scrolled to the
#     end; and the web process's memory after that scroll and a minute of rest against an empty
#     folder. Goals: <= 100 ms each, memory <= 2x.
#
#   bench/idle_cost_bench.sh [BUILD_DIR]      (default: build; takes about five minutes)
#
# BENCH_SIZES (e.g. 0,5000), BENCH_SECONDS (measuring window, default 30), BENCH_REDRAW_SIZE
# (default 5000) and BENCH_PARTS (idle, redraw or both, the default) adjust a run.
# JORVEL_AUTOMATION_BIN names an automation build to use instead of building
# BUILD_DIR/e2e-automation (as the end-to-end tests do).
#
# Like the end-to-end tests it starts its own Xvfb, window manager and private session bus with a
# panel's StatusNotifierWatcher; it is a benchmark, run by hand, never by CI.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
python=/usr/bin/python3
parts=${BENCH_PARTS:-idle redraw}

if [[ ! -x $build/bin/jorvel-hub ]]; then
  echo "idle_cost_bench: $build/bin/jorvel-hub not found; build it first" >&2
  exit 2
fi

# shellcheck source=bench/bench_session.sh
source "$here/bench_session.sh"
bench_private_bus "$build"
bench_session_start idle_cost_bench window-manager

status=0
if [[ " $parts " == *" idle "* ]]; then
  "$python" "$here/idle_cost_measure.py" --binary "$build/bin/jorvel-hub" \
    --work "$bench_tmp/idle" --sizes "${BENCH_SIZES:-0,1000,5000,20000}" \
    --seconds "${BENCH_SECONDS:-30}" || status=1
fi
if [[ " $parts " == *" redraw "* ]]; then
  echo
  JORVEL_BUILD_DIR="$build" E2E_TMP="$bench_tmp/redraw" node "$here/redraw_bench.mjs" || status=1
fi
exit "$status"
