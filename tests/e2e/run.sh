#!/usr/bin/env bash
# Runs the end-to-end tests against a test build of the executable:
# Xvfb + openbox, WebKitWebDriver, then `node --test`. Every process started
# here is stopped on exit, whatever happens.
#   MABRINT_BIN   the executable (default: build/src/shell/mabrint)
#   extra arguments are passed to `node --test` (e.g. --test-name-pattern=...);
#   spec files among them (specs/<name>.test.js) run alone, otherwise every spec runs
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=${MABRINT_BIN:-$root/build/src/shell/mabrint}
case $bin in /*) ;; *) bin=$PWD/$bin ;; esac

fail() { echo "e2e: $*" >&2; exit 1; }
[[ -x $bin ]] || fail "no executable at $bin (build with -DMABRINT_TEST_BUILD=ON and set MABRINT_BIN)"
for tool in Xvfb openbox WebKitWebDriver xprop wmctrl setsid node curl; do
  command -v "$tool" >/dev/null || fail "$tool is missing (run the set-up script)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/mabrint-e2e.XXXXXX")
pids=()
. "$here/harness.sh"
cleanup() {
  local status=$?
  # The program the driver started and its web processes go with the driver.
  stop_groups
  if [[ $status -ne 0 && -d $work/logs ]]; then
    for f in "$work"/logs/*; do echo "--- $(basename "$f")"; tail -n 40 "$f"; done >&2
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/logs" "$work"/{data,config,cache,state,runtime}
chmod 700 "$work/runtime"
# The program and its web processes keep everything of the user inside $work.
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work/runtime
export NO_AT_BRIDGE=1

start_display "$work" "$work/logs"

port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
setsid WebKitWebDriver --host=127.0.0.1 --port="$port" >"$work/logs/webdriver.log" 2>&1 &
driver_pid=$!
pids+=("$driver_pid")
wait_until "WebKitWebDriver" 20 curl -sf "http://127.0.0.1:$port/status"

if [[ ! -d $here/node_modules/webdriverio ]]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi

# The driver starts every program of the run: tests find theirs among its children.
export MABRINT_BIN=$bin MABRINT_DRIVER_PORT=$port MABRINT_DRIVER_PID=$driver_pid
cd "$here"
specs=(specs/*.test.js)
for arg in "$@"; do [[ $arg == specs/*.test.js ]] && specs=() && break; done
node --test --test-concurrency=1 --test-timeout=300000 "$@" "${specs[@]}"
