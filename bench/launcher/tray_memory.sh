#!/usr/bin/env bash
# Resident memory of the real launcher in the tray while the game runs: the headless demo
# plays the whole story with the release build (ORBEN_DEMO_BIN, default build/bin), the
# launcher hides in the tray and lets its news browser go; then the launcher's process group,
# the game's processes left out, is summed. The limit is 60 MB.
# Usage: bench/launcher/tray_memory.sh [seconds in the tray before measuring, default 10]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
ORBEN_DEMO_HEADLESS=1 ORBEN_DEMO_IDLE_SECONDS=${1:-10} ORBEN_DEMO_OUT=$out \
    ORBEN_DEMO_BIN=${ORBEN_DEMO_BIN:-$root/build/bin} "$root/scripts/demo" |
    sed -n 's/.*its process group without the game \([0-9]*\) KiB.*/launcher process group in the tray, game left out: \1 KiB (limit 61440 KiB)/p'
