# varnel_library(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...] [DIRS <subdirs>...])
# One static library per subsystem. Sources are picked up from the folder
# (recursively, or from DIRS only), so adding a file needs no CMake edit.
# Headers are included relative to the repository root: "remote/..." etc.
function(varnel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;DIRS;EXCLUDE" ${ARGN})
  set(globs)
  if(ARG_DIRS)
    foreach(d ${ARG_DIRS})
      list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    endforeach()
  else()
    set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${globs})
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS} varnel_compile_options)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS} Threads::Threads)
  endif()
endfunction()

# varnel_own_ports(<target>)
# Tests and benchmarks reach only ports they opened: their programs start
# every map storage controller with no device command port (see
# tests/support/guard/OwnPortsOnly.cpp) unless the test hands it one.
function(varnel_own_ports target)
  if(NOT TARGET varnel_own_ports)
    add_library(varnel_own_ports OBJECT ${PROJECT_SOURCE_DIR}/tests/support/guard/OwnPortsOnly.cpp)
    target_include_directories(varnel_own_ports PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(varnel_own_ports PRIVATE varnel_compile_options)
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:varnel_own_ports>)
endfunction()

# varnel_tests(<name> LABEL <unit|e2e|gui> [DIR <subdir>] LIBS <targets>... [SERIAL <regex>] [LONG <regex>])
# One GoogleTest executable per test folder; each test case becomes a CTest test.
# Tests whose names match SERIAL run alone (screenshots whose content depends
# on how far a live device got in a given time). Tests whose names match LONG
# (minutes of frames on a software renderer) start first and get three times
# the time-out: left for the end of a parallel run they ran alone, longest.
function(varnel_tests name)
  cmake_parse_arguments(ARG "" "LABEL;DIR;TIMEOUT;SERIAL;LONG" "LIBS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR .)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  varnel_own_ports(${name})
  if(NOT TARGET varnel_test_output)
    add_library(varnel_test_output OBJECT ${PROJECT_SOURCE_DIR}/tests/support/output/LineBufferedOutput.cpp)
    target_link_libraries(varnel_test_output PRIVATE varnel_compile_options)
  endif()
  target_sources(${name} PRIVATE $<TARGET_OBJECTS:varnel_test_output>)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} varnel_test_support GTest::gtest GTest::gmock GTest::gtest_main varnel_compile_options)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
  # gtest_discover_tests splits PROPERTIES values at ';', so an ENVIRONMENT
  # list given there keeps only its first entry. Set it from a script that
  # CTest reads after the discovered test list instead.
  set(env_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${env_script}
    "foreach(t IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES ENVIRONMENT \"VARNEL_SCOUTING=off;VARNEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};VARNEL_BINARY_DIR=${PROJECT_BINARY_DIR}\")\n"
    "endforeach()\n")
  if(ARG_SERIAL)
    file(APPEND ${env_script}
      "foreach(t IN LISTS ${name}_TESTS)\n"
      "  if(t MATCHES \"${ARG_SERIAL}\")\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES RUN_SERIAL TRUE)\n"
      "  endif()\n"
      "endforeach()\n")
  endif()
  if(ARG_LONG)
    math(EXPR long_timeout "${ARG_TIMEOUT} * 3")
    file(APPEND ${env_script}
      "foreach(t IN LISTS ${name}_TESTS)\n"
      "  if(t MATCHES \"${ARG_LONG}\")\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES TIMEOUT ${long_timeout} COST 100000)\n"
      "  endif()\n"
      "endforeach()\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
endfunction()

# varnel_benchmark(<name> <sources>... LIBS <targets>...)
function(varnel_benchmark name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  varnel_own_ports(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark varnel_compile_options)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# varnel_fuzzer(<name> <sources>... LIBS <targets>... [CORPUS <seed folder>] [SMOKE_SECONDS <n>])
# Besides the fuzzer, a short bounded run (label "fuzz") joins the test suite
# of a fuzzing build; new inputs go to the build tree, seeds are only read.
# The run lasts SMOKE_SECONDS (10 unless given): targets that still find new
# coverage after long runs get a larger share.
function(varnel_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;SMOKE_SECONDS" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} varnel_compile_options)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  if(VARNEL_BUILD_TESTS)
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    file(MAKE_DIRECTORY ${corpus})
    set(seeds)
    if(ARG_CORPUS)
      set(seeds ${ARG_CORPUS})
    endif()
    set(seconds 10)
    if(ARG_SMOKE_SECONDS)
      set(seconds ${ARG_SMOKE_SECONDS})
    endif()
    math(EXPR runs "${seconds} * 15000")
    math(EXPR limit "${seconds} + 100")
    add_test(NAME ${name}_smoke
      COMMAND ${name} -max_total_time=${seconds} -runs=${runs} -seed=1
              -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}- ${corpus} ${seeds})
    set_tests_properties(${name}_smoke PROPERTIES LABELS fuzz TIMEOUT ${limit})
  endif()
endfunction()
