#!/usr/bin/env bash
# Started by WebKitWebDriver in place of the program: runs the program with the arguments the
# driver gives, and records for the test its process id and, once it ends, its exit status.
# The driver passes on its own environment, which names the program and the two record files.
set -u
"$JORVEL_E2E_APP" "$@" 2>>"$JORVEL_E2E_STDERR" &
child=$!
echo "$child" >"$JORVEL_E2E_PID_FILE"
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
wait "$child"
status=$?
# A trapped signal ends the wait before the program has ended.
while kill -0 "$child" 2>/dev/null; do
  wait "$child"
  status=$?
done
echo "$status" >"$JORVEL_E2E_STATUS_FILE"
exit "$status"
