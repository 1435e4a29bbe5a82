#!/usr/bin/env bash
# scripts/fetch-juce against an archive that apt-get and dpkg-source stand in
# for: a tree unpacked for the wanted version is kept, one unpacked for
# another wanted version is fetched again, and every version's files are
# checked, the wanted one's against the sums the script keeps, another's
# (when the wanted one has left the archive) against its .dsc.
# Usage: test_fetch_juce.sh REPO_DIR
set -uo pipefail

[ $# -eq 1 ] || { echo "usage: $0 REPO_DIR" >&2; exit 2; }
repo=$(cd "$1" && pwd)
. "$repo/tests/helpers/checks.sh"

work=$(mktemp -d -t qs-fetch-juce.XXXXXX)
trap 'rm -rf "$work"' EXIT
wanted=$(sed -n 's/^want_version="\(.*\)"$/\1/p' "$repo/scripts/fetch-juce")
[ -n "$wanted" ] || { echo "FAIL: no want_version in scripts/fetch-juce"; exit 1; }

# The archive offers $AVAILABLE; a download writes its three files with the
# .dsc's sums, then spoils the upstream tarball when $SPOIL is set.
mkdir -p "$work/bin"
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$STUB_LOG"
args=" $* "
case "$args" in
  *" update "*) exit 0 ;;
  *" source --print-uris juce "*) echo "'http://archive/juce_$AVAILABLE.dsc' juce_$AVAILABLE.dsc 1 SHA256:0"; exit 0 ;;
  *" source --print-uris juce=$AVAILABLE "*) exit 0 ;;
  *" source --print-uris juce="*) exit 1 ;;
  *" source --download-only juce=$AVAILABLE "*)
    orig="juce_${AVAILABLE%-*}.orig.tar.xz" debian="juce_$AVAILABLE.debian.tar.xz"
    echo upstream >"$orig"
    echo packaging >"$debian"
    { echo "Format: 3.0 (quilt)"; echo "Source: juce"; echo "Checksums-Sha256:"
      sha256sum "$orig" "$debian" | awk '{ print " " $1 " 9 " $2 }'; } >"juce_$AVAILABLE.dsc"
    [ -n "${SPOIL:-}" ] && echo spoilt >"$orig"
    exit 0 ;;
esac
exit 1
EOF
cat >"$work/bin/dpkg-source" <<'EOF'
#!/usr/bin/env bash
mkdir -p "${@: -1}"
EOF
chmod +x "$work/bin/apt-get" "$work/bin/dpkg-source"

# fetch_juce STAMP AVAILABLE [SPOIL]: a fresh copy of the script, its tree
# unpacked before as STAMP says (lines: version, wanted version; none: no
# tree), run against an archive offering AVAILABLE. Sets $out and $status.
fetch_juce() {
  local copy="$work/repo"
  rm -rf "$copy" "$work/stub.log"
  mkdir -p "$copy/scripts"
  cp "$repo/scripts/fetch-juce" "$copy/scripts/"
  if [ -n "$1" ]; then
    mkdir -p "$copy/.cache/juce"
    printf '%b' "$1" >"$copy/.cache/juce/.unpacked"
  fi
  out=$(STUB_LOG="$work/stub.log" AVAILABLE="$2" SPOIL="${3:-}" PATH="$work/bin:$PATH" "$copy/scripts/fetch-juce" 2>&1)
  status=$?
}
downloaded() { grep -q -- "--download-only juce=$1" "$work/stub.log" 2>/dev/null; }

fetch_juce "$wanted\n$wanted\n" "$wanted"
check "a tree unpacked for the wanted version is kept" \
  bash -c '[ "$0" -eq 0 ] && [ ! -e "$1" ]' "$status" "$work/stub.log"

fetch_juce "8.0.5+ds-1\n8.0.5+ds-1\n" "$wanted"
check "a tree unpacked for another wanted version is fetched again ($wanted)" downloaded "$wanted"
# The stand-in's files are not the real ones, so the kept sums refuse them.
check "the wanted version's files are checked against the sums kept in the script" \
  bash -c '[ "$0" -ne 0 ] && grep -q "SHA-256 mismatch for juce_" <<<"$1"' "$status" "$out"

fetch_juce "" "8.0.9+ds-1"
check "when the wanted version has left the archive, trixie's 8.0.x is unpacked after its .dsc's sums" \
  bash -c '[ "$0" -eq 0 ] && [ "$(cat "$1")" = "$(printf "8.0.9+ds-1\n%s" "$2")" ]' \
  "$status" "$work/repo/.cache/juce/.unpacked" "$wanted"

fetch_juce "" "8.0.9+ds-1" spoil
check "a file that does not match its .dsc stops the fetch" \
  bash -c '[ "$0" -ne 0 ] && grep -q "SHA-256 mismatch for a file of juce 8.0.9+ds-1" <<<"$1" && [ ! -e "$2" ]' \
  "$status" "$out" "$work/repo/.cache/juce"

[ "$failures" -eq 0 ]
