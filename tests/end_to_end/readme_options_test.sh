#!/usr/bin/env bash
# The README's options table must list every option --help lists, spelled as
# --help spells it (--jobs=N, --covers[=DIR], --check=full), and no other:
# an option dropped from the table, or one the tool no longer has, fails.
# The table is the one under the heading "## Options"; its options are the
# code spans of each row's first cell.
# Usage: readme_options_test.sh README TOOL
set -euo pipefail
readme=$1
tool=$2

# The options of --help: an option line starts with two blanks, then either
# "-x, " or four more blanks, then the long option; its text, and the lines
# that go on with it, start further in.
from_help=$("$tool" --help |
  sed -nE 's/^  (-[a-zA-Z], |    )(--[a-z0-9-]+(=[A-Za-z]+|\[=[A-Z]+\])?)( .*)?$/\1 \2/p' |
  tr -d ',' | tr ' ' '\n' | sed '/^$/d' | LC_ALL=C sort)
[ -n "$from_help" ] || { echo "readme options test: found no options in --help" >&2; exit 1; }

# The first cells of the rows under "## Options", up to the next section.
# The backquotes are the code spans to find, not an expansion.
# shellcheck disable=SC2016
from_readme=$(awk '/^## / { in_section = ($0 == "## Options") }
                   in_section && /^\| `/ { sub(/^\| /, ""); sub(/ \|.*$/, ""); print }' "$readme" |
  grep -oE '`[^`]+`' | tr -d '`' | LC_ALL=C sort)
[ -n "$from_readme" ] || { echo "readme options test: no options table under \"## Options\"" >&2; exit 1; }

missing=$(LC_ALL=C comm -23 <(echo "$from_help") <(echo "$from_readme") | paste -sd " " -)
extra=$(LC_ALL=C comm -13 <(echo "$from_help") <(echo "$from_readme") | paste -sd " " -)
duplicated=$(uniq -d <<<"$from_readme" | paste -sd " " -)
status=0
if [ -n "$missing" ]; then
  echo "readme options test: --help lists, the README's table does not:" "$missing" >&2
  status=1
fi
if [ -n "$extra" ]; then
  echo "readme options test: the README's table lists, --help does not:" "$extra" >&2
  status=1
fi
if [ -n "$duplicated" ]; then
  echo "readme options test: the README's table lists more than once:" "$duplicated" >&2
  status=1
fi
[ "$status" -eq 0 ] || exit 1
echo "readme options test: the README's table lists the $(wc -l <<<"$from_help") options of --help"
