#!/bin/sh
# An example that cannot start shows why on standard error by default, with
# the path and the system's reason, and nothing of the library with --quiet;
# standard output keeps only the example's own lines. The PKI folder's
# trusted/ is a link to nothing: the example's mkdir takes it for a folder,
# the library finds nothing there. Then both clients connect to a port taken
# with port 0 and closed again: the same status on their connect line
# (BadCommunicationError), the URL and "Connection refused" on standard error,
# recorded once.
# Last core_client meets a server that takes the connection and stays silent
# (and one that answers the HEL, then nothing): BadTimeout on its connect
# line after one wait, one connection taken (its endpoint probe's silence is
# the answer; the session does not wait a second network timeout for it).
#
#   failure_reason_test.sh FLAT_CLIENT CORE_CLIENT
set -u
. "$(dirname "$0")/script_support.sh"

# "Certificate trust list location does not exist ('<pki>/trusted'): No such file or directory"
reason="Certificate trust list location does not exist ('$work/pki/trusted'): No such file or directory"
mkdir -p "$work/pki/rejected" "$work/pki/own"
ln -s "$work/nowhere" "$work/pki/trusted"

check() {
    name=$1
    shift
    "$@" >"$work/out" 2>"$work/err"
    code=$?
    [ "$code" -ne 0 ] || fail "$name: exit code 0 with a PKI folder it cannot use"
    grep -qF -- "$reason" "$work/err" || { fail "$name: the reason is not on standard error"; cat "$work/err"; }
    grep -qF -- "does not exist" "$work/out" && fail "$name: a library record on standard output"
    "$@" --quiet >"$work/out" 2>"$work/err"
    grep -qF -- "does not exist" "$work/err" && { fail "$name --quiet: a library record on standard error"; cat "$work/err"; }
    grep -qF -- "does not exist" "$work/out" && fail "$name --quiet: a library record on standard output"
    echo "checked $name"
}

check flat_client "$1" --url opc.tcp://127.0.0.1:1 --policy None --mode None --pki "$work/pki"
check core_client "$2" --url opc.tcp://127.0.0.1:1 --pki "$work/pki"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
url="opc.tcp://127.0.0.1:$port"
refused="UA TCP connect to $url failed: Connection refused (0x80050000)"
connect() {
    name=$1
    shift
    "$@" >"$work/out" 2>"$work/err"
    grep -q '"step":"connect","status":"0x80050000"' "$work/out" ||
        { fail "$name: the connect line has not BadCommunicationError"; cat "$work/out"; }
    grep -qF -- "$refused" "$work/err" || { fail "$name: no '$refused' on standard error"; cat "$work/err"; }
    # One failed connect, one record: core_client's endpoint probe is not followed by a second try.
    records=$(grep -cF -- "UA TCP connect to $url failed" "$work/err")
    [ "$records" -eq 1 ] || { fail "$name: the failed connect recorded $records times, not once"; cat "$work/err"; }
    "$@" --quiet >"$work/out" 2>"$work/err"
    grep -qF -- "UA TCP connect" "$work/err" && fail "$name --quiet: the library's record on standard error"
    echo "checked $name against $url"
}
rm -rf "$work/pki"
mkdir -p "$work/pki"
connect flat_client "$1" --url "$url" --policy None --mode None --pki "$work/pki"
connect core_client "$2" --url "$url" --pki "$work/pki"
# A peer that accepts and stays silent ("silent") or answers the HEL with an
# ACK and then nothing ("ack"); it writes its port, then one line per
# connection it took.
cat >"$work/silent.py" <<'PY'
import socket, struct, sys, threading
mode, out = sys.argv[1], sys.argv[2]
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
held = []
def serve(c):
    if mode == "ack":
        c.recv(8192)
        c.sendall(b"ACKF" + struct.pack("<IIIIII", 28, 0, 65536, 65536, 0, 0))
while True:
    c, _ = s.accept()
    held.append(c)
    with open(out, "a") as f:
        f.write("taken\n")
    threading.Thread(target=serve, args=(c,), daemon=True).start()
PY
for mode in silent ack; do
    : >"$work/taken"
    rm -f "$work/port"
    python3 "$work/silent.py" "$mode" "$work/taken" >"$work/port" &
    peer=$!
    tries=0
    while [ ! -s "$work/port" ] && [ "$tries" -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
    "$2" --url "opc.tcp://127.0.0.1:$(cat "$work/port")" --pki "$work/pki" --network-timeout 2000 --quiet \
        >"$work/out" 2>"$work/err"
    kill "$peer"
    wait "$peer" 2>/dev/null
    grep -q '"step":"connect","status":"0x800A0000"' "$work/out" ||
        { fail "core_client against a $mode peer: the connect line has not BadTimeout"; cat "$work/out"; }
    taken=$(wc -l <"$work/taken")
    [ "$taken" -eq 1 ] || fail "core_client against a $mode peer: $taken connections, not 1 (a second wait)"
    echo "checked core_client against a $mode peer"
done
exit $failed
