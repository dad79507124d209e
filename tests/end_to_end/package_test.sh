#!/usr/bin/env bash
# Installs the build into a staging folder, builds the Debian package twice
# (the second time under another umask, from another folder) and compares the
# two, checks what Debian wants beside the program, unpacks the package and
# runs the unpacked tool on a fixture.
# Usage: package_test.sh BUILD_DIR FIXTURE_DIR VERSION HARDENED(ON|OFF)
set -euo pipefail
build=$1
fixtures=$2
version=$3
hardened=$4
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tagprobe-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/staging" >/dev/null
for path in bin/tagprobe share/man/man1/tagprobe.1.gz share/doc/tagprobe/README.md \
  share/doc/tagprobe/copyright share/doc/tagprobe/changelog.gz \
  share/bash-completion/completions/tagprobe; do
  [ -f "$scratch/staging/$path" ] || fail "cmake --install gave no $path"
done
# The copyright file holds the licence; a second copy is what lintian calls
# an extra licence file.
[ ! -e "$scratch/staging/share/doc/tagprobe/LICENSE" ] || fail "LICENSE is installed"

package() {
  mkdir "$scratch/$1"
  (cd "$scratch/$1" && umask "$2" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log 2>&1) ||
    { cat "$scratch/$1/cpack.log" >&2; fail "cpack failed"; }
}
package one 022
package two 077
name=tagprobe_${version}_$(dpkg --print-architecture).deb
deb=$scratch/one/$name
[ -f "$deb" ] || fail "no $name"
cmp "$deb" "$scratch/two/$name" || fail "two packages of one build differ"
[ "$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"')" = "" ] ||
  fail "folders of other modes than rwxr-xr-x: $(dpkg-deb -c "$deb")"

# The package must depend on the package that holds the TagLib the tool was
# linked with: libtag1v5 on Debian 12, libtag2 on Debian 13.
library=$(ldd "$build/tagprobe" | awk '$1 ~ /^libtag\.so/ { print $3 }')
[ -n "$library" ] || fail "the tool is not linked with libtag"
# The name comes from the symbols file of the package that holds the library
# (libtag1v5-vanilla names libtag1v5), as dpkg-shlibdeps reads it.
owner=$(dpkg -S "$(readlink -f "$library")" | sed -n '1s/:.*//p')
wanted=$(awk '$1 ~ /^libtag\.so/ { print $2; exit }' \
  "$(dpkg-query --control-path "$owner" symbols)")
[ -n "$wanted" ] || fail "cannot tell which package $owner provides libtag as"
depends=$(dpkg-deb -f "$deb" Depends)
[[ ", $depends" == *", $wanted "* ]] || fail "Depends lacks $wanted: $depends"
[ "$(dpkg-deb -f "$deb" Section)" = sound ] || fail "section is not sound"
[ "$(dpkg-deb -f "$deb" Priority)" = optional ] || fail "priority is not optional"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not $version"

dpkg-deb -x "$deb" "$scratch/root"
doc=$scratch/root/usr/share/doc/tagprobe
# The version of the project, in the changelog and on the man page; both
# compressed without a name or a time, so the same bytes every time.
for file in "$doc/changelog.gz" "$scratch/root/usr/share/man/man1/tagprobe.1.gz"; do
  [ "$(od -An -tx1 -j3 -N5 "$file" | tr -d ' ')" = 0000000000 ] ||
    fail "$(basename "$file") carries a name or a time"
done
[ "$(zcat "$doc/changelog.gz" | head -n 1)" = "tagprobe ($version) unstable; urgency=medium" ] ||
  fail "the changelog does not start with $version"
zcat "$scratch/root/usr/share/man/man1/tagprobe.1.gz" | grep -q "^\.TH .* \"tagprobe $version\"" ||
  fail "the man page does not show $version"
[ "$(head -n 1 "$doc/copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not machine-readable"
grep -q "^License: Expat$" "$doc/copyright" || fail "the copyright file names no licence"

binary=$scratch/root/usr/bin/tagprobe
sections=$(readelf -SW "$binary")
for section in .symtab .comment .note; do
  ! grep -q " \\$section " <<<"$sections" || fail "the packaged tool keeps $section"
done
if [ "$hardened" = ON ]; then
  readelf -dW "$binary" | grep -q 'FLAGS_1.*NOW' || fail "the tool is not bound at start"
  readelf -lW "$binary" | grep -q GNU_RELRO || fail "the tool has no read-only relocations"
  symbols=$(readelf --dyn-syms -W "$binary")
  grep -q ' __stack_chk_fail@' <<<"$symbols" || fail "the tool has no stack protector"
  grep -q ' __[a-z]*_chk@' <<<"$symbols" || fail "the tool has no fortified functions"
fi

# The completion loads, and completes the long options.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  completed=$(bash -c '. /usr/share/bash-completion/bash_completion
    . "$1"; COMP_WORDS=(tagprobe --js); COMP_CWORD=1; COMP_LINE="tagprobe --js"
    COMP_POINT=${#COMP_LINE}; _tagprobe; echo "${COMPREPLY[*]}"' _ \
    "$scratch/root/usr/share/bash-completion/completions/tagprobe")
  [ "$completed" = --json ] || fail "the completion gives '$completed' for --js"
  # The packaged completion knows the packaged tool's options and values.
  "$(dirname "$0")/completion_test.sh" "$scratch/root/usr/share/bash-completion/completions/tagprobe" \
    "$scratch/root/usr/bin/tagprobe" >/dev/null || fail "the packaged completion fails its test"
fi

mkdir "$scratch/run"
cp "$fixtures/tagged.m4a" "$scratch/run/"
(cd "$scratch/run" && "$binary" tagged.m4a >"$scratch/out")
expected=$(cd "$scratch/run" && "$build/tagprobe" tagged.m4a)
[ "$(cat "$scratch/out")" = "$expected" ] || fail "the packaged tool reports differently"
cmp -s "$scratch/run/Independent Title_Some Artist_An Album" "$fixtures/cover.png" ||
  fail "the packaged tool wrote a wrong cover"
echo "package test: $name installs and reports, the same twice (Depends: $depends)"
