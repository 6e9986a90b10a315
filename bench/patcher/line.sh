#!/usr/bin/env bash
# The Patcher over a player's line rather than loopback: nginx on 127.0.0.1 behind
# LinkSimulator.cpp, which adds half the round trip to each direction of every connection
# (and a round trip to each connection's setup) and makes all connections share one
# bandwidth cap per direction. Prints:
#   a. a full update of 300 files x 64 KiB of random bytes (50 ms RTT, 100 Mbit/s) by the
#      Patcher, against curl -Z fetching the same 300 packed files 8 at a time;
#   b. the same with 2000 files x 4 KiB at 100 ms RTT;
#   c. a download of one file packed to 256 MiB (50 ms, 100 Mbit/s) that is killed with
#      SIGKILL halfway, then run again: the bytes the second run pulls over the line, as a
#      share of the packed file, and its exit code;
#   d. the two-core floor of run.sh's loopback full update: inflate on one core, MD5 on the
#      other (InflateFloor.cpp), with zlib and, when installed, libdeflate and ISA-L.
# Each time is the best of up to three runs; a run is repeated only when it took under 10 s.
# Bytes are counted by the simulator as they are delivered to the client, so they include
# the HTTP headers and whatever sat in socket buffers when a run was killed.
#
# Usage: bench/patcher/line.sh BUILD_DIR [small]
#   "small" shrinks every set for a quick try. Everything lives in one folder under $TMPDIR
#   (default /tmp) that is removed at the end; each Patcher run gets a new game folder and
#   an empty TMPDIR of its own, except that the second resume run keeps the first one's.
#   A Patcher run that takes longer than PATCHER_LIMIT seconds (default 150) is stopped and
#   reported as such.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../nginx.sh"

build=$(cd "${1:?usage: line.sh BUILD_DIR [small]}" && pwd)
patcher="$build/bin/Patcher"
[ -x "$patcher" ] || { echo "no $patcher: build the Patcher target first" >&2; exit 1; }
files_a=300; kib_a=64; files_b=2000; kib_b=4; mib_c=256
if [ "${2:-}" = small ]; then files_a=30; files_b=100; mib_c=32; fi
limit=${PATCHER_LIMIT:-150}
stopped="stopped after ${limit}s"

work=$(mktemp -d "${TMPDIR:-/tmp}/patcher-line-XXXXXX")
nginx_pid=
link_pid=
run_pid=
cleanup() {
    [ -n "$run_pid" ] && kill -KILL "$run_pid" 2>/dev/null && wait "$run_pid" 2>/dev/null
    [ -n "$link_pid" ] && kill "$link_pid" 2>/dev/null && wait "$link_pid" 2>/dev/null
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen ORBEN_AUTO_ANSWER=ok

cxx=(g++ -O2 -std=c++20 -Wall -Wextra -Werror)
"${cxx[@]}" -o "$work/link_simulator" "$here/LinkSimulator.cpp"
floor_flags=()
[ -f /usr/include/libdeflate.h ] && floor_flags+=(-DWITH_LIBDEFLATE -ldeflate)
[ -f /usr/include/isa-l/igzip_lib.h ] && floor_flags+=(-DWITH_ISAL -lisal)
"${cxx[@]}" -o "$work/inflate_floor" "$here/InflateFloor.cpp" -lz -lcrypto "${floor_flags[@]}"

mkdir -p "$work/www/gm50"
start_nginx "$work" "$work/www"

# start_link RTT_MS MBIT: a new line in front of nginx; sets link_port. stop_link ends it and
# leaves its totals in link_down (bytes to the client) and link_connections, and the CPU
# seconds the relay itself used in link_cpu.
start_link() {
    rm -f "$work/link.stats" "$work/link.out"
    "$work/link_simulator" 0 "$port" "$1" "$2" "$work/link.stats" > "$work/link.out" &
    link_pid=$!
    for _ in $(seq 100); do [ -s "$work/link.out" ] && break; sleep 0.02; done
    link_port=$(head -1 "$work/link.out")
}
stop_link() {
    link_cpu=$(awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' \
        "/proc/$link_pid/stat")
    kill "$link_pid"; wait "$link_pid" || true; link_pid=
    read -r link_down _ link_connections < "$work/link.stats"
}
line_down() { cut -d' ' -f1 "$work/link.stats" 2>/dev/null || echo 0; }

new_game() { # a folder that passes the product check, and an empty TMPDIR beside it
    rm -rf "$1" "$1.tmp"; mkdir -p "$1/bin" "$1.tmp"
    echo data > "$1/bin/Anime_Lux_001.bin"; echo info > "$1/bin/AnimeInfo_Lux_001.bin"
}
publish_list() { # list file -> served list and digest
    cp "$1" "$work/www/gm50/Update.TXT"
    md5sum "$1" | cut -c1-32 > "$work/www/gm50/update_md5.dat"
}
# make_set DIR PREFIX COUNT BYTES LIST: COUNT files of random bytes packed under the served
# gm50/DIR, and their `create` entries in LIST.
make_set() {
    python3 - "$work/www/gm50" "$@" <<'PY'
import hashlib, os, sys, zipfile
root, folder, prefix, count, size, listing = sys.argv[1:]
os.makedirs(os.path.join(root, folder), exist_ok=True)
with open(listing, "wb") as entries:
    for i in range(1, int(count) + 1):
        name = f"{prefix}_{i:04d}.bin"
        digest = hashlib.md5()
        packed = os.path.join(root, folder, name + ".bz2")
        with zipfile.ZipFile(packed, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
            with archive.open(name, "w") as entry:
                left = int(size)
                while left:
                    block = os.urandom(min(left, 1 << 20))
                    digest.update(block)
                    entry.write(block)
                    left -= len(block)
        entries.write(f"create\r\n{{\r\nname:{name}\r\npath:{folder}\r\nsize:{size}\r\n"
                      f"md5:{digest.hexdigest()}\r\n}}\r\n".encode())
PY
}
packed_bytes() { du -cb "$work/www/gm50/$1" | tail -1 | cut -f1; }

# run_patcher GAME: one Patcher run in GAME with GAME.tmp as its TMPDIR, stopped after
# $limit seconds; sets secs and code (the exit code, or $stopped).
run_patcher() {
    local start=${EPOCHREALTIME/,/.} c=0
    (cd "$1" && TMPDIR="$1.tmp/" XDG_CACHE_HOME="$1.tmp" exec "$patcher" "127.0.0.1:$link_port" 80) \
        > "$work/patcher.log" 2>&1 &
    run_pid=$!
    code=
    while kill -0 "$run_pid" 2>/dev/null; do
        if [ $((${EPOCHREALTIME/[.,]/} - ${start/./})) -ge $((limit * 1000000)) ]; then
            kill -KILL "$run_pid"; code=$stopped
            break
        fi
        sleep 0.05
    done
    { wait "$run_pid"; } 2>/dev/null || c=$?
    run_pid=
    [ -n "$code" ] || code=$c
    secs=$(since "$start")
}
# run_curl DIR PREFIX COUNT: curl -Z fetching the packed files 8 at a time; sets secs.
run_curl() {
    local out="$work/curl" start
    rm -rf "$out"; mkdir -p "$out"
    for i in $(seq -f %04g 1 "$3"); do
        printf 'url = "http://127.0.0.1:%s/gm50/%s/%s_%s.bin.bz2"\noutput = "%s/%s_%s.bz2"\n' \
            "$link_port" "$1" "$2" "$i" "$out" "$2" "$i"
    done > "$work/curl.conf"
    start=${EPOCHREALTIME/,/.}
    curl -s --fail -Z --parallel-max 8 -K "$work/curl.conf" > "$work/curl.log" 2>&1 \
        || { cat "$work/curl.log" >&2; exit 1; }
    secs=$(since "$start") code=0
    [ "$(find "$out" -type f | wc -l)" = "$3" ] || { echo "curl missed files" >&2; exit 1; }
}
since() { awk -v s="$1" -v e="${EPOCHREALTIME/,/.}" 'BEGIN { printf "%.2f", e - s }'; }
outcome() { case $code in [0-9]*) echo "exit $code" ;; *) echo "$code" ;; esac; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1e6 }'; }
verified() { # GAME LIST: whether every listed file has its digest
    (cd "$1" && tr -d '\r' < "$2" | awk -F: '/^name:/{n=$2} /^path:/{p=$2} /^md5:/{print $2"  "p"/"n}' \
        | md5sum -c --quiet > /dev/null 2>&1) && echo "verified" || echo "NOT verified"
}

# best_of FUNCTION: runs it up to three times, again only while runs are short and succeed;
# leaves the fastest run's secs, code, link_down and link_connections, and runs.
best_of() {
    local best_secs='' best_code='' best_down='' best_connections=''
    runs=0
    while :; do
        "$1"
        runs=$((runs + 1))
        if [ -z "$best_secs" ] || awk -v a="$secs" -v b="$best_secs" 'BEGIN { exit !(a < b) }'; then
            best_secs=$secs best_code=$code best_down=$link_down best_connections=$link_connections
        fi
        if [ "$runs" -ge 3 ] || { [ "$code" != 0 ] && [ "$code" != 100 ]; } ||
            awk -v a="$secs" 'BEGIN { exit !(a >= 10) }'; then
            break
        fi
    done
    secs=$best_secs code=$best_code link_down=$best_down link_connections=$best_connections
}

# many_files LABEL DIR PREFIX COUNT KIB RTT_MS MBIT LIMIT
many_files() {
    local label=$1 dir=$2 prefix=$3 count=$4 kib=$5 rtt=$6 mbit=$7 ratio_limit=$8
    local list="$work/list-$prefix.txt" game="$work/game-$prefix"
    make_set "$dir" "$prefix" "$count" $((kib * 1024)) "$list"
    publish_list "$list"
    echo "== $label. full update: $count files x $kib KiB of random bytes, $rtt ms RTT," \
        "$mbit Mbit/s; packed $(mb "$(packed_bytes "$dir")")"
    curl_once() { start_link "$rtt" "$mbit"; run_curl "$dir" "$prefix" "$count"; stop_link; }
    patcher_once() { new_game "$game"; start_link "$rtt" "$mbit"; run_patcher "$game"; stop_link; }
    best_of curl_once
    echo "   curl -Z --parallel-max 8: ${secs}s (best of $runs), $(mb "$link_down") down," \
        "$link_connections connections"
    local t_curl=$secs
    best_of patcher_once
    echo "   Patcher: ${secs}s (best of $runs), $(mb "$link_down") down, $link_connections connections," \
        "$(outcome)$([ "$code" = "$stopped" ] || echo ", result $(verified "$game" "$list")")"
    if [ "$code" = "$stopped" ]; then
        # Tell how far it got, and what its pace makes of the whole set.
        local got
        got=$(find "$game/$dir" -name "${prefix}_*.bin" 2>/dev/null | wc -l)
        awk -v a="$t_curl" -v b="$secs" -v d="$got" -v n="$count" -v l="$ratio_limit" 'BEGIN {
            printf "   %d of %d files by then; ratio Patcher / curl: > %.2f, about %s at that pace (limit %s)\n",
                d, n, b / a, d ? sprintf("%.1f", b * n / d / a) : "?", l }'
    else
        awk -v a="$t_curl" -v b="$secs" -v l="$ratio_limit" \
            'BEGIN { printf "   ratio Patcher / curl: %.2f (limit %s)\n", b / a, l }'
    fi
    # What a run costs before and after its downloads: start, lists, one file.
    head -n 7 "$list" > "$work/list-one.txt"
    publish_list "$work/list-one.txt"
    best_of patcher_once
    echo "   Patcher with only the first file listed: ${secs}s (best of $runs), $(outcome)"
    rm -rf "$game" "$game.tmp" "$work/curl" "${work:?}/www/gm50/$dir"
}

many_files a data "Small" "$files_a" "$kib_a" 50 100 1.3
many_files b data "Tiny" "$files_b" "$kib_b" 100 100 1.3

echo "== c. resume: one file packed to $mib_c MiB, killed halfway, 50 ms RTT, 100 Mbit/s"
list="$work/list-big.txt" game="$work/game-big"
make_set big "Big" 1 $((mib_c * 1024 * 1024)) "$list"
publish_list "$list"
packed=$(packed_bytes big)
new_game "$game"
start_link 50 100
(cd "$game" && TMPDIR="$game.tmp/" XDG_CACHE_HOME="$game.tmp" exec "$patcher" "127.0.0.1:$link_port" 80) \
    > "$work/patcher.log" 2>&1 &
run_pid=$!
while kill -0 "$run_pid" 2>/dev/null && [ "$(line_down)" -lt $((packed / 2)) ]; do
    sleep 0.05
done
kill -KILL "$run_pid" 2>/dev/null || true
{ wait "$run_pid"; } 2>/dev/null || true
run_pid=
stop_link
first_down=$link_down
start_link 50 100; run_patcher "$game"; stop_link
echo "   packed $(mb "$packed"); first run killed after $(mb "$first_down") had crossed the line"
echo "   second run: ${secs}s, $(mb "$link_down") down, $(outcome) (exit 100 expected)," \
    "result $(verified "$game" "$list"); the line's relay used ${link_cpu}s of CPU"
awk -v a="$link_down" -v p="$packed" \
    'BEGIN { printf "   second run / packed file: %.1f %% (limit 55 %%)\n", 100 * a / p }'
rm -rf "$game" "$game.tmp" "${work:?}/www/gm50/big"

echo "== d. two-core floor of run.sh's full update (42 x 8 MiB of base64 text): inflate + MD5"
"$work/inflate_floor" $((42 * 8498985))
