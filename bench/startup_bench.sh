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

# shellcheck source=bench/bench_session.sh
source "$here/bench_session.sh"
bench_private_bus "$build" "$rounds"
bench_session_start startup_bench
"$python" "$here/startup_measure.py" --rounds "$rounds" --work "$bench_tmp" \
  "floor=$build/bin/blank_webview" ${JORVEL_BENCH_EXTRA:-} "app=$build/bin/jorvel-hub"
