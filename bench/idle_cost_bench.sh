#!/usr/bin/env bash
# What the program costs as the storage folder grows, measured on the real program in one run:
#  1. idle cost (idle_cost_measure.py): the shipped build on folders of 0, 1,000, 5,000 and 20,000
#     tasks with its window showing and nothing changing: CPU of the program and its web
#     processes over 30 s, and the PSS of each process, with ratios to the 0-task run.
#     Goals at 5,000 tasks: CPU <= 1 % of one core, web-process PSS <= 2x the 0-task run.
#  2. redraw time (redraw_bench.mjs): the automation build, driven through WebKitWebDriver, on a
#     folder of 5,000 tasks: how long a tick, a colour click, a tab choice, a card expansion and a
#     poll that finds a change block the window. Goal: <= 100 ms each.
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

if [[ -z ${JORVEL_BENCH_SESSION:-} ]]; then
  export JORVEL_BENCH_SESSION=1
  exec dbus-run-session -- bash "$0" "$build"
fi

tmp=$(mktemp -d /tmp/jorvel-idle-bench.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 400); do [[ -s $tmp/display ]] && break; sleep 0.05; done
[[ -s $tmp/display ]] || { echo "idle_cost_bench: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/display")"

# A window manager, so that the window is shown and managed as on a desktop.
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 400); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done

: >"$tmp/sni-items"
"$python" "$root/tests/e2e/fake_sni_watcher.py" "$tmp/sni-items" >/dev/null 2>&1 &
pids+=($!)

export NO_AT_BRIDGE=1
status=0
if [[ " $parts " == *" idle "* ]]; then
  "$python" "$here/idle_cost_measure.py" --binary "$build/bin/jorvel-hub" --work "$tmp/idle" \
    --sizes "${BENCH_SIZES:-0,1000,5000,20000}" --seconds "${BENCH_SECONDS:-30}" || status=1
fi
if [[ " $parts " == *" redraw "* ]]; then
  echo
  JORVEL_BUILD_DIR="$build" E2E_TMP="$tmp/redraw" node "$here/redraw_bench.mjs" || status=1
fi
exit "$status"
