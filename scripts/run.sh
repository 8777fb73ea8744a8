#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program (build/bin/jorvel-hub). Arguments go to
# the program. On a machine without a display it runs the program on a virtual one instead, saves
# a picture of its window to build/screenshot.png, and stops it again.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
bash scripts/build.sh

app=build/bin/jorvel-hub
if [[ -z ${JORVEL_RUN_HEADLESS:-} ]]; then
  if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
    exec "$app" "$@"
  fi
  echo "run: no display (DISPLAY and WAYLAND_DISPLAY are unset); starting on a virtual display" \
       "to take a screenshot (build/screenshot.png)"
  export JORVEL_RUN_HEADLESS=1
  # Accessibility bus and GPU buffer sharing do not exist on a virtual X server.
  export NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- bash "$0" "$@"
fi

# Here on the virtual display, inside a private session bus.
shot=build/screenshot.png
"$app" "$@" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

# The window: the program's top-level X window of real size (GTK also makes a 10x10 leader).
window=""
for _ in $(seq 1 100); do
  window=$(xwininfo -root -tree 2>/dev/null |
    awk '/"jorvel-hub" "Jorvel-hub"/ && !found { split($0, a, /\)  */); split(a[2], g, /[x+]/);
         if (g[1] + 0 > 50) { print $1; found = 1 } }' || true)
  [[ -n $window ]] && break
  kill -0 "$pid" 2>/dev/null || { echo "run: the program ended before showing its window" >&2; exit 1; }
  sleep 0.2
done
if [[ -z $window ]]; then
  echo "run: the window did not appear" >&2
  exit 1
fi

# The page is drawn once the lower part of the window (below the menu bar) holds more than a few
# colours.
for _ in $(seq 1 100); do
  import -window "$window" "$shot" 2>/dev/null || true
  colours=$(convert "$shot" -gravity south -crop 100%x80%+0+0 +repage -format %k info: \
    2>/dev/null || echo 0)
  ((colours > 50)) && break
  sleep 0.2
done
sleep 0.5
import -window "$window" "$shot"
echo "run: window $window; screenshot saved to $shot"
