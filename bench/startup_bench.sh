#!/usr/bin/env bash
# Start-up time and peak memory of the program against the floor of any program on this web
# view (bench/blank_webview: a GTK window with a blank WebKitGTK page), measured side by side in
# one run: alternating, several rounds, medians. Time is from the start of the process to the
# page's load-finished; memory is the peak of the summed PSS of the process and its web-view
# processes while it starts and for a moment after the load. Goal: both ratios within 1.2.
#
#   bench/startup_bench.sh [BUILD_DIR] [ROUNDS]      (defaults: build, 7)
#
# JORVEL_BENCH_EXTRA="name=path ..." adds programs to the comparison, e.g. the program built with a
# blank page (-DJORVEL_PAGE=...) to tell the host's own cost from the page's.
#
# It starts its own Xvfb and private session bus (with a panel's StatusNotifierWatcher, as on a
# desktop), so it runs anywhere the end-to-end tests run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-7}
python=/usr/bin/python3

for program in jorvel-hub blank_webview; do
  if [[ ! -x $build/bin/$program ]]; then
    echo "startup_bench: $build/bin/$program not found; build it first" >&2
    exit 2
  fi
done

if [[ -z ${JORVEL_BENCH_SESSION:-} ]]; then
  export JORVEL_BENCH_SESSION=1
  exec dbus-run-session -- bash "$0" "$build" "$rounds"
fi

tmp=$(mktemp -d /tmp/jorvel-bench.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 200); do [[ -s $tmp/display ]] && break; sleep 0.05; done
[[ -s $tmp/display ]] || { echo "startup_bench: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/display")"

: >"$tmp/sni-items"
"$python" "$root/tests/e2e/fake_sni_watcher.py" "$tmp/sni-items" >/dev/null 2>&1 &
pids+=($!)

export NO_AT_BRIDGE=1
"$python" "$here/startup_measure.py" --rounds "$rounds" --work "$tmp" \
  "floor=$build/bin/blank_webview" ${JORVEL_BENCH_EXTRA:-} "app=$build/bin/jorvel-hub"
