#!/usr/bin/env bash
# Shell completion as installed, in bash (through bash-completion's loader), zsh (through a
# pseudo-terminal) and fish: every option that --help names and every --watch format is
# offered, and nothing else. Usage: completion_test.sh BUILD_DIR PROGRAM
set -euo pipefail
build=$1 program=$2
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
share=$prefix/share
status=0

# What the program itself says it takes.
options=$("$program" --help | grep -oE -- '(^|[ ,])--?[a-z]+' | grep -oE -- '--?[a-z]+' | sort -u)
formats=$("$program" --watch no-such-format 2>&1 >/dev/null | sed -n 's/.*доступны //; s/ (.*//p' |
  tr -s ', ' '\n\n' | grep -vx 'или' | sort -u || true)
[ "$(wc -l <<<"$options")" -ge 4 ] || { echo "found only these options in --help: $options"; exit 1; }
[ "$(wc -l <<<"$formats")" -ge 3 ] || { echo "found only these formats: $formats"; exit 1; }
long=$(grep -- '^--' <<<"$options")
prefixed=$(sed 's/^/--watch=/' <<<"$formats")

# One shell's answer for a line against what it should be.
expect() {
  local shell=$1 line=$2 wanted=$3 got
  got=$(sort -u <<<"$4" | sed '/^$/d')
  wanted=$(sort -u <<<"$wanted" | sed '/^$/d')
  if [ "$got" != "$wanted" ]; then
    echo "FAIL $shell: «$line» offers:"; sed 's/^/    /' <<<"$got"
    echo "  instead of:"; sed 's/^/    /' <<<"$wanted"
    status=1
  else
    echo "PASS $shell: «$line»"
  fi
}

# bash: the loader finds the file by XDG_DATA_DIRS, as it does for a package; the words are
# split as readline splits them (with '=' breaking words).
bash_matches() {
  XDG_DATA_DIRS=$share BASH_COMPLETION_USER_DIR=$tmp/none bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    _completion_loader tobrel
    line=$1
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    if [[ $line == *=* ]]; then
      last=${COMP_WORDS[-1]}; unset "COMP_WORDS[-1]"
      COMP_WORDS+=("${last%%=*}" "=" "${last#*=}")
    fi
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    registered=$(complete -p tobrel) || exit 3
    function=$(sed -n "s/.*-F \([^ ]*\).*/\1/p" <<<"$registered")
    "$function" tobrel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' bash "$1"
}

zsh_matches() {
  timeout 20 zsh -f "$here/zsh_matches.zsh" "$share/zsh/vendor-completions" "$1"
}

# fish: vendor completions are found through XDG_DATA_DIRS, for a command on PATH.
fish_matches() {
  PATH=$prefix/bin:$PATH XDG_DATA_DIRS=$share XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data \
    fish -c 'complete -C $argv[1]' "$1" | cut -f1
}

for shell in bash zsh fish; do
  expect $shell "tobrel --" "$long" "$(${shell}_matches "tobrel --")"
  expect $shell "tobrel --w" "--watch" "$(${shell}_matches "tobrel --w")"
  expect $shell "tobrel --watch " "$formats" "$(${shell}_matches "tobrel --watch ")"
  expect $shell "tobrel --watch p" "$(grep '^p' <<<"$formats")" "$(${shell}_matches "tobrel --watch p")"
  expect $shell "tobrel --verbose --watch " "$formats" "$(${shell}_matches "tobrel --verbose --watch ")"
done
# "--watch=" is one word for zsh and fish, which give back the whole word; bash splits it.
expect bash "tobrel --watch=" "$formats" "$(bash_matches "tobrel --watch=")"
expect zsh "tobrel --watch=" "$formats" "$(zsh_matches "tobrel --watch=")"
expect fish "tobrel --watch=" "$prefixed" "$(fish_matches "tobrel --watch=")"
expect bash "tobrel -" "$options" "$(bash_matches "tobrel -")"
expect zsh "tobrel -" "$options" "$(zsh_matches "tobrel -")"
expect fish "tobrel -" "$options" "$(fish_matches "tobrel -")"
exit $status
