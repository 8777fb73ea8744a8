# shellcheck shell=bash
# The desktop session a benchmark runs the program in, sourced by the bench scripts: a private
# session bus, a virtual display, optionally a window manager, and a panel's
# StatusNotifierWatcher, as the end-to-end tests give the program. Needs `here` and `root` set.

# Runs the calling script again, with the same arguments, inside a private session bus (once).
bench_private_bus() {
  if [[ -z ${JORVEL_BENCH_SESSION:-} ]]; then
    export JORVEL_BENCH_SESSION=1
    exec dbus-run-session -- bash "$0" "$@"
  fi
}

# bench_session_start NAME [window-manager]: starts the display (exporting DISPLAY), openbox when
# asked, and the watcher; `bench_tmp` is a scratch folder. All of it ends when the script does.
bench_session_start() {
  local name=$1 with_wm=${2:-}
  bench_tmp=$(mktemp -d "/tmp/jorvel-$name.XXXXXX")
  bench_pids=()
  trap bench_session_stop EXIT
  trap 'exit 130' INT TERM

  exec 3>"$bench_tmp/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  bench_pids+=($!)
  exec 3>&-
  for _ in $(seq 400); do [[ -s $bench_tmp/display ]] && break; sleep 0.05; done
  [[ -s $bench_tmp/display ]] || { echo "$name: Xvfb did not start" >&2; exit 1; }
  DISPLAY=":$(head -n1 "$bench_tmp/display")"
  export DISPLAY

  if [[ $with_wm == window-manager ]]; then
    # So that the window is shown and managed as on a desktop.
    openbox --sm-disable >/dev/null 2>&1 &
    bench_pids+=($!)
    for _ in $(seq 400); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
      sleep 0.05
    done
  fi

  : >"$bench_tmp/sni-items"
  /usr/bin/python3 "${root:?}/tests/e2e/fake_sni_watcher.py" "$bench_tmp/sni-items" \
    >/dev/null 2>&1 &
  bench_pids+=($!)
  export NO_AT_BRIDGE=1
}

bench_session_stop() {
  local pid
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${bench_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$bench_tmp"
}
