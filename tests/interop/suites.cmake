# Lists test_interop's suites as CTest entries, one process per suite (run
# after each build of the program, as cmake -P):
#
#   cmake -D PROGRAM=... -D OUTPUT=... -D LABELS=... -P suites.cmake
#
# (the including file sets OSTRIK_INTEROP_FAIL_REGEX, the sanitizer reports
# that fail an entry, and OSTRIK_INTEROP_PEER_PKI, the folder of the run's
# node-opcua peer keys, which its entry interop_peer_keys empties first: see
# OSTRIK_PEER_PKI_TEMPLATE in ua_server.js)
#
# A suite's cases then share the program's start (about a second under a
# sanitizer), its peer driver (one Node.js process that loads node-opcua,
# about two CPU seconds) and what the suite sets up once; one process per case
# had paid all of it for every case. A failing entry's output names the failed
# case; --gtest_filter runs one case alone.
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listed RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}): ${errors}")
endif()
string(REPLACE ";" "\\;" listed "${listed}")
string(REPLACE "\n" ";" lines "${listed}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND NOT suite STREQUAL "")
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()
set(text "")
foreach(suite IN LISTS suites)
  # The cases' own bound (300 s each) was set for one case a process: a suite
  # gets it once and 120 s more for each further case.
  math(EXPR timeout "300 + 120 * (${count_${suite}} - 1)")
  string(APPEND text
    "add_test([=[${suite}]=] [=[${PROGRAM}]=] [=[--gtest_filter=${suite}.*]=])\n"
    "set_tests_properties([=[${suite}]=] PROPERTIES TIMEOUT ${timeout} LABELS [=[${LABELS}]=]"
    " FAIL_REGULAR_EXPRESSION \"\${OSTRIK_INTEROP_FAIL_REGEX}\""
    " ENVIRONMENT \"OSTRIK_PEER_PKI_TEMPLATE=\${OSTRIK_INTEROP_PEER_PKI}\" FIXTURES_REQUIRED interop_peer_keys)\n")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
