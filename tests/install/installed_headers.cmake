cmake_minimum_required(VERSION 3.20)
# Installs the built library into a fresh prefix and checks its headers from
# the prefix alone (no folder of the source tree on any path):
#  - the object interface's headers form a closed set: each includes only
#    headers of the set (by a path relative to itself), the installed flat
#    headers (<ostrikua/...>) and the C++ standard library;
#  - every flat function has its comment, and the comments name none of the
#    library's own C++ code;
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

list(LENGTH set_files set_count)
if(problems)
  message(FATAL_ERROR "installed headers:${problems}")
endif()
message(STATUS "${flat_count} flat headers compile alone as C11, ${set_count} object interface files form a closed set"
               " and compile alone as C++17; both umbrellas compile together")
