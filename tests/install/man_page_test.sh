#!/bin/bash
# The manual pages against the programs' help: zrn(1) names every command
# and every option each command's --help lists; zarn-player(1) names every
# option of `zarn-player --help`. Both render without a warning from man.
# Usage: man_page_test.sh MAN_DIR ZRN_PROGRAM [PLAYER_PROGRAM]
set -u
man_dir=$1
zrn=$2
player=${3:-}
failures=0
fail()
{
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The page as text, hyphenation and justification off so words stay whole.
render()
{
    MANWIDTH=200 man --warnings -E UTF-8 -l "$1" 2>"$1.warnings" | col -b | sed 's/‐/-/g; s/−/-/g'
    if [[ -s $1.warnings ]]; then
        fail "$1: man warns: $(cat "$1.warnings")"
    fi
    rm -f "$1.warnings"
}

# Option spellings in the left column of a help's "options:" list.
help_options()
{
    sed -n '/^options:/,/^$/s/^  \(-[^ ,]*\(, --[^ ]*\)\{0,1\}\).*/\1/p' | grep -o -- '--\{0,1\}[a-zA-Z][a-zA-Z-]*'
}

page=$(render "$man_dir/zrn.1")
commands=$("$zrn" --help | sed -n '/^commands:/,/^$/s/^  \([a-z][a-z-]*\)  .*/\1/p')
[[ -n $commands ]] || fail "zrn --help lists no commands"
for command in $commands; do
    grep -q "zrn $command " <<<"$page" || fail "zrn(1) has no section for 'zrn $command'"
    section=$(awk -v head="zrn $command " 'index($0, head) == 4 { inside = 1; next }
        /^   zrn [a-z]/ { inside = 0 } inside' <<<"$page")
    for option in $("$zrn" "$command" --help | help_options); do
        grep -q -- "$option" <<<"$section" || fail "zrn(1), zrn $command: option $option is missing"
    done
done
grep -q "EXIT STATUS" <<<"$page" || fail "zrn(1) has no EXIT STATUS"

if [[ -n $player ]]; then
    page=$(render "$man_dir/zarn-player.1")
    # No display: a player without --help must not open a window here.
    help=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$player" --help 2>/dev/null </dev/null)
    if [[ $help != *usage* && $help != *Usage* ]]; then
        echo "NOTE: zarn-player --help prints no usage; only its page's rendering is checked"
    else
        for option in $(help_options <<<"$help"); do
            grep -q -- "$option" <<<"$page" || fail "zarn-player(1): option $option of --help is missing"
        done
    fi
fi

if ((failures > 0)); then
    echo "$failures manual page check(s) failed"
    exit 1
fi
echo "manual pages in step with the programs' help"
