#!/usr/bin/env bash
# Runs the tool under valgrind's memcheck over every fixture, worker process
# included: no memory errors and no definitely lost blocks are allowed.
# Usage: memcheck.sh TAGPROBE FIXTURE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$1
fixtures=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tagprobe-memcheck-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

status=0
valgrind --quiet --error-exitcode=99 --suppressions="$here/../support/valgrind.supp" --leak-check=full --errors-for-leak-kinds=definite \
  --show-leak-kinds=definite "$tool" "$fixtures"/*.m4a "$fixtures"/*.mp3 "$fixtures"/*.flac \
  "$fixtures"/*.ogg "$fixtures"/*.opus "$fixtures"/*.wav >stdout 2>stderr || status=$?
# And every stream walk and decoder, over every fixture, whole and cut.
mkdir cut
for fixture in "$fixtures"/base*.* "$fixtures"/tagged.*; do
  size=$(stat -c %s "$fixture")
  head -c $((size / 2)) "$fixture" >"cut/${fixture##*/}"
done
valgrind --quiet --error-exitcode=99 --suppressions="$here/../support/valgrind.supp" --leak-check=full --errors-for-leak-kinds=definite \
  --show-leak-kinds=definite "$tool" --check=full --no-covers "$fixtures"/base*.* "$fixtures"/tagged.* \
  cut/* >>stdout 2>>stderr.check || check_status=$?
# The cut files fail, which is exit status 1; valgrind's errors make it 99.
[ "${check_status:-0}" = 1 ] || status=${check_status:-1}
# Their failures are one line each, which valgrind's are not.
grep -v '^tagprobe: "cut/' stderr.check >>stderr || true
# valgrind does not emulate landlock_create_ruleset (444), seccomp (317),
# pidfd_open (434) or, in some versions that have pidfd_open,
# pidfd_send_signal (424): it says so and fails them with ENOSYS, and the
# worker goes on unconfined, and is signalled and waited for without a pidfd,
# as on a kernel without them. Only those notices are let through.
awk '/WARNING: unhandled amd64-linux syscall: (444|317|434|424)$/ { skip = 4; next }
     skip > 0 { skip--; next } { print }' stderr >stderr.rest
cat stderr.rest >&2
if [ "$status" -ne 0 ] || [ -s stderr.rest ]; then
  echo "memcheck: exit status $status, see the valgrind report above" >&2
  exit 1
fi
echo "memcheck: clean over $(grep -c '^\*\{20\} ' stdout) files"
