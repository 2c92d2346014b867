# bash completion for glyphmint: commands and options read from the tool's own
# --help, so they follow the tool as it changes.
_glyphmint_help_words() {
  # $1: the section heading ("Subcommands:" or "Options:"); the rest: the command path.
  local section=$1
  shift
  "$@" --help 2>/dev/null | awk -v section="$section" '
    /^[A-Za-z].*:$/ { in_section = ($0 == section); next }
    in_section && /^  [^ ]/ {
      word = $1
      sub(/[:=].*/, "", word)
      n = split(word, names, ",")
      for (i = 1; i <= n; i++) print names[i]
    }'
}

_glyphmint() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  local tool=${COMP_WORDS[0]}
  local -a path=("$tool")
  local i word subs
  # The command path so far: every word that names a subcommand of the one before.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    [[ $word == -* ]] && continue
    subs=$(_glyphmint_help_words "Subcommands:" "${path[@]}")
    if grep -qxF -- "$word" <<<"$subs"; then
      path+=("$word")
    fi
  done
  case $prev in
    -o|--out|--output|--pack|--chars|--fonts|--log|--game-log|--text-file)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_glyphmint_help_words "Options:" "${path[@]}")" -- "$cur"))
  else
    subs=$(_glyphmint_help_words "Subcommands:" "${path[@]}")
    if [ -n "$subs" ]; then
      COMPREPLY=($(compgen -W "$subs" -- "$cur"))
    else
      COMPREPLY=($(compgen -f -- "$cur"))
    fi
  fi
}
complete -o filenames -F _glyphmint glyphmint
