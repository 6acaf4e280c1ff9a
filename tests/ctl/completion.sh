#!/bin/bash
# The bash completion of rx330ctl: sourced into a plain bash, each case is
# the words typed so far and the candidates the completion must offer.
set -u
file=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/new.dfu" "$work/OLD.DFU" "$work/notes.txt"
mkdir "$work/images"
# shellcheck source=/dev/null
. "$file" || { echo "FAIL: cannot source $file"; exit 1; }
complete -p rx330ctl | grep -q _rx330ctl || { echo "FAIL: no completion registered for rx330ctl"; exit 1; }

failures=0
offers() { # offers "WORDS TYPED" "EXPECTED CANDIDATES (sorted, space-separated)"
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _rx330ctl
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
    if [ "$got" != "$2" ]; then
        echo "FAIL: '$1': offered '$got', expected '$2'"
        failures=$((failures + 1))
    fi
}

cd "$work" || exit 1
offers 'rx330ctl ' '--help --json --version help images info list update verify'
offers 'rx330ctl up' 'update'
offers 'rx330ctl --json u' 'update'
offers 'rx330ctl update --a' '--all --allow-older --allow-reinstall'
offers 'rx330ctl update --image ' 'OLD.DFU images new.dfu'
offers 'rx330ctl update --image n' 'new.dfu'
offers 'rx330ctl update --image new.dfu --y' '--yes'
offers 'rx330ctl update --path ' ''
offers 'rx330ctl --json update --serial 01 --d' '--dry-run'
offers 'rx330ctl info --' '--help --json --path --serial --wait'
offers 'rx330ctl list --' '--help --json --wait'
offers 'rx330ctl images --' '--help --json'
offers 'rx330ctl update --e' '--each'
offers 'rx330ctl update --each --log n' 'new.dfu notes.txt'
offers 'rx330ctl update --each --log bench.log --' '--all --allow-older --allow-reinstall --dry-run --each --help --image --json --log --path --serial --wait --yes'
offers 'rx330ctl verify ' 'OLD.DFU images new.dfu'
offers 'rx330ctl help ' 'images info list update verify'
[ $failures -eq 0 ] && echo "completion: every case offered what it should"
exit $failures
