#!/bin/sh
# A start-up, short sessions and the disconnects of the example servers and
# clients write no Error or Warning record when nothing is wrong, in any of
# several rounds (some records came only now and then: a race, a disconnect
# that cut a Publish short). Each server starts on port 0 with the library's
# trace on from Warning up (the preloaded TRACE_LIB turns it on, into a file
# per program); then, ROUNDS times (default 3), every client runs against
# it under None: flat_client through its steps (read, write, browse, call,
# subscribe), core_client and object_client with a short subscription,
# redundant_client with the server twice in its set (by
# address and by name), and the guide's plain
# C client (docs/guide/read.c, which advises no callback table; the guide's
# Plant nodes are not there, its answers do not matter), and a node-opcua
# session (tests/interop/core_server_client.js: a session, a Read of the
# server's time, its close), a peer the library does not write. Then the
# server stops. Every record found is listed with the program and the round.
# Without node-opcua installed (npm ci in tests/interop) the peer's rounds
# are left out with a line saying so, and under CI=true that fails.
#
#   warning_records_test.sh TRACE_LIB FLAT_CLIENT CORE_CLIENT OBJECT_CLIENT REDUNDANT_CLIENT GUIDE_READ SERVER...
set -u
preload=$1
flat=$2
core=$3
object=$4
redundant=$5
guide=$6
shift 6
rounds=${ROUNDS:-3}
. "$(dirname "$0")/script_support.sh"
interop=$(cd "$(dirname "$0")/../interop" && pwd)
peer=
if command -v node >/dev/null 2>&1 && [ -d "$interop/node_modules/node-opcua" ]; then
    peer="$interop/core_server_client.js"
elif [ "${CI:-}" = true ]; then
    fail "node-opcua is not installed in $interop (npm ci there)"
else
    echo "node-opcua is not installed in $interop: its sessions are left out"
fi
# The preloaded library comes before the sanitizer's runtime in the list of libraries; that is harmless here.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export ASAN_OPTIONS

# Lists the Warning and Error records of a trace file; true when there are none.
no_records() {
    [ -f "$1" ] || return 0
    if grep -E '^[0-9.]+ [0-9:.]+ [0-9]+ \(0x[0-9A-F]+\) (Warning|Error|Fatal) ' "$1" >"$work/found"; then
        sed 's/^/    /' "$work/found"
        return 1
    fi
    return 0
}

# The preloaded library's own record at the program's end: the trace was on all along.
trace_on() {
    grep -q 'the trace was on to the end' "$1" 2>/dev/null
}
# Its record at the start, for a program that ends the library (QxExit) before it ends.
trace_started() {
    grep -q 'the trace is on' "$1" 2>/dev/null
}

# client NAME LOG EXPECTED_CODE PROGRAM ARGS...: runs one client with the trace into LOG.
client() {
    label=$1
    log=$2
    expected=$3
    shift 3
    OSTRIK_TEST_TRACE="$log" LD_PRELOAD="$preload" "$@" >"$log.out" 2>"$log.err"
    code=$?
    [ "$expected" = any ] || [ $code -eq "$expected" ] ||
        { fail "$label ended with $code"; cat "$log.out" "$log.err"; }
    trace_started "$log" || fail "the trace of $label was not on"
    no_records "$log" || fail "$label wrote the records above"
}

for server in "$@"; do
    name=$(basename "$server")
    dir="$work/$name"
    mkdir -p "$dir"
    OSTRIK_TEST_TRACE="$dir/server.log" LD_PRELOAD="$preload" \
        "$server" --port 0 --host 127.0.0.1 --pki "$dir/pki" --seconds 600 >"$dir/out" 2>"$dir/err" &
    pid=$!
    # Its first two lines are the URL and ns=N.
    if ! wait_started "$dir/out" $pid; then
        fail "$name did not start"
        cat "$dir/out" "$dir/err"
        kill $pid 2>/dev/null
        wait $pid
        continue
    fi
    url=$(head -n 1 "$dir/out")
    ns=$(sed -n 's/^ns=//p' "$dir/out")
    # The same server by another name, the redundant client's second server.
    other=$(echo "$url" | sed 's|//127.0.0.1:|//localhost:|')
    # object_server alone has conditions to refresh.
    refresh=--no-refresh
    [ "$name" = object_server ] && refresh=
    round=1
    while [ $round -le "$rounds" ]; do
        at="$name, round $round"
        # The clients trust the server's certificate; the servers need none of the clients' under None.
        client "flat_client against $at" "$dir/flat.$round.log" 0 \
            "$flat" --url "$url" --policy None --mode None --pki "$dir/flat" --accept-all --ns "$ns"
        client "core_client against $at" "$dir/core.$round.log" 0 \
            "$core" --url "$url" --pki "$dir/core" --accept-all --subscribe-seconds 1
        client "object_client against $at" "$dir/object.$round.log" 0 \
            "$object" --url "$url" --pki "$dir/object" --subscribe-seconds 1 $refresh
        client "redundant_client against $at" "$dir/redundant.$round.log" 0 \
            "$redundant" --url "$url" --url "$other" --redundancy warm --node "ns=$ns;s=Demo.Double" --seconds 1
        client "the guide's read against $at" "$dir/guide.$round.log" any "$guide" "$url" "$ns"
        if [ -n "$peer" ]; then
            node "$peer" "$url" None None "$dir/peer" session,time "ns=$ns" >"$dir/peer.$round.out" 2>&1
            grep -q '"done":true' "$dir/peer.$round.out" ||
                { fail "node-opcua's session against $at did not end well"; cat "$dir/peer.$round.out"; }
        fi
        round=$((round + 1))
    done
    kill -TERM $pid
    wait $pid
    code=$?
    [ $code -eq 0 ] || { fail "$name ended with $code"; cat "$dir/err"; }
    trace_on "$dir/server.log" || fail "$name's trace was not on to its end"
    no_records "$dir/server.log" || fail "$name wrote the records above"
    echo "checked $name with every client, $rounds rounds"
done
exit $failed
