# Shared build rules: warnings for our own code, sanitizers, test helpers.

add_library(synaptra_options INTERFACE)
target_compile_options(synaptra_options INTERFACE -Wall -Wextra)
if(SYNAPTRA_SANITIZE)
  target_compile_options(synaptra_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    -UNDEBUG)  # the sanitizer build runs the asserts too
  target_link_options(synaptra_options INTERFACE -fsanitize=address,undefined)
endif()

# A unit's gtest binary: every *Test.cpp in the folder, one ctest entry per test
# so that ctest -j runs them in parallel (each test has its own namespace).
function(synaptra_add_gtest target)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  add_executable(${target} ${_srcs})
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main synaptra_options)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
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
