#!/bin/bash
# Drives the zrn bash completion the way bash does on Tab: the function that
# `complete -p zrn` names is called with COMP_WORDS and COMP_CWORD set, and
# its COMPREPLY is compared with what each case expects.
# Usage: completion_test.sh COMPLETION_FILE ZRN_PROGRAM
set -u
completion=$1
zrn_dir=$(dirname "$2")
PATH=$zrn_dir:$PATH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir folder
touch movie.zrn other.zrn clip.webm pictures.y4m sound.wav sound.ogg video.ivf notes.txt

# shellcheck source=/dev/null
source "$completion"
spec=$(complete -p zrn) || { echo "FAIL: no completion registered for zrn"; exit 1; }
function=$(sed -n 's/.*-F \([^ ]*\) .*/\1/p' <<<"$spec")

failures=0
# check "COMMAND LINE UP TO THE CURSOR" "EXPECTED WORDS (sorted, space-separated)"
check()
{
    local line=$1 expected=$2
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    "$function" zrn "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$line': expected '$expected', got '$got'"
        failures=$((failures + 1))
    fi
}

commands=$(zrn --help | sed -n '/^commands:/,/^$/s/^  \([a-z][a-z-]*\)  .*/\1/p' | sort | tr '\n' ' ' | sed 's/ $//')
[[ -n $commands ]] || { echo "FAIL: zrn --help lists no commands"; exit 1; }

check "zrn " "$commands"
check "zrn -v " "$commands"
check "zrn in" "info"
check "zrn --" "--help --verbose"
check "zrn info --" "--help --json --verbose"
check "zrn info " "folder movie.zrn other.zrn"
check "zrn info m" "movie.zrn"
check "zrn check movie.zrn " "folder movie.zrn other.zrn"
check "zrn decode movie.zrn --video " "folder pictures.y4m"
check "zrn decode movie.zrn --audio " "folder sound.wav"
check "zrn decode movie.zrn --audio-track " ""
check "zrn extract movie.zrn --video " "folder video.ivf"
check "zrn extract movie.zrn --audio " "folder sound.ogg"
check "zrn create -o " "folder movie.zrn other.zrn"
check "zrn create --output movie.zrn --video " "folder pictures.y4m"
check "zrn create --output movie.zrn --audio " "folder sound.wav"
check "zrn remux " "clip.webm folder movie.zrn other.zrn"
check "zrn thumbnail -s " ""
check "zrn thumbnail movie.zrn " "folder movie.zrn other.zrn"

# Every option each command's --help lists is offered after "--".
for command in $commands; do
    listed=$(zrn "$command" --help | sed -n '/^options:/,/^$/s/^  \(-[^ ,]*\(, --[^ ]*\)\{0,1\}\).*/\1/p' |
        grep -o -- '--[a-z][a-z-]*' | sort -u | tr '\n' ' ' | sed 's/ $//')
    read -r -a COMP_WORDS <<<"zrn $command --"
    COMP_CWORD=2
    COMPREPLY=()
    "$function" zrn "--" "$command"
    offered=$(printf '%s\n' "${COMPREPLY[@]}" | grep '^--' | sort -u | tr '\n' ' ' | sed 's/ $//')
    if [[ $offered != "$listed" ]]; then
        echo "FAIL: zrn $command: --help lists '$listed', completion offers '$offered'"
        failures=$((failures + 1))
    fi
done

if ((failures > 0)); then
    echo "$failures completion case(s) failed"
    exit 1
fi
echo "all completion cases passed"
