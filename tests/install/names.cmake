# Included by install_consumer.cmake (its prefix, pkg-config flags, sanitizer
# flags and run() in scope): a C and a C++ program that write every status
# code, enumeration value, security policy and standard NodeId by its
# installed name, without a single cast, build from the prefix with -Wall
# -Wextra -pedantic -Werror and find each name's value and text in the
# library.
set(names_dir "${CMAKE_CURRENT_LIST_DIR}/names")
foreach(f names.c names.cpp)
  file(READ "${names_dir}/${f}" text)
  if(text MATCHES "_cast<|\\((const )?(unsigned|signed|int|uint[0-9]+_t|int[0-9]+_t|tagEnum[A-Za-z]+)[ *]*\\)")
    message(FATAL_ERROR "${f} casts where a name would do: ${CMAKE_MATCH_0}")
  endif()
endforeach()
run("compile names.c (pkg-config)" "${C_COMPILER}" -std=c11 -pedantic -Werror -Wall -Wextra ${san}
    "${names_dir}/names.c" ${flags} "-Wl,-rpath,${libdir}" -o "${WORK_DIR}/names-c")
run("run names.c" "${WORK_DIR}/names-c")
if(NOT last_output STREQUAL "names: Good\n")
  message(FATAL_ERROR "names.c printed:\n${last_output}")
endif()
run("compile names.cpp (pkg-config)" "${CXX_COMPILER}" -std=c++17 -pedantic -Werror -Wall -Wextra ${san}
    "${names_dir}/names.cpp" ${flags} "-Wl,-rpath,${libdir}" -o "${WORK_DIR}/names-cpp")
run("run names.cpp" "${WORK_DIR}/names-cpp")
if(NOT last_output STREQUAL "names: Good\n")
  message(FATAL_ERROR "names.cpp printed:\n${last_output}")
endif()
message(STATUS "names: C and C++ programs of names alone built and ran")
