#!/bin/bash
# The example server's resident memory (VmRSS, MB) before, while a peer holds
# unfinished messages (or churns connections) and 3 s and 10 s after it
# closed them; with PROBE=1 then also after a malloc_trim(0) called in the
# server with gdb (what the allocator keeps but nothing uses).
#
#   bench/ua_tcp_holding_memory.sh SERVER N K S hold|churn [server options...]
#
# for example: bench/ua_tcp_holding_memory.sh build-rel/examples/core_server 100 256 8192 hold
set -u
server=$1; conns=$2; chunks=$3; size=$4; mode=$5; shift 5
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$server" --port "$port" --pki "$work/pki" --quiet "$@" >"$work/server.out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "Serving" "$work/server.out" 2>/dev/null && break; sleep 0.1; done
sleep 1
rss() { awk '/VmRSS/ {printf "%.1f", $2/1024}' "/proc/$pid/status"; }
start=$(rss)
coproc PEER { python3 "$here/ua_tcp_holding_peer.py" 127.0.0.1 "$port" "$conns" "$chunks" "$size" "$mode"; }
read -r _ <&"${PEER[0]}"
sleep 1
held=$(rss)
echo >&"${PEER[1]}"
read -r _ <&"${PEER[0]}"
sleep 3
after=$(rss)
sleep 7
after10=$(rss)
trimmed=
if [ -n "${PROBE:-}" ]; then
    gdb -p "$pid" -batch -ex "call (int)malloc_trim(0)" >/dev/null 2>&1
    sleep 1
    trimmed=", after malloc_trim(0) $(rss) MB"
fi
echo >&"${PEER[1]}"
kill "$pid"
wait "$pid" 2>/dev/null
echo "start $start MB, $mode $held MB, 3 s after the close $after MB, 10 s after $after10 MB$trimmed"
