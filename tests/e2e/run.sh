#!/usr/bin/env bash
# End-to-end tests of the real program. Starts everything the program needs and a desktop would
# give it: a private D-Bus session, Xvfb, a window manager (openbox), a notification server and a
# StatusNotifierWatcher standing in for the panel; then runs every tests/e2e/*_test.* file.
#
#   tests/e2e/run.sh [BUILD_DIR]      (default: build; also JORVEL_BUILD_DIR)
#
# A test file gets in its environment: JORVEL_BIN (the program), JORVEL_BUILD_DIR, E2E_TMP (a
# folder of its own), E2E_SNI_RECORD (the watcher's record: "<pid> <bus name> <path>" per
# registered tray icon), E2E_NOTIFY_LOG (the notification server's log, when it runs), DISPLAY and
# DBUS_SESSION_BUS_ADDRESS. It prints "PASS <name>" or "FAIL <name>" per case and exits non-zero
# when a case failed ("SKIP <name>" for a case it could not run); a file that prints none of these
# counts as one case by its exit status.
# E2E_FILES (file names separated by spaces) runs only those files.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-${JORVEL_BUILD_DIR:-$root/build}}" 2>/dev/null && pwd) || {
  echo "e2e: build folder ${1:-${JORVEL_BUILD_DIR:-$root/build}} not found" >&2
  exit 2
}
python=/usr/bin/python3  # Debian's, which has python3-gi

if [[ ! -x $build/bin/jorvel-hub ]]; then
  echo "e2e: $build/bin/jorvel-hub not found; build it first" >&2
  exit 2
fi

# Everything below runs inside a private session bus, which dbus-run-session ends with us.
if [[ -z ${JORVEL_E2E_SESSION:-} ]]; then
  export JORVEL_E2E_SESSION=1
  exec dbus-run-session -- bash "$0" "$build"
fi

tmp=$(mktemp -d /tmp/jorvel-e2e.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND until it succeeds.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then
      echo "e2e: timed out waiting for $what" >&2
      exit 1
    fi
    sleep 0.05
  done
}

# Xvfb picks a free display and writes its number to the given descriptor.
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 20 "Xvfb" test -s "$tmp/display"
export DISPLAY=":$(head -n1 "$tmp/display")"

openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
pids+=($!)
# openbox announces itself on the root window once it manages windows.
wait_for 20 "openbox" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

export E2E_NOTIFY_LOG=""
if [[ -x $build/bin/fake-notification-server ]]; then
  export E2E_NOTIFY_LOG="$tmp/notifications.log"
  "$build/bin/fake-notification-server" --log "$E2E_NOTIFY_LOG" >"$tmp/notify.out" 2>&1 &
  pids+=($!)
  wait_for 20 "the notification server" grep -q ready "$tmp/notify.out"
fi

export E2E_SNI_RECORD="$tmp/sni-items"
: >"$E2E_SNI_RECORD"
"$python" "$here/fake_sni_watcher.py" "$E2E_SNI_RECORD" >"$tmp/watcher.log" 2>&1 &
pids+=($!)
wait_for 20 "the StatusNotifierWatcher" sh -c 'gdbus call --session --dest org.freedesktop.DBus \
  --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner \
  org.kde.StatusNotifierWatcher | grep -q true'

export NO_AT_BRIDGE=1
export JORVEL_BIN="$build/bin/jorvel-hub" JORVEL_BUILD_DIR="$build"

# The WebDriver tests (*_test.mjs) need the test packages, installed like the page tests do it:
# only when the lock file changed. They build the program for automation themselves, in
# $build/e2e-automation, so that $JORVEL_BIN stays the shipped build, which refuses automation.
if compgen -G "$here/*_test.mjs" >/dev/null; then
  lock_hash=$(sha256sum "$root/tests/package-lock.json" | cut -d' ' -f1)
  if [[ "$(cat "$root/tests/node_modules/.lock-hash" 2>/dev/null)" != "$lock_hash" ]]; then
    (cd "$root/tests" && npm ci --no-audit --no-fund >"$tmp/npm.log" 2>&1) || {
      cat "$tmp/npm.log" >&2
      exit 1
    }
    echo "$lock_hash" >"$root/tests/node_modules/.lock-hash"
  fi
fi

passed=0
failed=0
skipped=0
shopt -s nullglob
for test_file in "$here"/*_test.*; do
  name=$(basename "$test_file")
  if [[ -n ${E2E_FILES:-} && " $E2E_FILES " != *" $name "* ]]; then
    continue
  fi
  case "$test_file" in
    *.py) runner=("$python") ;;
    *.sh) runner=(bash) ;;
    *.js | *.mjs) runner=(node) ;;
    *) echo "e2e: no runner for $name" >&2; failed=$((failed + 1)); continue ;;
  esac
  echo "---- $name"
  export E2E_TMP="$tmp/${name%%.*}"
  mkdir -p "$E2E_TMP"
  "${runner[@]}" "$test_file" 2>&1 | tee "$tmp/output"
  status=${PIPESTATUS[0]}
  file_passed=$(grep -c '^PASS ' "$tmp/output")
  file_failed=$(grep -c '^FAIL ' "$tmp/output")
  skipped=$((skipped + $(grep -c '^SKIP ' "$tmp/output")))
  if ((file_passed + file_failed == 0)); then
    if ((status == 0)); then file_passed=1; else file_failed=1; fi
  elif ((status != 0 && file_failed == 0)); then
    echo "FAIL $name (exited with status $status)"
    file_failed=1
  fi
  passed=$((passed + file_passed))
  failed=$((failed + file_failed))
done

((skipped == 0)) || echo "$skipped skipped"
echo "$passed passed, $failed failed"
((failed == 0 && passed > 0))
