#!/usr/bin/env bash
# Installs the build into a staging folder, builds the Debian package, unpacks
# it and runs the unpacked tool on a fixture.
# Usage: package_test.sh BUILD_DIR FIXTURE_DIR
set -euo pipefail
build=$1
fixtures=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tagprobe-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/staging" >/dev/null
for path in bin/tagprobe share/man/man1/tagprobe.1 share/doc/tagprobe/README.md \
  share/doc/tagprobe/LICENSE; do
  [ -f "$scratch/staging/$path" ] || fail "cmake --install gave no $path"
done

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$scratch/tagprobe_$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' \
  "$build/CPackConfig.cmake")_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libtag1v5* ]] || fail "Depends lacks libtag1v5: $depends"
[ "$(dpkg-deb -f "$deb" Section)" = sound ] || fail "section is not sound"

dpkg-deb -x "$deb" "$scratch/root"
mkdir "$scratch/run"
cp "$fixtures/tagged.m4a" "$scratch/run/"
(cd "$scratch/run" && "$scratch/root/usr/bin/tagprobe" tagged.m4a >"$scratch/out")
expected=$(cd "$scratch/run" && "$build/tagprobe" tagged.m4a)
[ "$(cat "$scratch/out")" = "$expected" ] || fail "the packaged tool reports differently"
cmp -s "$scratch/run/Independent Title_Some Artist_An Album" "$fixtures/cover.png" ||
  fail "the packaged tool wrote a wrong cover"
echo "package test: $(basename "$deb") installs and reports (Depends: $depends)"
