#!/usr/bin/env bash
# Readies devhost's Wine prefix before the tests under Wine: starts one
# wineserver for the whole run, which leaves by itself a minute after its
# last client, and lets Wine start its background services in a first run;
# threads created while those services start can stall for a minute.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/tools/wine-env"
wineserver -p60 </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1
