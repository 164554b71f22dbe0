#!/bin/sh
# flat_server stops with exit code 1 and the reason on standard error when its
# set-up fails, and never prints its URL or serves: once on a port another
# flat_server listens on (the endpoint cannot open), once with a private key
# that is not its certificate's (the application cannot take it).
#
#   flat_server_setup_test.sh FLAT_SERVER
set -u
server=$1
. "$(dirname "$0")/script_support.sh"

# The first one holds a port.
"$server" --port 0 --host 127.0.0.1 --pki "$work/first" --seconds 120 >"$work/first.out" 2>"$work/first.err" &
pid=$!
wait_started "$work/first.out" $pid
port=$(sed -n 's|^opc.tcp://[^:]*:\([0-9]*\)$|\1|p' "$work/first.out")
if [ -z "$port" ]; then
    fail "the first flat_server did not start"
    cat "$work/first.out" "$work/first.err"
else
    "$server" --port "$port" --host 127.0.0.1 --pki "$work/second" --seconds 3 >"$work/out" 2>"$work/err"
    code=$?
    [ $code -eq 1 ] || fail "on a port in use: exit code $code, not 1"
    grep -q "^flat_server: cannot open the endpoint opc.tcp://127.0.0.1:$port: .*(address in use)$" "$work/err" ||
        { fail "on a port in use: no reason on standard error"; cat "$work/err"; }
    grep -q 'Serving' "$work/out" && fail "on a port in use: it said it serves"
    echo "checked a port in use ($port)"
fi
kill -TERM $pid 2>/dev/null
wait $pid

# A key of another certificate beside own.der.
mkdir -p "$work/mismatch"
cp "$work/first/own.der" "$work/mismatch/own.der"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/mismatch/own_key.pem" 2>/dev/null ||
    fail "openssl made no key"
"$server" --port 0 --host 127.0.0.1 --pki "$work/mismatch" --seconds 3 >"$work/out" 2>"$work/err"
code=$?
[ $code -eq 1 ] || fail "with a mismatched key: exit code $code, not 1"
grep -q '^flat_server: cannot open the endpoint .*(0x80890000)$' "$work/err" ||
    { fail "with a mismatched key: no line of flat_server's on standard error"; cat "$work/err"; }
grep -qF "the private key ('$work/mismatch/own_key.pem') do not belong together" "$work/err" ||
    { fail "with a mismatched key: the reason is not on standard error"; cat "$work/err"; }
grep -q 'Serving' "$work/out" && fail "with a mismatched key: it said it serves"
echo "checked a mismatched key"
exit $failed
