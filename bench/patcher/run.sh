#!/usr/bin/env bash
# Times whole Patcher runs against the standard tools doing the same work:
#   1. a 1 GiB, 2000-file game folder that is already up to date, read whole (--verify),
#      against md5sum over it;
#   2. a full update of 256 MiB of packed content from nginx on loopback, against
#      curl + unzip + md5sum per file;
# and reports each run's peak memory (/usr/bin/time -v); and
#   3. an up-to-date game of 2000 files / 2 GiB started twice: the Patcher's CPU time (user +
#      system of the child, from wait4's rusage) at the first start, which reads every file,
#      against the second, which finds them in its record (QUICK_FILES and QUICK_MIB set the
#      size; default 2000 and 2048).
# Everything lives in one folder under $TMPDIR (default /tmp) that is removed at the end.
#
# Usage: bench/patcher/run.sh BUILD_DIR [small|large] [up|full|quick|both|all]
#   "small" shrinks every set for a quick try; the last word picks the parts: one of them,
#   "both" (1 and 2) or "all" (the default).
set -euo pipefail
. "$(dirname "$0")/../nginx.sh"

build=$(cd "${1:?usage: run.sh BUILD_DIR [small]}" && pwd)
patcher="$build/bin/Patcher"
[ -x "$patcher" ] || { echo "no $patcher: build the Patcher target first" >&2; exit 1; }
files_up=2000; size_up_kib=512        # 2000 x 512 KiB = 1 GiB
files_full=42; size_full_mib=8        # base64 text: 42 x 8 MiB packs to about 256 MiB
files_quick=${QUICK_FILES:-2000}; quick_mib=${QUICK_MIB:-2048}
if [ "${2:-}" = small ]; then
    files_up=100; size_up_kib=64; files_full=4; size_full_mib=2
    files_quick=${QUICK_FILES:-100}; quick_mib=${QUICK_MIB:-64}
fi
parts=${3:-all}
wants() { # part: whether the command line asked for it
    case "$parts" in all) return 0 ;; both) [ "$1" != quick ] ;; *) [ "$parts" = "$1" ] ;; esac
}

work=$(mktemp -d "${TMPDIR:-/tmp}/patcher-bench-XXXXXX")
nginx_pid=
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The Patcher keeps its temporary files in $XDG_CACHE_HOME/orben-launcher/.
export QT_QPA_PLATFORM=offscreen ORBEN_AUTO_ANSWER=ok TMPDIR="$work/tmp/" XDG_CACHE_HOME="$work/tmp"
mkdir -p "$work/tmp" "$work/www/gm50" "$work/nginx"

start_nginx "$work" "$work/www"
host="127.0.0.1:$port"

new_game() { # a folder that passes the product check
    rm -rf "$1"; mkdir -p "$1/bin"
    echo data > "$1/bin/Anime_Lux_001.bin"; echo info > "$1/bin/AnimeInfo_Lux_001.bin"
}
publish_list() { # list file -> served list and digest
    cp "$1" "$work/www/gm50/Update.TXT"
    md5sum "$1" | cut -c1-32 > "$work/www/gm50/update_md5.dat"
}
# "wall cpu" seconds of one run (cpu = user + system, children included).
seconds() { /usr/bin/time -f "%e %U %S" -o "$work/t" "$@" > /dev/null 2>&1 || true
    tail -1 "$work/t" | awk '{printf "%.2f %.2f\n", $1, $2 + $3}'; }
# The run with the shortest wall time of three.
best_of_3() { for _ in 1 2 3; do seconds "$@"; done | sort -n | head -1; }
report() { # label-a a label-b b limit
    awk -v la="$1" -v a="$2" -v lb="$3" -v b="$4" -v limit="$5" 'BEGIN {
        split(a, x, " "); split(b, y, " ");
        printf "   %s: %ss (cpu %ss)  %s: %ss (cpu %ss)  ratio: %.2f wall, %.2f cpu (limit %s)\n",
            la, x[1], x[2], lb, y[1], y[2], y[1] / x[1], y[2] / x[2], limit }'; }
peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
run_patcher() { (cd "$1" && "$patcher" "$host" 80); }
# up_to_date_game GAME LIST FILES KIB: GAME with FILES random files of KIB KiB in data/, their
# list published and kept in GAME, as an install leaves it
up_to_date_game() {
    local game=$1 list=$2 files=$3 kib=$4
    new_game "$game"; mkdir -p "$game/data"
    for i in $(seq -w 1 "$files"); do
        head -c $((kib * 1024)) /dev/urandom > "$game/data/File_$i.bin"
    done
    (cd "$game/data" && md5sum File_*.bin) | while read -r sum name; do
        printf 'create\r\n{\r\nname:%s\r\npath:data\r\nsize:%d\r\nmd5:%s\r\n}\r\n' \
            "$name" $((kib * 1024)) "$sum"
    done > "$list"
    publish_list "$list"; cp "$list" "$game/Update.TXT"
}

if wants up; then
echo "== 1. up-to-date folder: $files_up files x $size_up_kib KiB"
game="$work/game-up"
up_to_date_game "$game" "$work/list-up.txt" "$files_up" "$size_up_kib"
code=0; run_patcher "$game" > /dev/null 2>&1 || code=$?
echo "   exit code: $code (100 expected)"
cat "$game/data/"*.bin > /dev/null # warm the page cache for both sides
t_md5=$(best_of_3 sh -c "cd '$game/data' && md5sum File_*.bin")
t_up=$(best_of_3 sh -c "cd '$game' && '$patcher' '$host' 80 --verify")
report md5sum "$t_md5" "Patcher --verify" "$t_up" 1.10
echo "   Patcher peak RSS: $(peak_kib sh -c "cd '$game' && exec '$patcher' '$host' 80 --verify") KiB"
rm -rf "$game"
fi

if wants quick; then
echo "== 3. starting twice on an up-to-date game: $files_quick files, $quick_mib MiB"
game="$work/game-quick"
up_to_date_game "$game" "$work/list-quick.txt" "$files_quick" $((quick_mib * 1024 / files_quick))
sleep 3 # as after an install: the files are older than the record's margin for racy times
cat "$game/data/"*.bin > /dev/null # the page cache warm for both starts: CPU, not the disk
t_first=$(seconds sh -c "cd '$game' && '$patcher' '$host' 80")
[ -f "$game/orben-quick-check" ] || echo "   the first start wrote no record"
t_second=$(seconds sh -c "cd '$game' && '$patcher' '$host' 80")
code=0; run_patcher "$game" > /dev/null 2>&1 || code=$?
echo "   exit code of a third start: $code (100 expected)"
report "first start" "$t_first" "second start" "$t_second" "0.10 cpu"
rm -rf "$game"
fi

wants full || exit 0
echo "== 2. full update: $files_full files x $size_full_mib MiB of base64 text, packed"
src="$work/src"; mkdir -p "$src" "$work/www/gm50/data"
list="$work/list-full.txt"; : > "$list"
for i in $(seq -w 1 "$files_full"); do
    head -c $((size_full_mib * 1024 * 1024 * 3 / 4)) /dev/urandom | base64 -w 76 > "$src/Pack_$i.dat"
    (cd "$src" && zip -q -9 "$work/www/gm50/data/Pack_$i.dat.bz2" "Pack_$i.dat")
    printf 'create\r\n{\r\nname:Pack_%s.dat\r\npath:data\r\nsize:%d\r\nmd5:%s\r\n}\r\n' "$i" \
        "$(stat -c %s "$src/Pack_$i.dat")" "$(md5sum < "$src/Pack_$i.dat" | cut -c1-32)" >> "$list"
done
publish_list "$list"; rm -rf "$src"
echo "   packed bytes: $(du -cb "$work/www/gm50/data" | tail -1 | cut -f1)"
cat "$work/www/gm50/data/"* > /dev/null

baseline() { # the same work with the standard tools, file by file
    local out="$work/baseline"; rm -rf "$out"; mkdir -p "$out/data"
    for i in $(seq -w 1 "$files_full"); do
        curl -s -o "$out/p.bz2" "http://$host/gm50/data/Pack_$i.dat.bz2"
        unzip -p "$out/p.bz2" > "$out/data/Pack_$i.dat"
        md5sum "$out/data/Pack_$i.dat" > /dev/null
        rm -f "$out/p.bz2"
    done
}
full_patcher() { new_game "$work/game-full"; run_patcher "$work/game-full"; }
export -f baseline full_patcher new_game run_patcher
export work files_full host patcher
t_base=$(best_of_3 bash -c baseline)
t_full=$(best_of_3 bash -c full_patcher)
(cd "$work/game-full" && md5sum -c <(tr -d '\r' < "$list" | awk -F: '/^name:/{n=$2} /^md5:/{print $2"  data/"n}') > /dev/null) \
    && echo "   result verified with md5sum -c"
report curl+unzip+md5sum "$t_base" Patcher "$t_full" 1.20
# The usual desktop: the temporary folder on a tmpfs, the game on a disk, so every game file
# is copied beside its target before the rename.
if [ -d /dev/shm ] && [ "$(stat -c %d /dev/shm)" != "$(stat -c %d "$work")" ]; then
    shm=$(mktemp -d /dev/shm/patcher-bench-XXXXXX)
    t_full_shm=$(TMPDIR="$shm/" XDG_CACHE_HOME="$shm" best_of_3 bash -c full_patcher)
    rm -rf "$shm"
    report curl+unzip+md5sum "$t_base" "Patcher, temporary folder on /dev/shm" "$t_full_shm" 1.20
fi
echo "   Patcher peak RSS, full update: $(peak_kib bash -c full_patcher) KiB"

# The same program on one small file: the peak must not grow with the amount transferred.
printf 'create\r\n{\r\nname:Pack_01.dat\r\npath:data\r\nsize:1\r\nmd5:%s\r\n}\r\n' \
    "$(grep -m1 '^md5:' "$list" | tr -d '\r' | cut -d: -f2)" > "$work/list-one.txt"
publish_list "$work/list-one.txt"
echo "   Patcher peak RSS, one file: $(peak_kib bash -c full_patcher) KiB"
