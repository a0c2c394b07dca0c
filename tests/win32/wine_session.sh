#!/usr/bin/env bash
# start: readies devhost's Wine prefix and keeps one wineserver up for the
# test run, so each run of devhost skips Wine's start-up; it leaves by itself
# a minute after its last client. One first run lets Wine start its
# background services: threads created while they start can stall for a
# minute. stop: ends the server, and waits until it has gone.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/tools/wine-env"
case "${1:-}" in
  start)
    wineserver -p60 </dev/null >/dev/null 2>&1 || true
    wine cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  stop) wineserver -k || true; wineserver -w || true ;;
  *) echo "usage: wine_session.sh start|stop" >&2; exit 2 ;;
esac
