#!/usr/bin/env bash
# Runs the bash completion on command lines as bash would split them, in a
# scratch folder with a file, a list and a folder in it, and compares what it
# offers. It must offer every option that --help lists, and skip the value
# of an option given as a word of its own.
# Usage: completion_test.sh COMPLETION_FILE TOOL
completion=$1
tool=$2
[ -f /usr/share/bash-completion/bash_completion ] ||
  { echo "completion test: bash-completion is not installed" >&2; exit 1; }
# bash-completion is not written for set -u.
set -eo pipefail
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tagprobe-completion-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
help=$("$tool" --help)
. /usr/share/bash-completion/bash_completion
. "$completion"
# Outside a real completion there is nothing for compopt to set.
compopt() { :; }
cd "$scratch"
mkdir art
touch song.mp3 list

# What the completion offers at the end of LINE, sorted, on one line. Words
# are split at blanks and around "=", as readline splits them.
offered() {
  local line=$1 word
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDS=()
  set -f
  for word in $line; do
    while [[ $word == *=* ]]; do
      [[ ${word%%=*} ]] && COMP_WORDS+=("${word%%=*}")
      COMP_WORDS+=("=")
      word=${word#*=}
    done
    [[ $word ]] && COMP_WORDS+=("$word")
  done
  set +f
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tagprobe
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | paste -sd ' ' -
}

failures=0
expect() {
  local got
  got=$(offered "$1") || true
  if [ "$got" != "$2" ]; then
    echo "completion test: '$1' offers '$got', not '$2'" >&2
    failures=$((failures + 1))
  fi
}

# Every option of --help, in the form it is offered: the short one as is,
# the long one with "=" when it takes a value.
# An option whose value is optional (--covers[=DIR]) is offered both ways.
from_help=$(sed -nE -e 's/^ +((-[a-zA-Z]), )?(--[a-z0-9-]+)(=[A-Z]+)?( .*)?$/\2 \3\4/p' \
  -e 's/^ +(--[a-z0-9-]+)\[=[A-Z]+\]( .*)?$/\1 \1=/p' <<<"$help" |
  sed -E 's/=[A-Z]+$/=/' | tr ' ' '\n' | sed '/^$/d' | LC_ALL=C sort | paste -sd ' ' -)
[ -n "$from_help" ] || { echo "completion test: found no options in --help" >&2; exit 1; }
long_options=$(tr ' ' '\n' <<<"$from_help" | grep '^--' | paste -sd ' ' -)
all=$(printf '%s\n' $from_help -- | LC_ALL=C sort | paste -sd ' ' -)
expect "tagprobe -" "$all"
expect "tagprobe --" "$(printf '%s\n' $long_options -- | LC_ALL=C sort | paste -sd ' ' -)"
# Each option offers itself, in both forms where its value is optional.
for option in $from_help; do
  expect "tagprobe ${option%=}" "$(tr ' ' '\n' <<<"$from_help" | grep -F -x -e "${option%=}" -e "${option%=}=" |
    LC_ALL=C sort | paste -sd ' ' -)"
done

cpus=$(nproc)
# An option's value given apart is skipped; the options go on after it.
for before in "-j 4" "-rj 4" "--jobs 4" "--job 4" "--jobs=4" "-j4" "--covers art" "--cov art" \
  "--files0-from list" "--json -r"; do
  expect "tagprobe $before --js" --json
  expect "tagprobe $before --" "$(printf '%s\n' $long_options -- | LC_ALL=C sort | paste -sd ' ' -)"
done
# The values: folders for --covers=, files for --files0-from, the number of
# processors for --jobs. A word after --covers is a file: its folder comes
# only after "=".
for line in "tagprobe --covers=" "tagprobe --cov=" "tagprobe -r --covers="; do
  expect "$line" art
done
expect "tagprobe --covers " "art list song.mp3"
for line in "tagprobe --files0-from " "tagprobe --files0-from=" "tagprobe --f "; do
  expect "$line" "art list song.mp3"
done
for line in "tagprobe -j " "tagprobe -rj " "tagprobe --jobs " "tagprobe --jobs=" "tagprobe --jo="; do
  expect "$line" "$cpus"
done
expect "tagprobe --jobs=x" ""
for line in "tagprobe --isolation " "tagprobe --isolation=" "tagprobe --iso="; do
  expect "$line" "file none share"
done
expect "tagprobe --isolation=f" file
expect "tagprobe --wall-budget=" 30
# Field names, after the last comma of the list.
expect "tagprobe --fields=pa" "path pathBytes"
expect "tagprobe --fields=path,ti" "path,title"
expect "tagprobe --csv --fields path,len" "path,lengthMs"
expect "tagprobe --isolation file --js" --json
# Options that take no value are followed by files, or more options.
expect "tagprobe --progress " "art list song.mp3"
expect "tagprobe --json=" ""
# Options anywhere among the files, as GNU tools take them; after "--" every
# word is a file, and with POSIXLY_CORRECT after the first file too.
expect "tagprobe song.mp3 --js" --json
expect "tagprobe song.mp3 -j " "$cpus"
expect "tagprobe -- --js" ""
expect "tagprobe song.mp3 -- --js" ""
expect "tagprobe -j 4 song.mp3 s" song.mp3
expect "tagprobe - --js" --json
POSIXLY_CORRECT=1
expect "tagprobe song.mp3 --js" ""
expect "tagprobe song.mp3 -j " "art list song.mp3"
expect "tagprobe --js" --json
unset POSIXLY_CORRECT
# A start that fits several options offers them all.
expect "tagprobe --no" "--no-covers --no-progress"

[ "$failures" -eq 0 ] || exit 1
echo "completion test: every option of --help completes, and option values are skipped"
