#!/usr/bin/env bash
# Times the launcher from its start to the wizard on screen against a minimal Qt Widgets
# program that shows one dialog, both in the same run, and reports the launcher's peak
# memory before and after its news browser appears. The launcher runs its real start-up:
# nginx on 127.0.0.1 serves a current launcher and catalogue (made by publish), so every
# update check is made and nothing is downloaded. Xvfb provides the display unless DISPLAY
# is set. Everything lives in one folder under $TMPDIR (default /tmp), removed at the end.
#
# Usage: bench/launcher/run.sh BUILD_DIR [ROUNDS]
set -euo pipefail
. "$(dirname "$0")/../nginx.sh"

build=$(cd "${1:?usage: run.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-10}
for program in ORBEN_Launcher publish bench_launcher_startup bench_minimal_dialog; do
    [ -e "$build/bin/$program" ] || { echo "no $build/bin/$program: build it first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-bench-XXXXXX")
nginx_pid=
xvfb_pid=
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    display=:$((90 + RANDOM % 400))
    Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    export DISPLAY=$display
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
fi

mkdir -p "$work/www" "$work/nginx" "$work/run" "$work/config" "$work/runtime" "$work/game/bin"
chmod 700 "$work/runtime"
start_nginx "$work" "$work/www"

# One installed game, so that the wizard opens on a filled game list.
cat > "$work/GameList.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Gamelist><Games><News>http://127.0.0.1:$port/news.html</News>
<Game Code="1"><Name>Glimmora</Name><Stages>11111</Stages><EXE>game.exe</EXE>
<RegKey>Software\\Bench\\Glimmora</RegKey><RegValue>Path</RegValue><SpeFile>game.dat</SpeFile>
<PatchEXE>Patcher</PatchEXE><Regions><Region>Bench</Region></Regions></Game>
</Games></Gamelist>
XML
cat > "$work/RegionList.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Regionlist><Regions><Region><Name>Bench</Name><PIP>127.0.0.1</PIP><PPort>$port</PPort>
<BList><BIP Port="1">127.0.0.1</BIP></BList></Region></Regions></Regionlist>
XML
printf '<html><head><meta charset="utf-8"></head><body><h2>News</h2></body></html>' > "$work/www/news.html"
cp "$build/bin/ORBEN_Launcher" "$work/run/"
"$build/bin/publish" catalogue "$work/GameList.xml" "$work/RegionList.xml" "$work/www" > /dev/null
"$build/bin/publish" launcher "$work/run/ORBEN_Launcher" \
    "http://127.0.0.1:$port/Launcher/ORBEN_Launcher.pak" "$work/www" > /dev/null
mkdir -p "$work/run/XML"
cp "$work/www/Launcher/GameList.xml" "$work/www/Launcher/RegionList.xml" "$work/run/XML/"
printf '[Launcher]\r\nUpdateServer=127.0.0.1:%s\r\n' "$port" > "$work/run/Marvosa.ini"
mkdir -p "$work/config/orben"
printf '[Software]\n[Software\\Bench]\n[Software\\Bench\\Glimmora]\nPath=%s\n' "$work/game" \
    > "$work/config/orben/registry"

export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" ORBEN_AUTO_ANSWER=ok
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
"$build/bin/bench_launcher_startup" "$rounds" "$work/run" "$build/bin/bench_minimal_dialog" \
    2> "$work/stderr.log" || { tail -20 "$work/stderr.log" >&2; exit 1; }
