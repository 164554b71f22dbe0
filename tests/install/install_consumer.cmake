cmake_minimum_required(VERSION 3.20)
# Installs the built library into a fresh prefix and builds an application
# outside the source tree against it twice: through the CMake package and
# through pkg-config, in C11 with -pedantic -Werror; each program must run.
# The same for a C++17 application of the object interface, which serves a
# variable and reads it back over loopback.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DC_COMPILER=...
#         -DCXX_COMPILER=... -DGENERATOR=... -DSANITIZER_FLAGS="..." -P install_consumer.cmake
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR C_COMPILER CXX_COMPILER GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_consumer: ${var} not set")
  endif()
endforeach()
separate_arguments(san UNIX_COMMAND "${SANITIZER_FLAGS}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run("install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

# What an application gets: the library with its links, the flat headers, the
# object interface's headers, the pkg-config file and the CMake package; no
# header of the core.
include(GNUInstallDirs)
set(libdir "${prefix}/lib")
foreach(f libOstrikUA.so.5.53.0 libOstrikUA.so.5 libOstrikUA.so pkgconfig/ostrikua.pc
          cmake/OstrikUA/OstrikUAConfig.cmake cmake/OstrikUA/OstrikUAConfigVersion.cmake)
  if(NOT EXISTS "${libdir}/${f}")
    message(FATAL_ERROR "not installed: lib/${f}")
  endif()
endforeach()
if(NOT IS_SYMLINK "${libdir}/libOstrikUA.so" OR NOT IS_SYMLINK "${libdir}/libOstrikUA.so.5")
  message(FATAL_ERROR "the development link and the SONAME link must be links")
endif()
file(GLOB_RECURSE headers RELATIVE "${prefix}/include" "${prefix}/include/*")
list(LENGTH headers count)
if(count EQUAL 0 OR NOT "ostrikua/capi.h" IN_LIST headers)
  message(FATAL_ERROR "ostrikua/capi.h not installed")
endif()
if(NOT "ostrikua/velquin/velquin.h" IN_LIST headers)
  message(FATAL_ERROR "ostrikua/velquin/velquin.h not installed")
endif()
foreach(h ${headers})
  if(NOT h MATCHES "^ostrikua/[a-z0-9_]+\\.h$" AND NOT h MATCHES "^ostrikua/velquin/([a-z]+/)?[a-z0-9_.]+\\.(h|def)$")
    message(FATAL_ERROR "installed a header that is neither the flat interface's nor the object interface's: include/${h}")
  endif()
endforeach()

# The library's own dependencies (OpenSSL, libxml2) are linked privately: the
# package files name none of them, and the consumers below are configured
# with both packages made unfindable, so that a machine without their
# development files builds an application all the same.
foreach(f cmake/OstrikUA/OstrikUAConfig.cmake cmake/OstrikUA/OstrikUATargets.cmake pkgconfig/ostrikua.pc)
  file(READ "${libdir}/${f}" text)
  if(text MATCHES "OpenSSL|LibXml2|openssl|libxml")
    message(FATAL_ERROR "lib/${f} makes an application depend on OpenSSL or libxml2")
  endif()
endforeach()
set(no_private_deps -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=TRUE -DCMAKE_DISABLE_FIND_PACKAGE_LibXml2=TRUE)

# The C++ consumer's certificate (its application URI and the loopback
# address), made with the openssl command as flat_server makes its own.
set(pki "${WORK_DIR}/velquin_pki")
file(MAKE_DIRECTORY "${pki}/trusted" "${pki}/rejected")
run("make the C++ consumer's certificate" openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30
    -keyout "${pki}/own_key.pem" -out "${pki}/own.pem" -subj "/CN=OstrikUA installed consumer/O=OstrikUA"
    -addext "subjectAltName=URI:urn:ostrik:install:velquin,IP:127.0.0.1,DNS:localhost"
    -addext "keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign"
    -addext "extendedKeyUsage=serverAuth,clientAuth")
run("convert the C++ consumer's certificate" openssl x509 -in "${pki}/own.pem" -outform DER -out "${pki}/own.der")

# Through the CMake package.
set(build "${WORK_DIR}/cmake-build")
run("configure the consumer" ${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${build}" -G "${GENERATOR}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_BUILD_TYPE=Debug" ${no_private_deps} "-DCMAKE_C_FLAGS=${SANITIZER_FLAGS}"
    "-DCMAKE_CXX_FLAGS=${SANITIZER_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZER_FLAGS}")
run("build the consumer" ${CMAKE_COMMAND} --build "${build}")
run("run the consumer (CMake package)" "${build}/consumer")
message(STATUS "CMake package: ${last_output}")
if(NOT last_output MATCHES "QxInit: Good\nEverything is as expected\.")
  message(FATAL_ERROR "the consumer did not start the library or print the text of Good")
endif()
run("run the C++ consumer (CMake package)" "${build}/velquin_consumer" "${pki}")
message(STATUS "CMake package, C++: ${last_output}")
if(NOT last_output MATCHES "value 0x00000000: 4711\nVelquin: Good")
  message(FATAL_ERROR "the C++ consumer did not read its variable back")
endif()
if(NOT last_output MATCHES "model designer: ModelDesignerRoot\n" OR
   NOT last_output MATCHES "duplicate: Dup, class 2, data type i=6, 2 references\n")
  message(FATAL_ERROR "the C++ consumer did not read the duplicate's description or find the model designer")
endif()

# Through pkg-config, with the prefix's folder as its only search path: no
# other package's .pc file can be found.
unset(ENV{PKG_CONFIG_PATH})
set(ENV{PKG_CONFIG_LIBDIR} "${libdir}/pkgconfig")
run("pkg-config" pkg-config --cflags --libs ostrikua)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("compile the consumer (pkg-config)" "${C_COMPILER}" -std=c11 -pedantic -Werror -Wall -Wextra ${san}
    "${CONSUMER_DIR}/consumer.c" ${flags} "-Wl,-rpath,${libdir}" -o "${WORK_DIR}/consumer-pc")
run("run the consumer (pkg-config)" "${WORK_DIR}/consumer-pc")
message(STATUS "pkg-config: ${last_output}")
if(NOT last_output MATCHES "QxInit: Good\nEverything is as expected\.")
  message(FATAL_ERROR "the consumer did not start the library or print the text of Good")
endif()
run("compile the C++ consumer (pkg-config)" "${CXX_COMPILER}" -std=c++17 -pedantic -Werror -Wall -Wextra ${san}
    "${CONSUMER_DIR}/velquin_consumer.cpp" ${flags} "-Wl,-rpath,${libdir}" -o "${WORK_DIR}/velquin_consumer-pc")
run("run the C++ consumer (pkg-config)" "${WORK_DIR}/velquin_consumer-pc" "${pki}")
message(STATUS "pkg-config, C++: ${last_output}")
if(NOT last_output MATCHES "value 0x00000000: 4711\nVelquin: Good")
  message(FATAL_ERROR "the C++ consumer did not read its variable back")
endif()

# The two short programs of the README's Installing section, built as their
# first lines say.
set(hello_dir "${CMAKE_CURRENT_LIST_DIR}/../../examples/installed")
run("compile hello.c (pkg-config)" "${C_COMPILER}" -std=c11 -pedantic -Werror -Wall -Wextra ${san}
    "${hello_dir}/hello.c" ${flags} "-Wl,-rpath,${libdir}" -o "${WORK_DIR}/hello-c")
run("run hello.c" "${WORK_DIR}/hello-c")
if(NOT last_output STREQUAL "ns=2;s=Motor.Speed: Everything is as expected.\n")
  message(FATAL_ERROR "hello.c printed:\n${last_output}")
endif()
run("compile hello.cpp (pkg-config)" "${CXX_COMPILER}" -std=c++17 -pedantic -Werror -Wall -Wextra ${san}
    "${hello_dir}/hello.cpp" ${flags} "-Wl,-rpath,${libdir}" -o "${WORK_DIR}/hello-cpp")
run("run hello.cpp" "${WORK_DIR}/hello-cpp")
if(NOT last_output STREQUAL "ns=2;s=Motor.Speed = 1450: Everything is as expected.\n")
  message(FATAL_ERROR "hello.cpp printed:\n${last_output}")
endif()

# The example server written against the flat interface builds outside the
# tree too, from the installed headers and library alone, and serves.
set(flat_source "${CMAKE_CURRENT_LIST_DIR}/../../examples/flat_server.c")
run("compile flat_server (pkg-config)" "${C_COMPILER}" -std=c11 -pedantic -Werror -Wall -Wextra ${san}
    "${flat_source}" ${flags} -lm -pthread "-Wl,-rpath,${libdir}" -o "${WORK_DIR}/flat_server")
run("flat_server --help" "${WORK_DIR}/flat_server" --help)
if(NOT last_output MATCHES "--no-anonymous")
  message(FATAL_ERROR "flat_server --help did not list its options:\n${last_output}")
endif()
run("run flat_server" "${WORK_DIR}/flat_server" --port 0 --host 127.0.0.1 --pki "${WORK_DIR}/flat_pki" --seconds 0.5)
if(NOT last_output MATCHES "^opc\\.tcp://127\\.0\\.0\\.1:[0-9]+\nns=[0-9]+\n")
  message(FATAL_ERROR "flat_server did not print its URL and namespace:\n${last_output}")
endif()
message(STATUS "flat_server: ${last_output}")

# The example client written against the flat interface, likewise: built from
# the installed headers and library alone; its usage printed, a wrong command
# line refused before the library starts.
set(flat_client_source "${CMAKE_CURRENT_LIST_DIR}/../../examples/flat_client.c")
run("compile flat_client (pkg-config)" "${C_COMPILER}" -std=c11 -pedantic -Werror -Wall -Wextra ${san}
    "${flat_client_source}" ${flags} "-Wl,-rpath,${libdir}" -o "${WORK_DIR}/flat_client")
run("flat_client --help" "${WORK_DIR}/flat_client" --help)
if(NOT last_output MATCHES "--accept-all" OR NOT last_output MATCHES "--policy None\\|Basic128Rsa15\\|Basic256\\|Basic256Sha256")
  message(FATAL_ERROR "flat_client --help did not list its options:\n${last_output}")
endif()
execute_process(COMMAND "${WORK_DIR}/flat_client" --url opc.tcp://127.0.0.1:1 --policy None --mode Sign
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2)
  message(FATAL_ERROR "flat_client took a wrong command line (${rc}):\n${out}\n${err}")
endif()
# The two examples built here talk: the client's every step against the
# server, anonymous over None (the Demo namespace found by its URI). The
# script is a file: a list argument would split its lines at the semicolons.
file(WRITE "${WORK_DIR}/pair.sh" [=[
# The server's first lines (URL, ns=N) on standard output; the library's records, which the
# examples show on standard error, in a file of their own.
"$1" --port 0 --host 127.0.0.1 --pki "$3" --seconds 120 > "$3.out" 2> "$3.err" &
server=$!
i=0
while ! grep -q '^ns=' "$3.out" 2>/dev/null; do
  i=$((i + 1))
  if [ $i -gt 600 ]; then break; fi
  sleep 0.1
done
"$2" --url "$(head -n 1 "$3.out")" --policy None --mode None --pki "$4"
rc=$?
kill $server
wait $server
exit $rc
]=])
run("flat_client against flat_server" sh "${WORK_DIR}/pair.sh" "${WORK_DIR}/flat_server" "${WORK_DIR}/flat_client"
    "${WORK_DIR}/pair_server" "${WORK_DIR}/pair_client")
if(NOT last_output MATCHES "\"step\":\"subscribe\",\"status\":\"0x00000000\"" OR
   NOT last_output MATCHES "\"step\":\"exit\",\"status\":\"0x00000000\"")
  message(FATAL_ERROR "flat_client did not pass every step against flat_server:\n${last_output}")
endif()
message(STATUS "flat_client against flat_server:\n${last_output}")

# The examples written against the object interface build from the installed
# headers and library alone as well (object_client makes its certificate
# with OpenSSL itself, so it alone links libcrypto), and the client passes
# every step against the server, both built here.
# Their sources are compiled without the sanitizers' instrumentation (it
# would take most of the time, and the tree's build checks them), then linked
# with the sanitizers' runtime, which the library needs.
set(examples_dir "${CMAKE_CURRENT_LIST_DIR}/../../examples")
run("pkg-config --cflags" pkg-config --cflags ostrikua)
string(STRIP "${last_output}" cflags)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
file(GLOB object_server_sources "${examples_dir}/object_server/*.cpp")
set(object_server_objects "")
foreach(source ${object_server_sources})
  get_filename_component(stem "${source}" NAME_WE)
  run("compile object_server/${stem}.cpp (pkg-config)" "${CXX_COMPILER}" -std=c++17 -pedantic -Werror -Wall -Wextra
      ${cflags} -c "${source}" -o "${WORK_DIR}/object_server_${stem}.o")
  list(APPEND object_server_objects "${WORK_DIR}/object_server_${stem}.o")
endforeach()
run("link object_server (pkg-config)" "${CXX_COMPILER}" ${san} ${object_server_objects} ${flags} -pthread
    "-Wl,-rpath,${libdir}" -o "${WORK_DIR}/object_server")
run("object_server --help" "${WORK_DIR}/object_server" --help)
if(NOT last_output MATCHES "--export FILE")
  message(FATAL_ERROR "object_server --help did not list its options:\n${last_output}")
endif()
run("compile object_client (pkg-config)" "${CXX_COMPILER}" -std=c++17 -pedantic -Werror -Wall -Wextra ${cflags}
    -c "${examples_dir}/object_client.cpp" -o "${WORK_DIR}/object_client.o")
run("link object_client (pkg-config)" "${CXX_COMPILER}" ${san} "${WORK_DIR}/object_client.o" ${flags} -lcrypto -pthread
    "-Wl,-rpath,${libdir}" -o "${WORK_DIR}/object_client")
run("object_client --help" "${WORK_DIR}/object_client" --help)
if(NOT last_output MATCHES "--missing-node ID")
  message(FATAL_ERROR "object_client --help did not list its options:\n${last_output}")
endif()
run("object_client against object_server" sh "${WORK_DIR}/pair.sh" "${WORK_DIR}/object_server"
    "${WORK_DIR}/object_client" "${WORK_DIR}/object_pair_server" "${WORK_DIR}/object_pair_client")
if(NOT last_output MATCHES "\"step\":\"watch\",\"status\":\"0x00000000\"" OR
   NOT last_output MATCHES "\"step\":\"disconnect\",\"status\":\"0x00000000\"")
  message(FATAL_ERROR "object_client did not pass every step against object_server:\n${last_output}")
endif()
message(STATUS "object_client against object_server:\n${last_output}")

# Programs that write names in place of numbers (names.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/names.cmake")
# The user guide's programs (guide.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/guide.cmake")
