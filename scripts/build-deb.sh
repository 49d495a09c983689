#!/bin/sh
# Builds the Debian package of the game from a build folder in which the game is
# built:
#   scripts/build-deb.sh BUILD_DIR [OUTPUT_DIR]
# writes OUTPUT_DIR/xbrikko_VERSION_ARCH.deb (OUTPUT_DIR defaults to BUILD_DIR) and
# prints its path. The package holds what make install puts under /usr (the game in
# /usr/games, stripped; its manual page, compressed; the documentation, desktop
# entry, icons and software-centre description) with the copyright file of every
# Debian package in place of the licence, and a changelog made from NEWS.md; it
# depends on the shared libraries the game loads, as dpkg-shlibdeps finds them.
# DEBFULLNAME and DEBEMAIL name the maintainer, as for Debian's own tools.
set -e
umask 022
build=$(realpath "$1")
mkdir -p "${2:-$1}"
output=$(realpath "${2:-$1}")
cd "$(dirname "$0")/.."

version=$("$build/xbrikko" --version | head -n 1)
# A beta such as 1.1b4 sorts before 1.1 in Debian's order only as 1.1~b4.
debian_version=$(echo "$version" | sed 's/^\([0-9.]*[0-9]\)\([a-z]\)/\1~\2/')
architecture=$(dpkg --print-architecture)
maintainer="${DEBFULLNAME:-xbrikko developers} <${DEBEMAIL:-xbrikko@users.noreply.example.org}>"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/debian/xbrikko
DESTDIR=$root cmake --install "$build" --prefix /usr --strip >/dev/null
gzip -9n "$root/usr/share/man/man6/xbrikko.6"
docs=$root/usr/share/doc/xbrikko
cp packaging/deb/copyright "$docs/copyright"
rm "$docs/LICENSE"

# One changelog entry for each version in NEWS.md ("## VERSION (DATE)" and its
# list), dated by the day NEWS.md gives, so that the same source makes the same
# package.
changelog_entry() {
    echo "xbrikko ($(echo "$1" | sed 's/^\([0-9.]*[0-9]\)\([a-z]\)/\1~\2/')) unstable; urgency=medium"
    echo
    cat "$3"
    echo
    echo " -- $maintainer  $(LC_ALL=C date -u -R -d "$2 12:00")"
}
entry_version=""
: >"$work/changelog"
while IFS= read -r line; do
    case "$line" in
    "## "*)
        [ -z "$entry_version" ] || { changelog_entry "$entry_version" "$entry_date" "$work/entry" && echo; } >>"$work/changelog"
        entry_version=$(echo "$line" | sed 's/^## \([^ ]*\) (.*)$/\1/')
        entry_date=$(echo "$line" | sed 's/^## [^ ]* (\(.*\))$/\1/')
        : >"$work/entry"
        ;;
    "- "*) [ -z "$entry_version" ] || echo "  * ${line#- }" | tr -d '`' >>"$work/entry" ;;
    "  "*) [ -z "$entry_version" ] || echo "  $line" | tr -d '`' >>"$work/entry" ;;
    esac
done <NEWS.md
changelog_entry "$entry_version" "$entry_date" "$work/entry" >>"$work/changelog"
if [ "$entry_version" = "" ] || ! head -n 1 "$work/changelog" | grep -qF "($debian_version)"; then
    echo "build-deb.sh: NEWS.md must start with the entry of version $version" >&2
    exit 1
fi
gzip -9n <"$work/changelog" >"$docs/changelog.gz"

# dpkg-shlibdeps reads the package's name from debian/control, and expects the
# package's files in debian/PACKAGE beside it, with their DEBIAN folder.
mkdir "$root/DEBIAN"
printf 'Source: xbrikko\n\nPackage: xbrikko\nArchitecture: any\n' >"$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O debian/xbrikko/usr/games/xbrikko | sed -n 's/^shlibs:Depends=//p')
# A game that opens the sound library only when it plays does not link it: the
# package then recommends the package that holds it here, for the sound.
case "$depends" in
*libasound*) sound="" ;;
*) sound=$(dpkg -S 'libasound.so.2' 2>/dev/null | sed -n '1s/:.*//p') ;;
esac

(cd "$root" && find usr -type f -exec md5sum {} +) >"$root/DEBIAN/md5sums"
cat >"$root/DEBIAN/control" <<CONTROL
Package: xbrikko
Version: $debian_version
Architecture: $architecture
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
${sound:+Recommends: $sound
}Section: games
Priority: optional
Description: falling-block puzzle game for the text terminal
 Pieces of four cells fall into a well ten columns wide: move, turn, drop
 and swap them, fill rows to clear them and climb through the levels.
 The game's own mode adds named levels, blinking pieces and six special
 single-cell pieces (a bomb, a drill, a compactor, two fillers and a mystery
 piece); the classic mode is the plain game. Tunes and key clicks play
 through the sound card. It needs a terminal of at least 80 columns and 24
 rows.
CONTROL

package=$output/xbrikko_${debian_version}_${architecture}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$package" >/dev/null
echo "$package"
