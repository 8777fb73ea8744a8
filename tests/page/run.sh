#!/usr/bin/env bash
# Page tests: src/index.html in headless Chromium, talking to the real command dispatcher
# (dispatch-stdio) over temporary storage folders. scripts/test.sh builds build/ first;
# DISPATCH_STDIO may name another build of dispatch-stdio.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$repo/tests"

# Install the test packages only when the lock file changed since the last install.
stamp=node_modules/.lock-hash
want="$(sha256sum package-lock.json | cut -d' ' -f1)"
if [[ ! -f $stamp || "$(cat "$stamp")" != "$want" ]]; then
  npm ci --no-audit --no-fund
  echo "$want" >"$stamp"
fi

export DISPATCH_STDIO="${DISPATCH_STDIO:-$repo/build/bin/dispatch-stdio}"
if [[ ! -x $DISPATCH_STDIO ]]; then
  echo "page tests: $DISPATCH_STDIO is missing (build the dispatch-stdio target first)" >&2
  exit 1
fi
if [[ ! -x /usr/bin/chromium ]]; then
  echo "page tests: /usr/bin/chromium is missing (scripts/install-deps.sh test installs it)" >&2
  exit 1
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
node --test --test-reporter=spec --test-concurrency="${PAGE_TEST_CONCURRENCY:-4}" --test-timeout=600000 page/ 2>&1 | tee "$log" || status=$?
# A run in which no test ran is a failure too.
passed="$(sed -n 's/^ℹ pass \([0-9]*\)$/\1/p' "$log" | tail -n1)"
if [[ $status -eq 0 && ${passed:-0} -eq 0 ]]; then
  echo "page tests: no test ran" >&2
  exit 1
fi
exit "$status"
