# Writes the ctest entries of a gtest binary, one per test suite: each suite
# runs in one process of its own.
# cmake -DEXE=binary -DOUT=file -DTIMEOUT=seconds -DLABEL=target -P GTestSuites.cmake
# Each entry is labelled with its binary's target, so that a build of a few
# targets runs just their suites (ctest -L).
execute_process(COMMAND "${EXE}" --gtest_list_tests OUTPUT_VARIABLE _list RESULT_VARIABLE _rc
  TIMEOUT 60)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${_rc})")
endif()
string(REPLACE "\n" ";" _lines "${_list}")
set(_out "")
foreach(_line IN LISTS _lines)
  # A suite line starts in column one and ends its name with a dot; a typed
  # or value-parameterised suite has a comment after it.
  if(_line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(_suite "${CMAKE_MATCH_1}")
    string(APPEND _out "add_test([=[${_suite}]=] [=[${EXE}]=] [=[--gtest_filter=${_suite}.*]=])\n"
      "set_tests_properties([=[${_suite}]=] PROPERTIES TIMEOUT ${TIMEOUT} LABELS [=[${LABEL}]=])\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${_out}")
