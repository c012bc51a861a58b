# Usage: zsh -f zsh_matches.zsh FOLDER LINE
# Prints the matches zsh's completion system offers for LINE typed at an interactive prompt and
# completed with Tab, one a line, with FOLDER first in fpath. The shell runs in a pseudo-terminal
# of its own (zpty), as a person's does.
zmodload zsh/zpty || exit 2
zpty shell zsh -f -i
zpty -w shell "fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
# Each match as it is added, then a mark when the completion is over. The marks are put together
# at run time, so that the terminal's echo of these very lines does not hold them.
zpty -w shell 'compadd() { if (( ${@[(I)-[OAD]*]} )); then builtin compadd "$@"; return; fi; local -a found; builtin compadd -O found "$@"; print -rl -- "<""match>"${^found}; builtin compadd "$@"; }'
zpty -w shell 'comppostfuncs=(_matches_done); _matches_done() { print -r -- "<""done>"; }'
zpty -w shell 'bindkey "^I" complete-word'
zpty -n -w shell "$2"$'\t'
local line
while zpty -r shell line; do
  line=${line//[$'\r\n']/}
  [[ $line == *'<done>'* ]] && break
  [[ $line == *'<match>'* ]] && print -r -- ${line#*<match>}
done
zpty -d shell
