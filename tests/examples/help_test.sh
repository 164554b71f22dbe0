#!/bin/sh
# Every example explains itself: `--help` and `-h` end with exit code 0, print
# on standard output, name every option the program's source parses (each
# "--name" literal of the source), each on an indented line with words of
# explanation after it, and leave no file behind in the working folder (a
# program that took the option for a file name would).
#
#   help_test.sh BINARY=SOURCE[,SOURCE...] ...
set -u
. "$(dirname "$0")/script_support.sh"
mkdir "$work/run" "$work/out"

for pair in "$@"; do
    binary=${pair%%=*}
    sources=$(echo "${pair#*=}" | tr ',' ' ')
    name=$(basename "$binary")
    # The options the source parses: its "--name" string literals.
    options=$(grep -ho '"--[a-z][a-z-]*' $sources | tr -d '"' | sort -u)
    [ -n "$options" ] || options="--help"
    for flag in --help -h; do
        out="$work/out/$name$flag"
        (cd "$work/run" && "$binary" "$flag" >"$out" 2>"$out.err")
        code=$?
        [ "$code" -eq 0 ] || fail "$name $flag: exit code $code, not 0: $(head -c 300 "$out.err")"
        [ -s "$out" ] || fail "$name $flag: printed nothing on standard output"
        cmp -s "$out" "$work/out/$name--help" || fail "$name $flag: not the same text as --help"
        left=$(ls -A "$work/run")
        [ -z "$left" ] && continue
        fail "$name $flag: left $left in the working folder"
        (cd "$work/run" && rm -rf -- $left)
    done
    for option in $options; do
        # An indented line that starts with the option (or lists it after another
        # spelling) and goes on with at least three words of explanation.
        line=$(grep -E "^[[:space:]]+(-[a-z], )?$option([ ,=]|$)" "$work/out/$name--help" | head -n 1)
        if [ -z "$line" ]; then
            fail "$name --help does not name $option"
            continue
        fi
        words=$(echo "$line" | sed "s/^[[:space:]]*//" | wc -w)
        next=$(grep -A1 -E "^[[:space:]]+(-[a-z], )?$option([ ,=]|$)" "$work/out/$name--help" | sed -n 2p | wc -w)
        [ "$words" -ge 4 ] || [ "$next" -ge 3 ] || fail "$name --help names $option without explaining it: $line"
    done
    echo "checked $name: $(echo $options | wc -w) options"
done
exit $failed
