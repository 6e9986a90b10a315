#!/usr/bin/env bash
# Delta updates against whole packed files, over a player's line (LinkSimulator.cpp in front
# of nginx, 50 ms RTT, 100 Mbit/s): a game of 12 files x 4 MiB of random bytes in which 10
# files change by about 1 % (scattered rewrites and one insertion that shifts the rest of
# the file). The player's game is the old edition as the Patcher left it on the last patch
# day, a week ago: its update list is kept, its record of read files is too old to be trusted
# (every file is read, as on any start seven days after the last full check). It is brought
# up to date by the Patcher once from a tree published without deltas and once from one
# published with --delta-from the old edition.
# Prints for each the bytes on the line and the time, the ratios, and the speed of the
# Patcher's rebuild (bench_delta_rebuild, the new file flushed and renamed into place as
# the Patcher does) against `zstd -d --patch-from` on the same files.
#
# Usage: bench/patcher/delta.sh BUILD_DIR
#   Everything lives in one folder under $TMPDIR (default /tmp) that is removed at the end.
#   Times are the best of three runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../nginx.sh"

build=$(cd "${1:?usage: delta.sh BUILD_DIR}" && pwd)
patcher="$build/bin/Patcher" publish="$build/bin/publish" rebuild="$build/bin/bench_delta_rebuild"
for program in "$patcher" "$publish" "$rebuild"; do
    [ -x "$program" ] || { echo "no $program: build Patcher, publish and bench_delta_rebuild" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/patcher-delta-XXXXXX")
nginx_pid= link_pid=
cleanup() {
    [ -n "$link_pid" ] && kill "$link_pid" 2>/dev/null && wait "$link_pid" 2>/dev/null
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen ORBEN_AUTO_ANSWER=ok

g++ -O2 -std=c++20 -Wall -Wextra -Werror -o "$work/link_simulator" "$here/LinkSimulator.cpp"

echo "== editions: 12 files x 4 MiB of random bytes, 10 of them about 1 % changed"
python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
rng = random.Random(7)
def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
for edition in ("old", "new"):
    put(f"{work}/{edition}/bin/Anime_Lux_001.bin", b"data\n")
    put(f"{work}/{edition}/bin/AnimeInfo_Lux_001.bin", b"info\n")
for i in range(1, 13):
    old = bytearray(rng.randbytes(4 << 20))
    put(f"{work}/old/data/Pack_{i:02d}.dat", old)
    new = bytearray(old)
    if i <= 10:
        # 20 rewrites of 2 KiB and one insertion of 1 KiB: about 1 % of the file.
        for _ in range(20):
            at = rng.randrange(len(new) - 2048)
            new[at:at + 2048] = rng.randbytes(2048)
        at = rng.randrange(len(new))
        new[at:at] = rng.randbytes(1024)
    put(f"{work}/new/data/Pack_{i:02d}.dat", new)
PY
"$publish" patch "$work/old" "$work/www-old" > /dev/null
"$publish" patch "$work/new" "$work/www-full" > /dev/null
"$publish" patch "$work/new" "$work/www-delta" --delta-from "$work/old" > /dev/null
full_packed=$(du -cb "$work/www-full/gm50/data/"*.bz2 | tail -1 | cut -f1)
delta_bytes=$(du -cb "$work/www-delta/gm50/data/"*.zst | tail -1 | cut -f1)
echo "   packed files $full_packed bytes; $(ls "$work/www-delta/gm50/data/"*.zst | wc -l) deltas, $delta_bytes bytes"

ln -sfn "$work/www-old" "$work/www"
start_nginx "$work" "$work/www"

# The old edition as the Patcher leaves it, without the record that a week makes too old.
cp -r "$work/old" "$work/left"
installed=0
(cd "$work/left" && TMPDIR="$work/" XDG_CACHE_HOME="$work/cache" \
    exec "$patcher" "127.0.0.1:$port" 80) > /dev/null 2>&1 || installed=$?
[ "$installed" = 100 ] || { echo "the old edition did not install (exit $installed)" >&2; exit 1; }
rm -f "$work/left/orben-quick-check" "$work/left/Update_Log.htm"

start_link() {
    rm -f "$work/link.stats" "$work/link.out"
    "$work/link_simulator" 0 "$port" 50 100 "$work/link.stats" > "$work/link.out" &
    link_pid=$!
    for _ in $(seq 100); do [ -s "$work/link.out" ] && break; sleep 0.02; done
    link_port=$(head -1 "$work/link.out")
}
stop_link() {
    kill "$link_pid"; wait "$link_pid" || true; link_pid=
    read -r link_down _ _ < "$work/link.stats"
}
since() { awk -v s="$1" -v e="${EPOCHREALTIME/,/.}" 'BEGIN { printf "%.2f", e - s }'; }

# patch_once TREE [again]: the Patcher on a fresh copy of the player's old game (with "again":
# on the game as the last run left it); sets secs, down and code.
patch_once() {
    ln -sfn "$work/www-$1" "$work/www"
    if [ "${2:-}" != again ]; then
        rm -rf "$work/game" "$work/game.tmp"; cp -r "$work/left" "$work/game"; mkdir -p "$work/game.tmp"
    fi
    start_link
    local start=${EPOCHREALTIME/,/.}
    code=0
    (cd "$work/game" && TMPDIR="$work/game.tmp/" XDG_CACHE_HOME="$work/game.tmp" \
        exec "$patcher" "127.0.0.1:$link_port" 80) > /dev/null 2>&1 || code=$?
    secs=$(since "$start")
    stop_link
    down=$link_down
    diff -r "$work/game/data" "$work/new/data" > /dev/null && result=verified || result="NOT verified"
}
# best_of_3 TREE [again]: the fastest of three runs; sets best_secs, best_down, code, result.
best_of_3() {
    best_secs= best_down=
    for _ in 1 2 3; do
        patch_once "$@"
        if [ -z "$best_secs" ] || awk -v a="$secs" -v b="$best_secs" 'BEGIN { exit !(a < b) }'; then
            best_secs=$secs best_down=$down
        fi
    done
}

best_of_3 full
full_secs=$best_secs full_down=$best_down
echo "   full update: ${full_secs}s, $full_down bytes down, exit $code, $result"
best_of_3 delta
delta_secs=$best_secs delta_down=$best_down
echo "   delta update: ${best_secs}s, $best_down bytes down, exit $code, $result"
# What any run costs on this line with nothing to fetch: start, the lists, the index, the
# digests of 48 MiB, the end.
best_of_3 delta again
echo "   the same Patcher on the game it left up to date: ${best_secs}s, $best_down bytes down"
awk -v d="$delta_down" -v f="$full_down" -v ds="$delta_secs" -v fs="$full_secs" -v us="$best_secs" 'BEGIN {
    printf "   bytes: %.2f %% of the full update (limit 5 %%); time: %.3fx the full update (limit 0.1x),\n",
        100 * d / f, ds / fs
    printf "   %.3fx of it beyond what a run with nothing to fetch costs\n", (ds - us) / (fs - us) }'

echo "== rebuild of the 10 changed files (40 MiB out)"
triples=() zstd_args=()
for i in $(seq -w 1 10); do
    old="$work/old/data/Pack_$i.dat"
    delta=$(ls "$work/www-delta/gm50/data/Pack_$i.dat."*.zst)
    triples+=("$old" "$delta" "$work/new/data/Pack_$i.dat")
done
mkdir -p "$work/scratch"
echo "   Patcher's rebuild (flushed, renamed): $("$rebuild" "$work/scratch" "${triples[@]}")"
zstd_pass() {
    for ((k = 0; k < ${#triples[@]}; k += 3)); do
        zstd -q -f -d --long=27 --patch-from="${triples[k]}" "${triples[k + 1]}" -o "$work/scratch/z"
    done
}
best=
for _ in 1 2 3; do
    start=${EPOCHREALTIME/,/.}; zstd_pass; s=$(since "$start")
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; fi
done
awk -v s="$best" 'BEGIN { printf "   zstd -d --patch-from: %.3f s, %.0f MB/s\n", s, 10 * 4194304 / s / 1e6 }'
