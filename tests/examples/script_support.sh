# What the shell tests of the examples share, sourced at their start (after
# `set -u`): a work folder, $work, removed when the script ends, and fail,
# which names a fault on standard output and sets $failed, the script's exit
# code at its end.
failed=0
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL $*"
    failed=1
}
