#!/usr/bin/env bash
# The man page must render without a single warning, by groff and by man.
# Usage: man_page_test.sh PAGE
set -euo pipefail
page=$1
warnings=$(groff -man -ww -z "$page" 2>&1)
warnings+=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings" >&2
  exit 1
fi
for section in NAME SYNOPSIS DESCRIPTION OUTPUT "COVER FILES" "EXIT STATUS" DIAGNOSTICS \
  EXAMPLES NOTES; do
  grep -q "^\.SH \"\?$section\"\?$" "$page" || { echo "missing section $section" >&2; exit 1; }
done
echo "man page: renders cleanly"
