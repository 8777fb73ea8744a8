#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests (plain, then under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded ones under ThreadSanitizer),
# the page tests in Chromium and the end-to-end tests of the real program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-deps.sh test

stage() { printf '\n==== %s ====\n' "$*"; }

stage "build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJORVEL_WERROR=ON >/dev/null
cmake --build build

stage "unit tests"
ctest --test-dir build --output-on-failure -j "$jobs" --no-tests=error

# clang-tidy (.clang-tidy) on the host's C++ files that the last commit changed; a finding fails
# the run. All of them would take longer than the rest of this script.
stage "clang-tidy"
mapfile -t tidy_files < <(git diff --name-only --diff-filter=AM HEAD~1 -- 'host/*.cpp' 2>/dev/null || true)
if ((${#tidy_files[@]})); then
  run-clang-tidy -p build -quiet -j "$jobs" "${tidy_files[@]}"
else
  echo "no changed host sources"
fi

stage "unit tests, address and undefined-behaviour sanitizers"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJORVEL_SANITIZE=address,undefined \
  -DJORVEL_BUILD_APP=OFF -DJORVEL_BUILD_BENCH=OFF -DJORVEL_WERROR=ON >/dev/null
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -j "$jobs" --no-tests=error

# The tests that link GTK or GLib, under the same sanitizers (only they are built).
stage "GTK unit tests, address and undefined-behaviour sanitizers"
cmake -S . -B build-asan-gtk -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJORVEL_SANITIZE=address,undefined \
  -DJORVEL_BUILD_BENCH=OFF -DJORVEL_WERROR=ON >/dev/null
cmake --build build-asan-gtk --target jorvel_gtk_tests
ctest --test-dir build-asan-gtk --output-on-failure -j "$jobs" -L gtk --no-tests=error

stage "threaded tests, thread sanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJORVEL_SANITIZE=thread \
  -DJORVEL_BUILD_APP=OFF -DJORVEL_BUILD_BENCH=OFF -DJORVEL_WERROR=ON >/dev/null
cmake --build build-tsan
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads --no-tests=error

stage "page tests"
bash tests/page/run.sh

# Last, so that its closing "N passed, N failed" line ends the run.
stage "end-to-end tests"
bash tests/e2e/run.sh build
