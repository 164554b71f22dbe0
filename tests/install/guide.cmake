# Included by install_consumer.cmake (its prefix, pkg-config flags, sanitizer
# flags and run() in scope): the programs of docs/guide.md, built from the
# prefix as the guide says (none_server.cpp is run against node-opcua by the
# interop test NoneServerInterop), run against each other: the C++ server (folder,
# variables, method, alarm, certificate, log file, NodeSet2 export, model
# designer) on a free port, the C++ client (read, subscribe, write, call) and
# the plain synchronous C client (read, write, call) and the event client
# (an alarm's event with chosen fields) against it, then the NodeSet2 import
# of what the server exported, and the historizing variable read back.
set(guide_dir "${CMAKE_CURRENT_LIST_DIR}/../../docs/guide")
set(guide_work "${WORK_DIR}/guide")
file(MAKE_DIRECTORY "${guide_work}/pki/trusted" "${guide_work}/pki/rejected")
foreach(program none_server server client events nodeset history)
  run("compile the guide's ${program}.cpp" "${CXX_COMPILER}" -std=c++17 -pedantic -Werror -Wall -Wextra ${san}
      "${guide_dir}/${program}.cpp" ${flags} "-Wl,-rpath,${libdir}" -o "${guide_work}/${program}")
endforeach()
run("compile the guide's read.c" "${C_COMPILER}" -std=c11 -pedantic -Werror -Wall -Wextra ${san}
    "${guide_dir}/read.c" ${flags} "-Wl,-rpath,${libdir}" -o "${guide_work}/read")

# The server's certificate as the guide makes it.
run("make the guide server's certificate" openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30
    -keyout "${guide_work}/pki/own_key.pem" -out "${guide_work}/pki/own.pem" -subj "/CN=Guide server"
    -addext "subjectAltName=URI:urn:example:guide:server,IP:127.0.0.1,DNS:localhost"
    -addext "keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign"
    -addext "extendedKeyUsage=serverAuth,clientAuth")
run("convert the guide server's certificate" openssl x509 -in "${guide_work}/pki/own.pem" -outform DER
    -out "${guide_work}/pki/own.der")

# The server in the background until both clients are done; its output and
# the clients' in files of their own.
file(WRITE "${guide_work}/run.sh" [=[
cd "$1"
# The server takes a port free when it asks, which another program may take
# before it listens: a server that ended before it served is started again.
attempt=0
while :; do
  attempt=$((attempt + 1))
  ./server pki server.log plant.xml > server.out 2> server.err &
  server=$!
  i=0
  while ! grep -q '^ns=' server.out 2>/dev/null && kill -0 $server 2>/dev/null && [ $i -le 600 ]; do
    i=$((i + 1))
    sleep 0.1
  done
  grep -q '^ns=' server.out 2>/dev/null && break
  kill $server 2>/dev/null
  if [ $i -gt 600 ] || [ $attempt -ge 5 ]; then cat server.out server.err; exit 1; fi
done
url=$(head -n 1 server.out)
ns=$(sed -n 's/^ns=//p' server.out)
./client "$url" "$ns" > client.out 2>&1
client=$?
./read "$url" "$ns" > read.out 2>&1
read=$?
./events "$url" "$ns" > events.out 2>&1
events=$?
kill $server
wait $server
serverrc=$?
cat server.out server.err client.out read.out events.out
[ $client -eq 0 ] && [ $read -eq 0 ] && [ $events -eq 0 ] && [ $serverrc -eq 0 ]
]=])
run("the guide's server and clients" sh "${guide_work}/run.sh" "${guide_work}")
message(STATUS "guide:\n${last_output}")
foreach(expected "alarm active" "read Plant.Temperature: Good, 20" "subscribe: Good" "write Plant.Temperature = 95: Good"
                 "data change 95: received" "call Plant.Add\\(2, 3.5\\): Good, 5.5"
                 "read Plant.Temperature: Everything is as expected., 42.5"
                 "call Plant.Add\\(2, 3.5\\): Everything is as expected., 5.5"
                 "subscribe to events: Good" "event: Severity 500, Message Temperature out of range")
  if(NOT last_output MATCHES "${expected}")
    message(FATAL_ERROR "the guide's programs did not show '${expected}':\n${last_output}")
  endif()
endforeach()
file(READ "${guide_work}/server.log" log)
if(NOT log MATCHES "guide server starting" OR NOT log MATCHES "guide server stopped")
  message(FATAL_ERROR "the guide server's log file lacks its own records:\n${log}")
endif()
run("the guide's NodeSet2 import" "${guide_work}/nodeset" "${guide_work}/plant.xml" "${guide_work}/plant2.xml")
if(NOT last_output STREQUAL "import: Good\nPlant.Temperature: imported\nexport: Good\n")
  message(FATAL_ERROR "the guide's nodeset printed:\n${last_output}")
endif()
# Five values kept by the variable, three a read: the second read resumes at the continuation point.
# The program takes a port free when it asks, which another program may take before it listens:
# a run whose endpoint did not open (nothing read, no "history read" line) is started again.
file(WRITE "${guide_work}/history.sh" [=[
for attempt in 1 2 3 4 5; do
  "$1" > "$1.out" 2> "$1.err"
  rc=$?
  [ $rc -eq 0 ] && break
  grep -q '^history read' "$1.out" && break
done
cat "$1.out"
[ $rc -eq 0 ] || cat "$1.err" >&2
exit $rc
]=])
run("the guide's history" sh "${guide_work}/history.sh" "${guide_work}/history")
if(NOT last_output STREQUAL "history read 1: 10 20 30\nhistory read 2: 40 50\nhistory: Good\n")
  message(FATAL_ERROR "the guide's history printed:\n${last_output}")
endif()

# The guide shows the programs' own lines: every line of its C and C++
# snippets stands in one of them, so that a change of the programs cannot
# leave the guide behind.
file(WRITE "${guide_work}/snippets.sh" [=[
sources="$2/none_server.cpp $2/server.cpp $2/client.cpp $2/events.cpp $2/history.cpp $2/read.c $2/nodeset.cpp"
awk '/^```(c|cpp)$/ {inside = 1; next} /^```/ {inside = 0} inside' "$1" | while IFS= read -r line; do
  [ -z "$line" ] && continue
  if ! grep -qxF -- "$line" $sources; then echo "not in docs/guide/: $line"; exit 1; fi
done
]=])
run("the guide's snippets are the programs' lines" sh "${guide_work}/snippets.sh"
    "${CMAKE_CURRENT_LIST_DIR}/../../docs/guide.md" "${guide_dir}")
