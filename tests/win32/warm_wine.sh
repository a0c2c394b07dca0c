#!/usr/bin/env bash
# Readies devhost's Wine prefix before the tests under Wine, and lets Wine
# start its background services in one first run: threads created while
# those services start can stall for a minute.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/tools/wine-env"
wine cmd /c exit </dev/null >/dev/null 2>&1
