# bash completion for tagprobe: options anywhere among the files, as GNU
# tools take them, until "--" (or, with POSIXLY_CORRECT set, the first file).

# The long option WORD names, as getopt_long takes it: in full or shortened to
# a start no other option has, with "=" when it takes a value (--covers takes
# one only after "="). Nothing when
# WORD names none or could be more than one.
_tagprobe_long_option() {
  local name=${1%%=*} option found=
  local options='--help --version --json --csv --tsv --fields= --failed --summary --exclude=
    --include= --recursive --follow --jobs= --files0-from= --covers --no-covers --pictures=
    --progress --no-progress --isolation= --cpu-budget= --wall-budget= --check'
  for option in $options; do
    [[ ${option%=} == "$name" ]] && { printf '%s\n' "$option"; return; }
  done
  for option in $options; do
    if [[ $option == "$name"* ]]; then
      [[ $found ]] && return
      found=$option
    fi
  done
  [[ $found ]] && printf '%s\n' "$found"
}

# The option whose value follows WORD as the next word: -j at the end of a
# cluster of short options, or a long option that takes a value written
# without "=". Nothing for any other word.
_tagprobe_value_option() {
  local word=$1 letters
  if [[ $word == -[!-]* ]]; then
    letters=${word#-}
    [[ $letters == *j && ${letters%j} != *[!hrL]* ]] && echo --jobs=
  elif [[ $word == --?* && $word != *=* ]]; then
    local option
    option=$(_tagprobe_long_option "$word")
    [[ $option == *= ]] && echo "$option"
  fi
}

_tagprobe() {
  local cur prev words cword split
  _init_completion -s || return
  # Options anywhere until "--" (until the first file with POSIXLY_CORRECT);
  # the value of an option given as a word of its own is no file.
  local i option='' value_of=''
  for ((i = 1; i < cword; i++)); do
    [[ ${words[i]} == -- ]] && { _filedir; return; }
    if [[ ${words[i]} != -?* ]]; then
      [[ ${POSIXLY_CORRECT+set} ]] && { _filedir; return; }
      continue
    fi
    option=$(_tagprobe_value_option "${words[i]}")
    if [[ $option ]]; then
      ((i + 1 == cword)) && value_of=$option
      ((i++))
    fi
  done
  # --NAME=VALUE, split by _init_completion: PREV is --NAME, CUR the value.
  if [[ $split == true ]]; then
    value_of=$(_tagprobe_long_option "$prev")
    # --check and --covers take their values only after "=".
    [[ $value_of == --check ]] && value_of=--check=
    [[ $value_of == --covers ]] && value_of=--covers=
    [[ $value_of == *= ]] || return
  fi
  case $value_of in
    --covers= | --pictures=) _filedir -d; return ;;
    --files0-from=) _filedir; return ;;
    # A glob: nothing to offer.
    --exclude= | --include=) return ;;
    # How many readers at once: as many as there are processors to run on.
    --jobs=)
      COMPREPLY=($(compgen -W "$(nproc 2>/dev/null)" -- "$cur"))
      return
      ;;
    --isolation=)
      COMPREPLY=($(compgen -W 'share file none' -- "$cur"))
      return
      ;;
    --check=)
      COMPREPLY=($(compgen -W 'structure full' -- "$cur"))
      return
      ;;
    # The names of the JSON report, after the last comma of the list.
    --fields=)
      local chosen=${cur%"${cur##*,}"}
      COMPREPLY=($(compgen -P "$chosen" -W 'path pathBytes recognised format title artist album
        comment genre year track grouping composer disk bpm cover bitrate sampleRate channels
        lengthMs bitsPerSample codec lossless bitrateMode errors warnings ALBUMARTIST' -- \
        "${cur##*,}"))
      compopt -o nospace
      return
      ;;
    # Seconds: the defaults, for a start.
    --cpu-budget=)
      COMPREPLY=($(compgen -W '10' -- "$cur"))
      return
      ;;
    --wall-budget=)
      COMPREPLY=($(compgen -W '30' -- "$cur"))
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-h --help --version --json --csv --tsv --fields= --failed --summary
      --exclude= --include= -r --recursive -L --follow -j --jobs= --files0-from= --covers --covers=
      --no-covers
      --pictures= --progress --no-progress --isolation= --cpu-budget= --wall-budget= --check
      --' -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi
  _filedir
} && complete -F _tagprobe tagprobe
