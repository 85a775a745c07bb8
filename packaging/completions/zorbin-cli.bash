# bash completion of zorbin-cli: commands, options, the converter ports
# present (asked of zorbin-cli itself, which sends the converters nothing for
# that) and settings files.

_zorbin_cli_ports() {
  "${COMP_WORDS[0]}" list --names 2>/dev/null
}

_zorbin_cli() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD-1]}"
  local commands="list doctor info read verify diff write apply station restart boot update key"
  local common="-q --quiet -v --verbose --trace --help"
  local cmd="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case "${COMP_WORDS[i]}" in
      -*) ;;
      *) cmd="${COMP_WORDS[i]}"; break ;;
    esac
  done
  COMPREPLY=()
  if [[ -z $cmd ]]; then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$common --version" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
    fi
    return 0
  fi
  case "$prev" in
    -o | --output | --log)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0 ;;
    --backup)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return 0 ;;
    --jobs | --settle) return 0 ;;
  esac
  local opts="" ports=0 cfg=0 programs=0
  case "$cmd" in
    list) opts="--json --names" ;;
    doctor | info) opts="--json"; ports=1 ;;
    read) opts="--json -o --output"; ports=1 ;;
    verify) opts="--json"; ports=1; cfg=1 ;;
    diff) opts="--json"; ports=1; cfg=1 ;;
    write) opts="--json --backup"; ports=1; cfg=1 ;;
    apply) opts="--json --all --jobs --backup"; ports=1; cfg=1 ;;
    station) opts="--log --no-color --settle --backup --verify"; cfg=1 ;;
    restart | boot | key) ports=1 ;;
    update) opts="--backup"; ports=1; programs=1 ;;
    *) return 0 ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$opts $common" -- "$cur")
    return 0
  fi
  if ((ports)); then
    local port
    while IFS= read -r port; do
      [[ $port == "$cur"* ]] && COMPREPLY+=("$port")
    done < <(_zorbin_cli_ports)
  fi
  if ((cfg || programs)); then
    compopt -o filenames 2>/dev/null
    local f
    while IFS= read -r f; do
      if [[ -d $f ]]; then
        COMPREPLY+=("$f")
      elif ((programs)) && [[ -x $f ]]; then
        COMPREPLY+=("$f")
      elif ((cfg)) && [[ ${f,,} == *.cfg ]]; then
        COMPREPLY+=("$f")
      fi
    done < <(compgen -f -- "$cur")
  fi
  return 0
}

complete -F _zorbin_cli zorbin-cli
