# bash completion for vornbal and vornbal-sim.
# The commands, the options and the model names are read from the programs
# themselves (their help and 'vornbal models'), so they never fall behind.

# The options of a help text: its lines that begin with one.
_vornbal_opcoes_da_ajuda() {
    sed -nE 's/^  (-[A-Za-z], )?(--[A-Za-z0-9][A-Za-z0-9-]*).*/\1\2/p' |
        tr -s ', ' '\n\n' | grep -E '^-' || true
}

# The model names, from the vornbal beside PROGRAM (or on PATH).
_vornbal_modelos() {
    local vornbal=vornbal
    [[ $1 == */* ]] && vornbal=${1%/*}/vornbal
    "$vornbal" models 2>/dev/null | cut -f2
}

# Completes the value of OPTION, if it takes one known here; status 1 when
# the word is not an option's value.
_vornbal_valor() {
    local programa=$1 opcao=$2 atual=$3
    case $opcao in
        -m | --model)
            mapfile -t COMPREPLY < <(compgen -W "$(_vornbal_modelos "$programa")" -- "$atual")
            ;;
        --models)
            # A comma-separated list: complete its last name.
            local antes=
            [[ $atual == *,* ]] && antes=${atual%,*},
            mapfile -t COMPREPLY < <(compgen -P "$antes" -W "$(_vornbal_modelos "$programa")" -- "${atual##*,}")
            compopt -o nospace 2>/dev/null
            ;;
        -p | --port | --log | --device-log | --capture | --journal | --journal-key | --key | --config | --token-file | \
            --write-config | --replay | --script)
            mapfile -t COMPREPLY < <(compgen -f -- "$atual")
            compopt -o filenames 2>/dev/null
            ;;
        *) return 1 ;;
    esac
    return 0
}

_vornbal() {
    local programa=${COMP_WORDS[0]} atual=${COMP_WORDS[COMP_CWORD]}
    local anterior=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        local comandos
        comandos=$("$programa" --help 2>/dev/null | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
        mapfile -t COMPREPLY < <(compgen -W "$comandos --help --version" -- "$atual")
        return
    fi
    local comando=${COMP_WORDS[1]}
    _vornbal_valor "$programa" "$anterior" "$atual" && return
    case $comando in
        help)
            ((COMP_CWORD == 2)) &&
                mapfile -t COMPREPLY < <(compgen -W "$("$programa" --help 2>/dev/null |
                    sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')" -- "$atual")
            return
            ;;
        journal)
            if ((COMP_CWORD == 2)) && [[ $atual != -* ]]; then
                mapfile -t COMPREPLY < <(compgen -W "verify void key" -- "$atual")
                return
            fi
            ;;
    esac
    if [[ $atual == -* ]]; then
        local opcoes
        if [[ $comando == serve ]]; then
            opcoes=$("$programa" serve --help 2>/dev/null | _vornbal_opcoes_da_ajuda)
        else
            opcoes=$("$programa" help "$comando" 2>/dev/null | _vornbal_opcoes_da_ajuda)
        fi
        mapfile -t COMPREPLY < <(compgen -W "$opcoes --help" -- "$atual")
        return
    fi
    mapfile -t COMPREPLY < <(compgen -f -- "$atual")
    compopt -o filenames 2>/dev/null
}

_vornbal_sim() {
    local programa=${COMP_WORDS[0]} atual=${COMP_WORDS[COMP_CWORD]}
    local anterior=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    _vornbal_valor "$programa" "$anterior" "$atual" && return
    mapfile -t COMPREPLY < <(compgen -W "$("$programa" --help 2>/dev/null | _vornbal_opcoes_da_ajuda) --help" -- "$atual")
}

complete -F _vornbal vornbal
complete -F _vornbal_sim vornbal-sim
