#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, and only those that
# are missing, so a second run costs a few dpkg queries. Usage: install-deps.sh [build|run|test]...
set -euo pipefail

build_pkgs=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libicu-dev libbrotli-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libdbusmenu-glib-dev libx11-dev)
# Fonts for the Japanese interface; Xvfb and friends for running without a display.
run_pkgs=(fonts-noto-cjk fonts-noto-color-emoji xvfb xauth dbus dbus-x11 x11-utils imagemagick)
test_pkgs=(chromium nodejs webkit2gtk-driver xdotool openbox python3
  python3-gi gir1.2-glib-2.0 gir1.2-gtk-3.0 libglib2.0-bin clang-format clang-tidy)

want=()
for group in "${@:-build}"; do
  case "$group" in
    build) want+=("${build_pkgs[@]}") ;;
    run) want+=("${build_pkgs[@]}" "${run_pkgs[@]}") ;;
    test) want+=("${build_pkgs[@]}" "${run_pkgs[@]}" "${test_pkgs[@]}") ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
# npm ships inside nodejs on some machines and as its own package on plain Debian 12.
if [[ " ${want[*]} " == *" nodejs "* ]] && ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  echo "install-deps: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# The task store tests run once more under a Turkish locale; generate it when it is missing.
if [[ " ${*:-build} " == *" test "* ]] && ! locale -a 2>/dev/null | grep -qix 'tr_TR.utf8'; then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  if ! command -v localedef >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq locales
  fi
  echo "install-deps: generating the locale tr_TR.UTF-8"
  $sudo localedef -i tr_TR -f UTF-8 tr_TR.UTF-8
fi
