#!/usr/bin/env bash
# The real ORBEN_Launcher idle in the tray: the headless demo plays the whole story with the
# release build, then the launcher's process group (its news browser's helper processes
# included) is watched. Prints CPU as a share of one core, and resident memory.
# Usage: bench/login/tray_idle.sh [seconds, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
ORBEN_DEMO_HEADLESS=1 ORBEN_DEMO_IDLE_SECONDS=${1:-60} ORBEN_DEMO_OUT=$out \
    "$root/scripts/demo" | sed -n '/idle in the tray/,/resident memory/p'
