#!/usr/bin/env bash
# Assembles quorvel-sillow_<version>_amd64.deb from a Release build tree in
# which the plug-ins, the standalone, the renderer, the measuring tool and
# the icon tool are built (scripts/package builds them first).
#
#   packaging/make_deb.sh BUILD_DIR OUT_DIR
#
# Prints the package's path. The version is the project's (CMakeLists.txt),
# as the renderer reports it.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR OUT_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
artefacts="$build/QuorvelSillow_artefacts/Release"
renderer="$build/quorvel-sillow-render"
measure="$build/quorvel-sillow-measure"

for built in "$artefacts/VST3/Quorvel Sillow.vst3" "$artefacts/LV2/Quorvel Sillow.lv2" \
             "$artefacts/Standalone/Quorvel Sillow" "$renderer" "$measure" "$build/quorvel-sillow-icon"; do
  [ -e "$built" ] || { echo "make_deb: error: $built is not built (scripts/package builds it)" >&2; exit 1; }
done

version=$("$renderer" --version | awk '{ print $2 }')
# The last commit's time, so the same tree packages to the same bytes.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct 2>/dev/null || date +%s)}
release_date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%F)
changelog_date=$(date -u -R -d "@$SOURCE_DATE_EPOCH")
package=quorvel-sillow
deb="$out/${package}_${version}_amd64.deb"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
doc="$root/usr/share/doc/$package"
mkdir -p "$root/usr/bin" "$root/usr/lib/vst3" "$root/usr/lib/lv2" "$root/usr/share/applications" \
         "$root/usr/share/metainfo" "$root/usr/share/man/man1" "$doc"

# The programs. Debian names commands in lower case without spaces, so the
# standalone is installed as quorvel-sillow.
cp -a "$artefacts/VST3/Quorvel Sillow.vst3" "$root/usr/lib/vst3/"
cp -a "$artefacts/LV2/Quorvel Sillow.lv2" "$root/usr/lib/lv2/"
install -m 0755 "$artefacts/Standalone/Quorvel Sillow" "$root/usr/bin/quorvel-sillow"
install -m 0755 "$renderer" "$root/usr/bin/quorvel-sillow-render"
install -m 0755 "$measure" "$root/usr/bin/quorvel-sillow-measure"
# As dh_strip does; plug-in modules are loaded, not run, so they are not
# executable.
find "$root/usr/lib" -name '*.so' -exec strip --strip-unneeded --remove-section=.comment --remove-section=.note {} + \
                                  -exec chmod 0644 {} +
strip --remove-section=.comment --remove-section=.note \
  "$root/usr/bin/quorvel-sillow" "$root/usr/bin/quorvel-sillow-render" "$root/usr/bin/quorvel-sillow-measure"

# The desktop's menu: entry, icon, AppStream metadata.
install -m 0644 "$here/com.quorvel.sillow.desktop" "$root/usr/share/applications/"
"$build/quorvel-sillow-icon" "$root/usr/share/icons/hicolor"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$release_date/" "$here/com.quorvel.sillow.metainfo.xml.in" \
  > "$root/usr/share/metainfo/com.quorvel.sillow.metainfo.xml"

# Manual pages: the tools' from their own --help, the application's by hand.
help2man --no-info --name "apply Quorvel Sillow to audio files" --section 1 \
  --output "$work/quorvel-sillow-render.1" "$renderer"
help2man --no-info --name "capture a tape recorder's responses for Quorvel Sillow" --section 1 \
  --output "$work/quorvel-sillow-measure.1" "$measure"
sed -e "s/@VERSION@/$version/" "$here/quorvel-sillow.1" > "$work/quorvel-sillow.1"
for page in quorvel-sillow-render.1 quorvel-sillow-measure.1 quorvel-sillow.1; do
  gzip -9n < "$work/$page" > "$root/usr/share/man/man1/$page.gz"
done

# Documentation: the copyright file carries the licence's full text, which
# Debian's common licences lack.
agpl=$(sed -e 's/[[:space:]]*$//' -e 's/^$/./' -e 's/^/ /' "$repo/LICENSE")
awk -v text="$agpl" '{ if ($0 == "@AGPL_TEXT@") print text; else print }' "$here/copyright.in" > "$doc/copyright"
printf '%s (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- Quorvel Sillow <info@quorvel.example>  %s\n' \
  "$package" "$version" "$version" "$changelog_date" | gzip -9n > "$doc/changelog.gz"

# Ownership and modes as a package carries them.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f ! -perm -u+x -exec chmod 0644 {} +

# Depends from what the binaries link, not a guess.
mkdir -p "$work/shlibs/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" > "$work/shlibs/debian/control"
mapfile -t binaries < <(find "$root/usr/bin" "$root/usr/lib" -type f \( -name '*.so' -o -perm -u+x \))
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "${binaries[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "make_deb: error: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

mkdir -p "$root/DEBIAN"
installed_size=$(du -sk --apparent-size --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@INSTALLED_SIZE@/$installed_size/" -e "s/@DEPENDS@/$depends/" \
  "$here/control.in" > "$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

find "$root" -newermt "@$SOURCE_DATE_EPOCH" -exec touch --no-dereference -d "@$SOURCE_DATE_EPOCH" {} +
rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
