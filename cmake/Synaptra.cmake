# Shared build rules: warnings for our own code, sanitizers, test helpers.

add_library(synaptra_options INTERFACE)
target_compile_options(synaptra_options INTERFACE -Wall -Wextra)
# Unique symbols would pin every plug-in in memory for good: a module must
# really go when the server unloads it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(synaptra_options INTERFACE -fno-gnu-unique)
endif()
# Line tables only: enough for the file and line of every frame that crash
# reports and the sanitizers print; full debug info took a quarter of the
# build's time.
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
if(SYNAPTRA_SANITIZE)
  # The code under test at -O1, as the address sanitizer is meant to run;
  # instrumented at -O2 it takes three to five times as long to compile.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1")
  target_compile_options(synaptra_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    -UNDEBUG)  # the sanitizer build runs the asserts too
  target_link_options(synaptra_options INTERFACE -fsanitize=address,undefined)
endif()
if(SYNAPTRA_TSAN)
  # Races in the threaded code; -O1 as for the address sanitizer. Qt is not
  # instrumented: tests run with the suppressions in tests/tsan/qt.supp.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1")
  target_compile_options(synaptra_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -UNDEBUG)
  target_link_options(synaptra_options INTERFACE -fsanitize=thread)
endif()

# The tests' own code is compiled without optimisation (a third faster to
# build; the libraries it drives keep theirs).
function(synaptra_test_code target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# One precompiled header of the standard library and gtest for every test
# binary: a test's own lines are few against the headers it parses. The
# users must be compiled as it is (-O0, position-independent code).
set(SYNAPTRA_TEST_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstring> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <random> <set> <span> <sstream> <string>
  <string_view> <thread> <vector> <gmock/gmock.h> <gtest/gtest.h>)
function(synaptra_add_test_pch)
  add_executable(synaptra_test_pch ${CMAKE_SOURCE_DIR}/cmake/TestPch.cpp)
  target_link_libraries(synaptra_test_pch PRIVATE GTest::gtest GTest::gmock synaptra_options)
  synaptra_test_code(synaptra_test_pch)
  target_compile_options(synaptra_test_pch PRIVATE -fPIC -Winvalid-pch)
  target_precompile_headers(synaptra_test_pch PRIVATE ${SYNAPTRA_TEST_PCH_HEADERS})
  set_target_properties(synaptra_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
endfunction()

# A unit's gtest binary: every *Test.cpp in the folder (or the SOURCES given),
# one ctest entry per test suite so that ctest -j runs them in parallel (each
# test has its own namespace).
# synaptra_add_gtest(target libraries... [HELPER_DIR dir] [SOURCES files...] [WRAPPER command...]):
# HELPER_DIR is where the binary's helper programs are (testsupport::helperDir());
# WRAPPER a command the binary runs under (its ctest entry is then the whole binary).
function(synaptra_add_gtest target)
  cmake_parse_arguments(GT "" "HELPER_DIR" "SOURCES;WRAPPER" ${ARGN})
  set(_srcs ${GT_SOURCES})
  if(NOT _srcs)
    file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  endif()
  add_executable(${target} ${_srcs})
  if(GT_HELPER_DIR)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/TestHelperDir.cpp)
    target_compile_definitions(${target} PRIVATE SYNAPTRA_TEST_HELPER_DIR="${GT_HELPER_DIR}")
  endif()
  target_link_libraries(${target} PRIVATE ${GT_UNPARSED_ARGUMENTS} GTest::gtest GTest::gmock GTest::gtest_main
                        synaptra_options)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  synaptra_test_code(${target})
  target_compile_options(${target} PRIVATE -fPIC -Winvalid-pch)
  target_precompile_headers(${target} REUSE_FROM synaptra_test_pch)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # A binary run inside a wrapper (a display server for OpenGL) is one
  # ctest entry: one wrapper a binary, not one a suite.
  if(GT_WRAPPER)
    add_test(NAME ${target} COMMAND ${GT_WRAPPER} $<TARGET_FILE:${target}>)
    set_tests_properties(${target} PROPERTIES TIMEOUT 1200 LABELS ${target})
    return()
  endif()
  # One ctest entry per test suite, listed after each link: a process per
  # suite rather than per test (a sanitizer build's process takes a fifth of
  # a second to start and end).
  set(_ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${target}> -DOUT=${_ctest_file} -DTIMEOUT=1200 -DLABEL=${target}
            -P ${CMAKE_SOURCE_DIR}/cmake/GTestSuites.cmake
    BYPRODUCTS ${_ctest_file} VERBATIM)
  set(_include ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${_include} "if(EXISTS [=[${_ctest_file}]=])\n  include([=[${_ctest_file}]=])\n"
    "else()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()

# Helper programs that tests start as other processes; kept out of bin/.
function(synaptra_add_helpers dir outdir)
  file(GLOB _helpers CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(_src ${_helpers})
    get_filename_component(_name ${_src} NAME_WE)
    add_executable(${_name} ${_src})
    target_link_libraries(${_name} PRIVATE ${ARGN} synaptra_options)
    set_target_properties(${_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${outdir})
    list(APPEND _names ${_name})
  endforeach()
  set(SYNAPTRA_HELPERS ${_names} PARENT_SCOPE)
endfunction()

# A static library of a folder's sources; a folder that has none yet still
# gives a target to link against.
function(synaptra_add_static_library name)
  set(_srcs ${ARGN})
  if(NOT _srcs)
    set(_srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_none.cpp)
    if(NOT EXISTS ${_srcs})
      file(WRITE ${_srcs} "")
    endif()
  endif()
  add_library(${name} STATIC ${_srcs})
endfunction()

# A device-client plug-in: a module with hidden visibility whose copy of the
# core library stays its own (nothing of it is exported), named <output>.so.
function(synaptra_add_device_client target)
  cmake_parse_arguments(DC "" "OUTPUT_NAME;OUTPUT_DIR" "SOURCES" ${ARGN})
  add_library(${target} MODULE ${DC_SOURCES})
  target_link_libraries(${target} PRIVATE vornus_framework synaptra_options)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  # The leak checker loses sight of an unloaded module's thread-local
  # records and would call them leaked: under the sanitizers modules stay.
  if(SYNAPTRA_SANITIZE OR SYNAPTRA_TSAN)
    target_link_options(${target} PRIVATE -Wl,-z,nodelete)
  endif()
  if(NOT DC_OUTPUT_DIR)
    set(DC_OUTPUT_DIR ${CMAKE_BINARY_DIR}/bin/DeviceClients)
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${DC_OUTPUT_NAME}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${DC_OUTPUT_DIR})
endfunction()
