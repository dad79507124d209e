#!/usr/bin/env bash
# The tool under GNU parallel, as the README shows it, gives the same report
# and the same cover files as one run over the same files.
# Usage: parallel_test.sh TAGPROBE FIXTURE_DIR SAMPLE_DIR
set -euo pipefail
tool=$1
fixtures=$2
samples=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tagprobe-parallel-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "parallel test: $*" >&2; exit 1; }

mkdir "$scratch/files" "$scratch/one" "$scratch/many"
for i in $(seq 1 12); do
  for f in "$fixtures"/*.m4a "$fixtures"/*.mp3 "$fixtures"/*.flac "$samples"/*.ogg; do
    cp "$f" "$scratch/files/$i-$(basename "$f")"
  done
done
cp "$samples/sample.m4a" "$scratch/files/unique.m4a"
mapfile -t files < <(cd "$scratch/files" && ls | sed "s|^|$scratch/files/|")

(cd "$scratch/one" && "$tool" "${files[@]}" >../one.out 2>../one.err) || true
(cd "$scratch/many" &&
  parallel --will-cite -k -X -j 4 "$tool" ::: "${files[@]}" >../many.out 2>../many.err) || true

cmp -s "$scratch/one.out" "$scratch/many.out" || fail "the reports differ"
cmp -s "$scratch/one.err" "$scratch/many.err" || fail "the diagnostics differ"
diff -r "$scratch/one" "$scratch/many" >/dev/null || fail "the cover files differ"
echo "parallel test: ${#files[@]} files, the same report and covers as one run"
