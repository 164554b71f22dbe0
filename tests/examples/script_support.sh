# What the shell tests of the examples share, sourced at their start (after
# `set -u`): a work folder, $work, removed when the script ends, and fail,
# which names a fault on standard output and sets $failed, the script's exit
# code at its end; wait_started, for a server started in the background.
failed=0
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL $*"
    failed=1
}

# wait_started OUT PID: waits (up to 2 minutes; the sanitizers make a start
# slow) until the example server PID wrote its "ns=N" line, the second of
# OUT after the URL; false when it ended or did not write it in time.
wait_started() {
    i=0
    while ! grep -q '^ns=' "$1" 2>/dev/null && kill -0 "$2" 2>/dev/null && [ $i -lt 1200 ]; do
        i=$((i + 1))
        sleep 0.1
    done
    grep -q '^ns=' "$1" 2>/dev/null
}
