#!/usr/bin/env bash
# The real ORBEN_Launcher from its start to the game client, the way a player goes: the demo,
# driven under Xvfb, against a real nginx, billing-server, Patcher and publish. The client's
# command line is checked argument by argument.
# Usage: whole_story_test.sh <folder with the built programs>
set -euo pipefail
bin=$1
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/orben-whole-story.XXXXXX")
trap 'rm -rf "$out"' EXIT

if ! ORBEN_DEMO_HEADLESS=1 ORBEN_DEMO_BIN="$bin" ORBEN_DEMO_OUT="$out" \
    "$root/scripts/demo" > "$out/demo.log" 2>&1; then
    cat "$out/demo.log"
    echo "whole story: the demo failed" >&2
    exit 1
fi
[ -f "$out/client-args.txt" ] || { cat "$out/demo.log"; echo "whole story: no client" >&2; exit 1; }

# The two data files of Bin/anime*.bin come in the file system's listing order.
mapfile -t got < "$out/client-args.txt"
anime=$(printf '%s\n' "${got[2]:-}" "${got[3]:-}" | sort | tr '\n' ' ')
expected_anime="animebin_lux:1 animeinfobin_lux:1 "
# The billing number 4242 plus 0x80000000, in base 32.
expected=(-demo region:1 - - graphicbin_lux:1 animebin_exp:2 coordinatebin:1 gameid:Hero
    glt:demo-token-0001 rbs_no:200044i)
status=0
if [ "${#got[@]}" -ne "${#expected[@]}" ]; then
    echo "whole story: ${#got[@]} client arguments, expected ${#expected[@]}" >&2
    status=1
fi
for i in "${!expected[@]}"; do
    [ "${expected[$i]}" = - ] && continue
    if [ "${got[$i]:-}" != "${expected[$i]}" ]; then
        echo "whole story: argument $i is '${got[$i]:-}', expected '${expected[$i]}'" >&2
        status=1
    fi
done
if [ "$anime" != "$expected_anime" ]; then
    echo "whole story: the anime data words are '$anime', expected '$expected_anime'" >&2
    status=1
fi
for step in choose-game choose-region login agreement-page-1 agreement-page-2 game-ids galaxy \
    client-started; do
    if ! compgen -G "$out/[0-9][0-9]-$step.png" > /dev/null; then
        echo "whole story: no screenshot of the step $step" >&2
        status=1
    fi
done
[ "$status" -eq 0 ] || cat "$out/demo.log" "$out/client-args.txt"
exit "$status"
