# bash completion for tagprobe: options before the first file, then files.
_tagprobe() {
  local cur prev words cword
  _init_completion -s || return
  case $prev in
    --covers | --pictures) _filedir -d; return ;;
    --files0-from) _filedir; return ;;
  esac
  # Options only before the first file and before "--".
  local i
  for ((i = 1; i < cword; i++)); do
    [[ ${words[i]} == -- || ${words[i]} != -* ]] && { _filedir; return; }
  done
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-h --help --version --json -r --recursive --files0-from=
      --covers= --no-covers --pictures= --progress --no-progress --' -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi
  _filedir
} && complete -F _tagprobe tagprobe
