cmake_minimum_required(VERSION 3.20)
# Installs the built library into a fresh prefix and checks its headers from
# the prefix alone (no folder of the source tree on any path):
#  - the object interface's headers form a closed set: each includes only
#    headers of the set (by a path relative to itself), the installed flat
#    headers (<ostrikua/...>) and the C++ standard library;
#  - every flat function has its comment, and the comments name none of the
#    library's own C++ code;
#  - a C application's typed handlers fill the callback tables without casts;
#  - every flat header compiles alone as C11 with -pedantic, every object
#    interface header alone as C++17 with -pedantic (a header included inside
#    a class or table, *.gen.h or *.def, with the header that includes it);
#  - the umbrella header includes every other header of the set, and
#    compiles together with <ostrikua/capi.h> in one translation unit.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DC_COMPILER=... -DCXX_COMPILER=... -P installed_headers.cmake
foreach(var BUILD_DIR WORK_DIR C_COMPILER CXX_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "installed_headers: ${var} not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
set(include "${prefix}/include")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}):\n${err}")
endif()

set(problems "")

# Compiles text as language (c or c++) in standard, front end only, with the
# prefix's include folder alone; a failure adds what to a problem line.
function(compile_probe language standard text what)
  if(language STREQUAL "c")
    set(compiler "${C_COMPILER}")
  else()
    set(compiler "${CXX_COMPILER}")
  endif()
  set(probe "${WORK_DIR}/probe.${language}")
  file(WRITE "${probe}" "${text}")
  execute_process(COMMAND "${compiler}" -x ${language} -std=${standard} -Werror -Wall -Wextra -pedantic -fsyntax-only
                          "-I${include}" "${probe}"
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    set(problems "${problems}\n${what}:\n${err}" PARENT_SCOPE)
  endif()
endfunction()

# The flat headers: C11 -pedantic.
file(GLOB flat RELATIVE "${include}" "${include}/ostrikua/*.h")
list(LENGTH flat flat_count)
if(flat_count EQUAL 0)
  message(FATAL_ERROR "no flat header installed")
endif()
foreach(h ${flat})
  compile_probe(c c11 "#include <${h}>\n" "${h} does not compile alone as C11")
  # Written for a C reader: no note of the library's own code (its C++
  # classes and operations, the generator's shape names).
  file(STRINGS "${include}/${h}" internal REGEX "(core|shape): |_API[^A-Za-z0-9_]|[a-z]Struct[^A-Za-z0-9_]|::")
  if(internal)
    list(GET internal 0 first)
    string(APPEND problems "\n${h} names the library's own code: ${first}")
  endif()
  # Every function declared comes after its comment.
  file(READ "${include}/${h}" text)
  string(REGEX MATCH "[^/\n]\n[A-Za-z][^\n(]*\\(" bare "${text}")
  if(bare AND NOT h STREQUAL "ostrikua/types.h")
    string(APPEND problems "\n${h} declares a function without a comment: ${bare}")
  endif()
endforeach()

# A C application's handlers fill the callback tables without a cast: each
# server slot has its handler's signature, the trace slot and
# QxBTraceEnableCallbackLogging take a C function.
compile_probe(c c11 [=[
#include <ostrikua/capi.h>
static QxStatusCode Object(void* object) { return object != 0 ? 0 : 1; }
static void Request(void* owner, void* request) { (void)owner, (void)request; }
static QxStatusCode Items(void* subscription, uint32_t count, void** requests) {
    (void)subscription, (void)requests;
    return count;
}
static QxStatusCode CreateSession(void* endpoint, void* session) { return endpoint == session; }
static QxStatusCode InvalidCertificate(void* endpoint, QxStatusCode status, const QxByteString* certificate,
                                       const char* policy, uint32_t mode) {
    (void)endpoint, (void)certificate, (void)policy, (void)mode;
    return status;
}
static void ChannelOpened(void* endpoint, QxStatusCode status, const char* channel, const QxByteString* certificate,
                          const char* thumbprint, uint32_t type, const char* policy, uint32_t mode, double lifetime) {
    (void)endpoint, (void)status, (void)channel, (void)certificate, (void)thumbprint, (void)type, (void)policy,
        (void)mode, (void)lifetime;
}
static void SessionCreated(void* endpoint, QxStatusCode status, const char* audit, const char* channel,
                           const QxByteString* certificate, const char* thumbprint, void* session) {
    (void)endpoint, (void)status, (void)audit, (void)channel, (void)certificate, (void)thumbprint, (void)session;
}
static void UrlMismatch(void* endpoint, QxStatusCode status, const char* audit, const char* channel,
                        const QxByteString* certificate, const char* thumbprint, void* session, const char* url) {
    (void)endpoint, (void)status, (void)audit, (void)channel, (void)certificate, (void)thumbprint, (void)session,
        (void)url;
}
static void SessionActivated(void* endpoint, QxStatusCode status, const QxNodeId* id, const char* audit,
                             uint32_t count, QxSignedSoftwareCertificate* certificates, QxUserIdentityToken* token) {
    (void)endpoint, (void)status, (void)id, (void)audit, (void)count, (void)certificates, (void)token;
}
static void Print(const char* time, const char* level, uint32_t thread, const char* group, const char* source,
                  const char* message) {
    (void)time, (void)level, (void)thread, (void)group, (void)source, (void)message;
}
static void Log(QxTraceFunction trace, const char* time, const char* level, uint32_t thread, const char* group,
                const char* source, const char* message) {
    trace(time, level, thread, group, source, message);
}
int main(void) {
    QxServerCallbackTable server = {0};
    QxCommonCallbackTable common = {0};
    uint32_t status = 0;
    server.m_QxSEndpointOnCreateSession = CreateSession;
    server.m_QxSEndpointOnDeleteSession = Request;
    server.m_QxSEndpointOnInvalidCertificate = InvalidCertificate;
    server.m_QxSEndpointOnSecureChannelOpened = ChannelOpened;
    server.m_QxSEndpointOnSessionCreated = SessionCreated;
    server.m_QxSEndpointOnUrlMismatch = UrlMismatch;
    server.m_QxSEndpointOnSessionActivated = SessionActivated;
    server.m_QxSSubscriptionOnCreate = Object;
    server.m_QxSSubscriptionOnModify = Object;
    server.m_QxSSubscriptionHandleDelete = Request;
    server.m_QxSSubscriptionHandleCreateMonitoredItems = Items;
    server.m_QxSSubscriptionHandleModifyMonitoredItems = Items;
    server.m_QxSSubscriptionHandleDeleteMonitoredItems = Items;
    common.m_QxTraceLogMessage = Log;
    return (int)QxBTraceEnableCallbackLogging(0, Print, &status) + (server.m_reserved0 != 0) +
           (common.m_QxLockObject != 0);
}
]=] "a C application's handlers do not fill the callback tables without casts")

# The object interface's headers: a closed set, each C++17 -pedantic alone.
set(velquin "${include}/ostrikua/velquin")
file(GLOB_RECURSE set_files RELATIVE "${velquin}" "${velquin}/*")
if(NOT "velquin.h" IN_LIST set_files)
  message(FATAL_ERROR "ostrikua/velquin/velquin.h not installed")
endif()
file(STRINGS "${velquin}/velquin.h" umbrella_lines REGEX "^#include \"")
set(umbrella "")
foreach(line ${umbrella_lines})
  string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" target "${line}")
  list(APPEND umbrella "${target}")
endforeach()
foreach(h ${set_files})
  get_filename_component(dir "${velquin}/${h}" DIRECTORY)
  file(STRINGS "${velquin}/${h}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(target "${CMAKE_MATCH_1}")
      get_filename_component(resolved "${dir}/${target}" ABSOLUTE)
      string(FIND "${resolved}" "${velquin}/" at)
      if(NOT at EQUAL 0 OR NOT EXISTS "${resolved}")
        string(APPEND problems "\nostrikua/velquin/${h} includes \"${target}\", which is not a header of the set")
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      set(target "${CMAKE_MATCH_1}")
      if(target MATCHES "^ostrikua/[a-z0-9_]+\\.h$")
        if(NOT EXISTS "${include}/${target}")
          string(APPEND problems "\nostrikua/velquin/${h} includes <${target}>, which is not installed")
        endif()
      elseif(target MATCHES "[./]")
        # The C++ standard library's headers have neither a suffix nor a folder.
        string(APPEND problems "\nostrikua/velquin/${h} includes <${target}>, which is not of the C++ standard library")
      endif()
    else()
      string(APPEND problems "\nostrikua/velquin/${h}: an include of neither form: ${line}")
    endif()
  endforeach()
  if(h MATCHES "\\.gen\\.h$" OR h MATCHES "\\.def$")
    continue()
  endif()
  if(NOT h STREQUAL "velquin.h" AND NOT h IN_LIST umbrella)
    string(APPEND problems "\nthe umbrella header does not include ${h}")
  endif()
  compile_probe(c++ c++17 "#include <ostrikua/velquin/${h}>\n" "ostrikua/velquin/${h} does not compile alone as C++17")
endforeach()

# Both interfaces in one translation unit, in either order.
foreach(order "capi.h;velquin/velquin.h" "velquin/velquin.h;capi.h")
  set(text "")
  foreach(h ${order})
    string(APPEND text "#include <ostrikua/${h}>\n")
  endforeach()
  compile_probe(c++ c++17 "${text}int main() { return 0; }\n" "${order} do not compile together")
endforeach()

# The C++ umbrella alone gives a status code's text and its name.
compile_probe(c++ c++17 "#include <ostrikua/velquin/velquin.h>\nint main() {\n  const tagEnumStatusCode bad = static_cast<tagEnumStatusCode>(0x80AB0000u);\n  return QxGetErrorText(bad) != nullptr && getEnumStatusCodeString(bad) != nullptr ? 0 : 1;\n}\n"
              "ostrikua/velquin/velquin.h alone declares no status text (QxGetErrorText) or name (getEnumStatusCodeString)")

list(LENGTH set_files set_count)
if(problems)
  message(FATAL_ERROR "installed headers:${problems}")
endif()
message(STATUS "${flat_count} flat headers compile alone as C11, ${set_count} object interface files form a closed set"
               " and compile alone as C++17; both umbrellas compile together")
