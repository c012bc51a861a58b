# bash completion for tobrel

_tobrel() {
    # One line per option: what follows it, as a list of the values it takes; empty for an
    # option that takes none, "*" for one whose value is not offered.
    local -A takes=(
        [--watch]="waybar i3bar plain"
        [--verbose]=""
        [--help]=""
        [-h]=""
        [--version]=""
    )
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local option="" prefix=""
    # "--watch=pl" comes as "--watch" "=" "pl" where '=' breaks words (bash's default), else whole.
    if [[ $cur == = ]]; then
        option=$prev cur=""
    elif [[ $prev == = ]] && ((COMP_CWORD >= 2)); then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*} prefix=${cur%%=*}= cur=${cur#*=}
    elif [[ -n ${takes[$prev]:-} ]]; then
        option=$prev
    fi
    if [[ -n $option ]]; then
        [[ ${takes[$option]:-*} != "*" ]] || return 0
        mapfile -t COMPREPLY < <(compgen -P "$prefix" -W "${takes[$option]}" -- "$cur")
        return 0
    fi
    mapfile -t COMPREPLY < <(compgen -W "${!takes[*]}" -- "$cur")
}

complete -F _tobrel tobrel
