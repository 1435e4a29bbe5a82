#!/usr/bin/env bash
# Makes the Debian package from the build tree and checks it as a user's
# machine would meet it: lintian, the menu entry's and metadata's validators,
# then an install into a scratch root (the machine itself is not touched)
# where hosts find and run the installed plug-ins and the installed renderer
# writes what the build tree's does, and finally a purge that must leave
# nothing behind.
#
#   test_package.sh BUILD_DIR HOST_TESTS LV2_OFFLINE_HOST
#
# The environment names the plug-in's URI (QS_LV2_URI) and the checks' kit
# (on PYTHONPATH), as the test command sets them.
set -uo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 BUILD_DIR HOST_TESTS LV2_OFFLINE_HOST" >&2
  exit 2
fi
build=$(cd "$1" && pwd) host_tests=$2 offline_host=$3
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$(dirname "${BASH_SOURCE[0]}")/../helpers/checks.sh"
need_environment QS_LV2_URI PYTHONPATH
uri=$QS_LV2_URI
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

deb=$("$repo/packaging/make_deb.sh" "$build" "$work/out") || { echo "FAIL: the package could not be made"; exit 1; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# Root is what CI runs as; lintian only grumbles about it.
lintian --fail-on error,warning "$deb" > "$work/lintian.txt" 2>&1
status=$?
grep -v 'running with root privileges' "$work/lintian.txt"
check "lintian finds no error and no warning" test "$status" -eq 0

root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The scratch root has none of the libraries the package depends on.
dpkg_in_root() { dpkg --root="$root" --force-not-root --force-depends "$@"; }
check "installs into a scratch root" dpkg_in_root --install "$deb"

app="$root/usr/share/applications/com.quorvel.sillow.desktop"
check "the menu entry is valid" desktop-file-validate "$app"
check "the menu entry starts the installed application" \
  test -x "$root/usr/bin/$(sed -n 's/^Exec=//p' "$app")"
check "the menu entry's icon is in the hicolor theme" \
  test -f "$root/usr/share/icons/hicolor/48x48/apps/$(sed -n 's/^Icon=//p' "$app").png"
check "the AppStream metadata is valid" \
  appstreamcli validate --no-net "$root/usr/share/metainfo/com.quorvel.sillow.metainfo.xml"

lv2="$root/usr/lib/lv2" vst3="$root/usr/lib/vst3/Quorvel Sillow.vst3" renderer="$root/usr/bin/quorvel-sillow-render"
check "lv2info finds the plug-in by its URI on LV2_PATH" \
  bash -c 'LV2_PATH="$0" lv2info "$1" | grep -q "Name: *Quorvel Sillow"' "$lv2" "$uri"

sox -n -r 48000 -c 2 -b 24 "$work/in.wav" synth 2 pinknoise vol 0.3 2>/dev/null
LV2_PATH="$lv2" "$offline_host" "$uri" "$work/in.wav" "$work/lv2-installed.wav" > /dev/null 2>&1
LV2_PATH="$build/QuorvelSillow_artefacts/Release/LV2" "$offline_host" "$uri" "$work/in.wav" "$work/lv2-built.wav" > /dev/null 2>&1
# The host's WAV writer stamps the time into the file, so the samples are compared.
run_check /usr/bin/python3 -m hostkit identical "an LV2 host plays the installed plug-in as it plays the built one" \
  "$work/lv2-installed.wav" "$work/lv2-built.wav"

"$renderer" --quiet --tape SPR50 --tail "$work/in.wav" "$work/render-installed.flac"
"$build/quorvel-sillow-render" --quiet --tape SPR50 --tail "$work/in.wav" "$work/render-built.flac"
check "the installed renderer writes what the build tree's writes" \
  cmp -s "$work/render-installed.flac" "$work/render-built.flac"
"$root/usr/bin/quorvel-sillow-measure" sweep --length 2 --repeats 1 "$work/sweep-installed.wav" 2>/dev/null
"$build/quorvel-sillow-measure" sweep --length 2 --repeats 1 "$work/sweep-built.wav" 2>/dev/null
check "the installed measuring tool writes the test signal the build tree's writes" \
  cmp -s "$work/sweep-installed.wav" "$work/sweep-built.wav"
check "the installed renderer has its manual page" \
  bash -c 'gzip -dc "$0" | grep -qF "tape\\-level"' "$root/usr/share/man/man1/quorvel-sillow-render.1.gz"
check "both tools' manual pages say what a signal does to a run" \
  bash -c 'for page; do gzip -dc "$page" | grep -qF "SIGTERM" || exit 1; done' _ \
  "$root/usr/share/man/man1/quorvel-sillow-render.1.gz" "$root/usr/share/man/man1/quorvel-sillow-measure.1.gz"

# The codecs are the tools' alone, and the package depends on what they link.
links_codecs() { readelf -d "$1" | grep -qiE 'NEEDED.*(flac|vorbis|ogg)' && readelf -d "$1" | grep -qE 'NEEDED.*libmpg123'; }
check "the renderer links the FLAC, Vorbis and mpg123 libraries" links_codecs "$renderer"
check "the measuring tool reads MP3 through mpg123 too" \
  bash -c 'readelf -d "$0" | grep -qE "NEEDED.*libmpg123"' "$root/usr/bin/quorvel-sillow-measure"
check "the package depends on the mpg123 library" \
  bash -c 'dpkg-deb -f "$0" Depends | grep -qE "(^|, )libmpg123-0( |,|$)"' "$deb"
check "the plug-ins link no codec library" \
  bash -c '! readelf -d "$0" "$1" | grep -qiE "NEEDED.*(flac|vorbis|ogg|mpg123)"' \
  "$vst3/Contents/x86_64-linux/Quorvel Sillow.so" "$lv2/Quorvel Sillow.lv2/libQuorvel Sillow.so"

echo "-- the project's host test on the installed plug-ins"
QS_VST3_BUNDLE="$vst3" QS_LV2_BUNDLE="$lv2/Quorvel Sillow.lv2" QS_RENDER_BINARY="$renderer" \
  "$host_tests" --gtest_brief=1 > "$work/host_tests.txt" 2>&1
status=$?
tail -n 3 "$work/host_tests.txt"
check "the host test loads and runs the installed VST3 and LV2" test "$status" -eq 0

check "the package purges" dpkg_in_root --purge quorvel-sillow
left=$(find "$root" -mindepth 1 \( -path "$root/var" -prune \) -o -print)
[ -z "$left" ] || echo "left behind: $left"
check "purging leaves no file behind" test -z "$left"

[ "$failures" -eq 0 ]
