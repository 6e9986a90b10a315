#!/usr/bin/env bash
# The Debian package as a player gets it: built with scripts/package, checked by lintian,
# desktop-file-validate and appstreamcli, installed with apt, started by a player with an
# empty home under Xvfb against an update server (nginx on 127.0.0.1), started again after
# the player's launcher changed, and removed again.
# Installing needs root; otherwise only the package and its checks are tested.
# ORBEN_PACKAGE_BUILD_DIR names the build to package (default: the release build, build/).
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=${ORBEN_PACKAGE_BUILD_DIR:-build}
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
unset http_proxy HTTP_PROXY all_proxy ALL_PROXY

fail() { printf 'package test: %s\n' "$*" >&2; exit 1; }
say() { printf '== %s\n' "$*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orben-package-test.XXXXXX")
installed=0 nginx_pid="" xvfb_pid="" launcher_pid=""
stop_launcher() {
    if [ -n "$launcher_pid" ]; then
        # setsid made the player's start a group of its own: the launcher's helpers go too.
        kill -- "-$launcher_pid" 2>/dev/null || true
        wait "$launcher_pid" 2>/dev/null || true
        launcher_pid=""
    fi
}
cleanup() {
    stop_launcher
    for pid in "$nginx_pid" "$xvfb_pid"; do
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ "$installed" = 1 ]; then
        apt-get purge -y -qq orben-launcher > /dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "Building the package from $build_dir"
deb=$(ORBEN_PACKAGE_BUILD_DIR=$build_dir scripts/package | tail -n 1)
[ -f "$deb" ] || fail "scripts/package did not name a package: '$deb'"
echo "   $deb"

say "Checking the package"
tree=$work/tree
dpkg-deb -x "$deb" "$tree"
for path in usr/bin/orben-launcher usr/lib/orben-launcher/ORBEN_Launcher \
    usr/lib/orben-launcher/Patcher \
    usr/share/applications/orben-launcher.desktop \
    usr/share/icons/hicolor/scalable/apps/orben-launcher.svg \
    usr/share/metainfo/io.orben.launcher.metainfo.xml \
    usr/share/doc/orben-launcher/copyright usr/share/doc/orben-launcher/changelog.gz \
    usr/share/man/man6/orben-launcher.6.gz; do
    [ -f "$tree/$path" ] || fail "the package lacks /$path"
done
# Only the programs players run: no test, benchmark or tool of the build.
unexpected=$(cd "$tree" && find . -type f -perm -u+x | grep -v -x -e ./usr/bin/orben-launcher \
    -e ./usr/lib/orben-launcher/ORBEN_Launcher -e ./usr/lib/orben-launcher/Patcher || true)
[ -z "$unexpected" ] || fail "the package holds other programs: $unexpected"
depends=$(dpkg-deb -f "$deb" Depends)
# libcurl is loaded on demand, so only this names the version whose options the requests set.
grep -q "libcurl4 (>= 7.85.0)" <<< "$depends" || fail "Depends lacks libcurl4 (>= 7.85.0): $depends"
for library in libqt6widgets6 libqt6webenginewidgets6 libcurl4 libtinyxml2-9 libssl3; do
    grep -q "\b$library\b" <<< "$depends" || fail "Depends lacks $library: $depends"
done
desktop-file-validate "$tree/usr/share/applications/orben-launcher.desktop" ||
    fail "desktop-file-validate refused the desktop entry"
appstreamcli validate --no-net "$tree/usr/share/metainfo/io.orben.launcher.metainfo.xml" ||
    fail "appstreamcli refused the metainfo"
# The tree check also ties the metainfo's launchable to the desktop entry and the icon.
appstreamcli validate-tree --no-net "$tree" || fail "appstreamcli refused the installed tree"
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

say "An operator's update key is taken by the build, a malformed one refused"
publish=$build_dir/bin/publish
[ -x "$publish" ] || cmake --build "$build_dir" --target publish > /dev/null
key=$("$publish" keygen "$work/signing.pem" 2> /dev/null)
# Configuring alone is enough: the key is checked before anything is built.
while read -r expected candidate; do
    if cmake -S . -B "$work/operator" -G Ninja -DORBEN_UPDATE_PUBLIC_KEY="$candidate" \
        > "$work/operator.log" 2>&1; then outcome=taken; else outcome=refused; fi
    rm -rf "$work/operator"
    [ "$outcome" = "$expected" ] ||
        fail "the key '$candidate' was $outcome; $(grep -A2 'CMake Error' "$work/operator.log")"
done <<KEYS
taken $key
refused ${key%=}
refused ${key:1}
refused ${key%?=}B=
KEYS

if [ "$(id -u)" -ne 0 ]; then
    echo "package test: not root, so the package is not installed and started (checks above passed)"
    exit 0
fi

say "Installing it with apt"
export DEBIAN_FRONTEND=noninteractive
installed=1
apt-get install -y -qq "$deb" > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt refused the package"; }
[ -x /usr/bin/orben-launcher ] || fail "no /usr/bin/orben-launcher after installing"

say "Publishing the packaged launcher and a catalogue, served by nginx on 127.0.0.1"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
server=127.0.0.1:$port
srv=$work/srv
# The packaged launcher is the published one, so the player's copy has no update due.
"$publish" launcher /usr/lib/orben-launcher/ORBEN_Launcher \
    "http://$server/Launcher/ORBEN_Launcher.pak" "$srv" > /dev/null
cat > "$work/GameList.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Gamelist><Games><Game Code="1"><Name>Glimmora</Name><Stages>11111</Stages><EXE>game</EXE>
<RegKey>Software\\Marvosa\\Glimmora</RegKey><RegValue>Path</RegValue><PatchEXE>Patcher</PatchEXE>
<Regions><Region>One</Region></Regions></Game></Games></Gamelist>
XML
cat > "$work/RegionList.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Regionlist><Regions><Region><Name>One</Name><PIP>127.0.0.1</PIP><PPort>$port</PPort><BList>
<BIP Port="$port">127.0.0.1</BIP></BList></Region></Regions></Regionlist>
XML
"$publish" catalogue "$work/GameList.xml" "$work/RegionList.xml" "$srv" > /dev/null
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $work/nginx/nginx.pid; error_log $work/nginx/error.log warn;
events { worker_connections 64; }
http {
  access_log off; default_type application/octet-stream;
  client_body_temp_path $work/nginx/body; proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi; uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen $server; root $srv; location / { } }
}
CONF
/usr/sbin/nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://$server/Launcher/xml_md5.dat" && break; sleep 0.1; done
curl -sf -o /dev/null "http://$server/Launcher/xml_md5.dat" || fail "nginx did not serve the catalogue"

display_number=90
while [ -e "/tmp/.X$display_number-lock" ] || [ -e "/tmp/.X11-unix/X$display_number" ]; do
    display_number=$((display_number + 1))
done
Xvfb ":$display_number" -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do DISPLAY=:$display_number xdpyinfo > /dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=:$display_number xdpyinfo > /dev/null 2>&1 || fail "Xvfb did not start: $(cat "$work/xvfb.log")"

# A player with an empty home: only the settings naming the update server are there.
home=$work/home
folder=$home/.local/share/orben-launcher
mkdir -p "$folder" "$work/run"
chmod 700 "$folder" "$work/run"
printf '[Launcher]\r\nUpdateServer=%s\r\n' "$server" > "$folder/Marvosa.ini"
player=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" LANG=C.UTF-8 DISPLAY=":$display_number"
    XDG_RUNTIME_DIR="$work/run" ORBEN_AUTO_ANSWER=yes QTWEBENGINE_DISABLE_SANDBOX=1
    no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost)
start_player() { # [VARIABLE=VALUE...] -- ARGUMENTS...
    local settings=()
    while [ "$1" != -- ]; do settings+=("$1"); shift; done
    shift
    (cd / && exec setsid "${player[@]}" "${settings[@]}" orben-launcher "$@" \
        >> "$work/launcher.out" 2>&1) &
    launcher_pid=$!
}
# Waits until the player's launcher shows its wizard (the window the menu item leads to).
wait_for_wizard() {
    local wizard=""
    for _ in $(seq 600); do
        wizard=$(DISPLAY=:$display_number xdotool search --onlyvisible --name '“Tenlo”游戏平台' \
            2>/dev/null | head -n 1) || true
        [ -n "$wizard" ] && return 0
        kill -0 "$launcher_pid" 2>/dev/null || break
        sleep 0.1
    done
    fail "no wizard window; log: $(log_text | tail -n 5); output: $(tail -n 5 "$work/launcher.out")"
}
log_text() { [ -f "$folder/Log.htm" ] && iconv -f GBK -t UTF-8 -c "$folder/Log.htm" || true; }

say "First start: the player's copy is made and the wizard comes up"
start_player --
wait_for_wizard
cmp -s /usr/lib/orben-launcher/ORBEN_Launcher "$folder/ORBEN_Launcher" ||
    fail "the player's launcher is not the package's"
[ "$(cat "$folder/packaged-launcher.sha256")" = "$(sha256sum < /usr/lib/orben-launcher/ORBEN_Launcher | cut -d' ' -f1)" ] ||
    fail "the record of the copied launcher is not its digest"
for code in 0 1 9; do
    [ "$(readlink "$folder/$code.pat")" = /usr/lib/orben-launcher/Patcher ] ||
        fail "$code.pat does not lead to the package's Patcher"
done
grep -q "UpdateServer=$server" "$folder/Marvosa.ini" || fail "the player's settings lost the update server"
log_text | grep -qF "开始选择游戏。" || fail "the launcher did not reach the wizard: $(log_text | tail -n 5)"
[ -d "$folder/XML" ] || fail "the launcher fetched no catalogue into the player's folder"
# The news browser the launcher carries runs from its sealed copy in memory, never from a file
# someone could swap.
news=""
for _ in $(seq 300); do
    for child in $(pgrep -P "$launcher_pid"); do
        program=$(readlink "/proc/$child/exe" 2> /dev/null) || continue
        case $program in "/memfd:orben-news-browser"*) news=$program ;; esac
    done
    [ -n "$news" ] && break
    sleep 0.1
done
[ -n "$news" ] || fail "the launcher started no news browser from its sealed copy"
# A second start while the first runs ends and leaves the first alone.
(cd / && exec "${player[@]}" orben-launcher >> "$work/launcher.out" 2>&1) &
second=$!
for _ in $(seq 300); do kill -0 "$second" 2> /dev/null || break; sleep 0.1; done
if kill -0 "$second" 2> /dev/null; then
    kill "$second"
    fail "a second orben-launcher did not end while the first ran"
fi
wait "$second" || fail "a second orben-launcher ended with $?"
kill -0 "$launcher_pid" 2> /dev/null || fail "the second start ended the first launcher"
stop_launcher

say "Second start after the player's launcher changed: the player's copy is kept"
# As if the launcher had updated itself: a program of the player's that records how it ran.
cat > "$folder/ORBEN_Launcher" <<'PLAYER'
#!/bin/sh
pwd > started.txt
printf '%s\n' "$@" >> started.txt
PLAYER
chmod 755 "$folder/ORBEN_Launcher"
cp "$folder/ORBEN_Launcher" "$work/players-launcher"
cp "$folder/Marvosa.ini" "$work/settings-before"
cp "$folder/Log.htm" "$work/log-before"
# Bounded: were the package's launcher copied over the player's, it would wait for the player.
timeout -k 5 30 "${player[@]}" orben-launcher GAME:3 "two words" >> "$work/launcher.out" 2>&1 ||
    fail "the second start failed or did not end (was the package's launcher started?)"
cmp -s "$folder/ORBEN_Launcher" "$work/players-launcher" ||
    fail "the player's own launcher was overwritten although the package's did not change"
printf '%s\nGAME:3\ntwo words\n' "$folder" | cmp -s - "$folder/started.txt" ||
    fail "the player's launcher ran as: $(cat "$folder/started.txt" 2>/dev/null)"
cmp -s "$folder/Marvosa.ini" "$work/settings-before" || fail "the starter changed Marvosa.ini"
cmp -s "$folder/Log.htm" "$work/log-before" || fail "the starter changed Log.htm"

say "A start after the package brought a different launcher copies it again"
# As if the last copy had come from an older package.
printf '%s\n' 0000000000000000000000000000000000000000000000000000000000000000 \
    > "$folder/packaged-launcher.sha256"
rm "$folder/started.txt"
# A relative data folder is not one the player's start may use: the default stands.
start_player XDG_DATA_HOME=relative --
wait_for_wizard
cmp -s /usr/lib/orben-launcher/ORBEN_Launcher "$folder/ORBEN_Launcher" ||
    fail "the package's new launcher did not replace the player's copy"
stop_launcher
[ ! -e "$folder/started.txt" ] || fail "the player's old launcher ran instead of the package's"
leftovers=$(find "$folder" -mindepth 1 -maxdepth 1 -name '.*')
[ -z "$leftovers" ] || fail "temporary copies were left: $leftovers"

say "A player with a data folder of their own elsewhere gets the launcher there, in a private folder"
# Nothing answers as this player's update server: the launcher says so and ends.
timeout -k 5 60 "${player[@]}" XDG_DATA_HOME="$work/data" orben-launcher \
    >> "$work/launcher.out" 2>&1 || true
elsewhere=$work/data/orben-launcher
[ "$(stat -c %a "$work/data" "$elsewhere")" = "$(printf '700\n700')" ] ||
    fail "the new data folders are not the player's alone: $(stat -c '%n %a' "$work/data" "$elsewhere")"
cmp -s /usr/lib/orben-launcher/ORBEN_Launcher "$elsewhere/ORBEN_Launcher" ||
    fail "no launcher copy in \$XDG_DATA_HOME/orben-launcher"
[ -f "$elsewhere/Log.htm" ] || fail "the launcher did not run in \$XDG_DATA_HOME/orben-launcher"

say "Removing the package leaves the player's folder"
for removal in remove purge; do
    # A package without files to keep is gone for good after the removal: nothing to purge.
    if [ "$removal" = purge ] && ! dpkg-query -W orben-launcher > /dev/null 2>&1; then
        continue
    fi
    apt-get "$removal" -y -qq orben-launcher > "$work/apt.log" 2>&1 ||
        { cat "$work/apt.log"; fail "apt could not $removal the package"; }
    installed=0
    [ ! -e /usr/bin/orben-launcher ] || fail "/usr/bin/orben-launcher is still there"
    for file in ORBEN_Launcher Marvosa.ini Log.htm packaged-launcher.sha256; do
        [ -f "$folder/$file" ] || fail "apt $removal took the player's $file"
    done
done
echo "package test passed"
