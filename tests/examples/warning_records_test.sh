#!/bin/sh
# A start-up and a short session of the example servers and the flat clients
# write no Error or Warning record when nothing is wrong: each server starts
# on port 0 with the library's trace on from Warning up (the preloaded
# TRACE_LIB turns it on, into a file per program), flat_client connects
# under None and goes through its steps (read, write, browse, call,
# subscribe), the guide's plain C client (docs/guide/read.c, which advises
# no callback table) connects, reads, writes and calls (the guide's Plant
# nodes are not there: its answers do not matter), then the server stops.
# Every record found is listed.
#
#   warning_records_test.sh TRACE_LIB FLAT_CLIENT GUIDE_READ SERVER...
set -u
preload=$1
client=$2
guide=$3
shift 3
. "$(dirname "$0")/script_support.sh"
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

for server in "$@"; do
    name=$(basename "$server")
    mkdir -p "$work/$name"
    OSTRIK_TEST_TRACE="$work/$name/server.log" LD_PRELOAD="$preload" \
        "$server" --port 0 --host 127.0.0.1 --pki "$work/$name/pki" --seconds 120 \
        >"$work/$name/out" 2>"$work/$name/err" &
    pid=$!
    # Its first two lines are the URL and ns=N; the sanitizers make the start slow.
    i=0
    while ! grep -q '^ns=' "$work/$name/out" 2>/dev/null && kill -0 $pid 2>/dev/null && [ $i -lt 1200 ]; do
        i=$((i + 1))
        sleep 0.1
    done
    if ! grep -q '^ns=' "$work/$name/out"; then
        fail "$name did not start"
        cat "$work/$name/out" "$work/$name/err"
        kill $pid 2>/dev/null
        wait $pid
        continue
    fi
    url=$(head -n 1 "$work/$name/out")
    ns=$(sed -n 's/^ns=//p' "$work/$name/out")
    # The client trusts the server's certificate; the servers need none of the client under None.
    OSTRIK_TEST_TRACE="$work/$name/client.log" LD_PRELOAD="$preload" \
        "$client" --url "$url" --policy None --mode None --pki "$work/$name/client" --accept-all --ns "$ns" \
        >"$work/$name/client.out" 2>"$work/$name/client.err"
    code=$?
    [ $code -eq 0 ] || { fail "flat_client against $name ended with $code"; cat "$work/$name/client.out" "$work/$name/client.err"; }
    OSTRIK_TEST_TRACE="$work/$name/guide.log" LD_PRELOAD="$preload" "$guide" "$url" "$ns" \
        >"$work/$name/guide.out" 2>&1
    kill -TERM $pid
    wait $pid
    code=$?
    [ $code -eq 0 ] || { fail "$name ended with $code"; cat "$work/$name/err"; }
    trace_on "$work/$name/server.log" || fail "$name's trace was not on to its end"
    trace_on "$work/$name/client.log" || fail "the trace of flat_client against $name was not on to its end"
    # The guide's Plant nodes are not there: the server's record of the guide's call on one is the client's doing.
    grep -v 'Unable to find object with id: ns=[0-9]*;s=Plant$' "$work/$name/server.log" >"$work/$name/server.kept"
    no_records "$work/$name/server.kept" || fail "$name wrote the records above"
    no_records "$work/$name/client.log" || fail "flat_client against $name wrote the records above"
    trace_started "$work/$name/guide.log" || fail "the trace of the guide's read against $name was not on"
    no_records "$work/$name/guide.log" || fail "the guide's read against $name wrote the records above"
done
exit $failed
