#!/usr/bin/env bash
# The Debian package that scripts/package builds: it holds the plugin executable alone, at
# /usr/lib/orvane-sdk-gen/, declares the libraries the plugin needs at run time (the C library,
# and libcurl and libzip, which it opens on first use), and the executable it holds answers the
# metadata handshake with the same bytes as the executable of this build.
#
#   package_test.sh PACKAGE.deb|FOLDER EXECUTABLE     (FOLDER: where scripts/package wrote the one package)
set -euo pipefail
package="$1"
built="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }
if [ -d "$package" ]; then
  packages=("$package"/*.deb)
  [ "${#packages[@]}" -eq 1 ] && [ -f "${packages[0]}" ] || fail "expected one package in $package, found: ${packages[*]}"
  package="${packages[0]}"
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Contents: folders, and one regular file, executable by all.
files="$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ { print $1, $6 }')"
[ "$files" = "-rwxr-xr-x ./usr/lib/orvane-sdk-gen/orvane-sdk-gen" ] || fail "unexpected contents: $files"

[ "$(dpkg-deb -f "$package" Package)" = orvane-sdk-gen ] || fail "package name"
depends="$(dpkg-deb -f "$package" Depends)"
for library in libc6 libcurl4 libzip4; do
  [[ ", $depends," == *", $library"[\ ,]* ]] || fail "Depends lacks $library: $depends"
done

dpkg-deb -x "$package" "$scratch/root"
mkdir -p "$scratch/home"
handshake() { env -i HOME="$scratch/home" NIMBRA_HOME="$scratch/home" CF_HOME="$scratch/home" "$1" SendMetadata; }
handshake "$scratch/root/usr/lib/orvane-sdk-gen/orvane-sdk-gen" >"$scratch/packaged.json" || fail "packaged executable failed"
handshake "$built" >"$scratch/built.json" || fail "built executable failed"
[ -s "$scratch/built.json" ] || fail "no metadata from $built"
cmp "$scratch/packaged.json" "$scratch/built.json" || fail "the handshakes differ"
[ "$(dpkg-deb -f "$package" Version)" = "$(sed -E 's/.*"Version":\{"Major":([0-9]+),"Minor":([0-9]+),"Build":([0-9]+)\}.*/\1.\2.\3/' "$scratch/built.json")" ] \
  || fail "package version differs from the plugin's"
echo "package: contents, dependencies and handshake as built"
