# tovo_add_unittests(<target> <library> [LIBS ...])
# Builds every *_unittest.cc of the calling folder's tests/ into one GoogleTest
# program and registers its tests with CTest.
function(tovo_add_unittests target)
  if(NOT TOVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cc)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main pthread)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 ENVIRONMENT "TOVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# tovo_discovered_tests_environment(<target> <NAME=VALUE>...)
# Gives every test that gtest_discover_tests found in <target> these
# variables. gtest_discover_tests' own PROPERTIES flattens a list, so an
# ENVIRONMENT of two variables there keeps only the first; this sets them
# once the discovered tests are known, from an include file of CTest's.
function(tovo_discovered_tests_environment target)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
  set(env "${ARGN}")
  file(WRITE ${file} "foreach(test IN LISTS ${target}_TESTS)\n"
                     "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT \"${env}\")\n"
                     "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# tovo_add_server_e2e_tests(<target> <sources...> LIBS ... [PEERS ...]
#                           [DEFINITIONS ...] [SCREENSHOTS <folder>] [AUTOMOC])
# An end-to-end GoogleTest program against the test bed's XMPP servers: its
# tests need the xmppservers fixture, get three minutes each, and find the
# test bed through TOVO_TESTBED_DIR. PEERS are programs of this build that
# the tests run: each is built first and named to the code by its target's
# name in capitals (robot_call_peer: TOVO_ROBOT_CALL_PEER). SCREENSHOTS is
# for widget tests: they run on the offscreen platform and keep their
# pictures in <build>/screenshots/<folder>.
function(tovo_add_server_e2e_tests target)
  cmake_parse_arguments(ARG "AUTOMOC" "SCREENSHOTS" "LIBS;PEERS;DEFINITIONS" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main pthread)
  if(ARG_AUTOMOC)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
  set(definitions ${ARG_DEFINITIONS})
  foreach(peer IN LISTS ARG_PEERS)
    string(TOUPPER ${peer} name)
    list(APPEND definitions TOVO_${name}="$<TARGET_FILE:${peer}>")
    add_dependencies(${target} ${peer})
  endforeach()
  set(env "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
  if(ARG_SCREENSHOTS)
    list(APPEND definitions TOVO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/${ARG_SCREENSHOTS}")
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(definitions)
    target_compile_definitions(${target} PRIVATE ${definitions})
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED xmppservers)
  tovo_discovered_tests_environment(${target} ${env})
endfunction()

# tovo_add_bench(<target> <sources...> LIBS ... [ROWS <file>] [PEERS ...] [ARGS ...]
#                [DISPLAY <screen>])
# Builds a Google Benchmark program and registers it with scripts/bench.sh:
# ROWS names its rows file (default bench/<target>.rows of the calling folder:
# one "path | ours | reference | measure | target" line per row of the table),
# PEERS the test-bed servers it needs (nginx, prosody, coturn; bench.sh starts
# them and names their KEY=VALUE files in TOVO_HTTP_ENV, TOVO_PROSODY_ENV,
# TOVO_COTURN_ENV), ARGS extra flags for its run (they follow bench.sh's own
# and so win), DISPLAY the screen of the X server in memory the program needs
# (Xvfb's "1280x800x24"; bench.sh runs it under xvfb-run -a and sets
# TOVO_BENCH_DISPLAY). The registration is one file in <build>/bench/programs/.
function(tovo_add_bench target)
  if(NOT TOVO_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "ROWS;DISPLAY" "LIBS;PEERS;ARGS" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark pthread)
  if(NOT ARG_ROWS)
    set(ARG_ROWS ${CMAKE_CURRENT_SOURCE_DIR}/bench/${target}.rows)
  elseif(NOT IS_ABSOLUTE ${ARG_ROWS})
    set(ARG_ROWS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_ROWS})
  endif()
  list(JOIN ARG_PEERS " " peers)
  list(JOIN ARG_ARGS " " args)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bench/programs/${target}.bench
       CONTENT "program=$<TARGET_FILE:${target}>\nrows=${ARG_ROWS}\npeers=${peers}\nargs=${args}\ndisplay=${ARG_DISPLAY}\n")
endfunction()

# tovo_add_fuzzer(<name> SOURCES ... SEEDS <folder> [LINK ...])
# Builds the libFuzzer program <name>_fuzz with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer; when the build's compiler is another, clang
# compiles the listed sources by itself. CTest runs it for a fixed number of
# runs over the checked-in seeds of <folder>; what it finds goes into the
# build tree, never the sources. Nothing is built without clang.
find_program(TOVO_CLANGXX NAMES clang++ clang++-14)
function(tovo_add_fuzzer name)
  if(NOT TOVO_BUILD_TESTS OR NOT TOVO_CLANGXX)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;LINK" ${ARGN})
  set(program ${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzz)
  set(flags -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  if(TOVO_WERROR)
    list(APPEND flags -Werror)
  endif()
  add_custom_command(
    OUTPUT ${program}
    COMMAND ${TOVO_CLANGXX} ${flags} -DMOXLOGGER_BUILD -I${CMAKE_SOURCE_DIR}
            -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/= ${ARG_SOURCES}
            ${CMAKE_SOURCE_DIR}/net/base/logging.cc ${CMAKE_SOURCE_DIR}/logger/logger.cc
            ${ARG_LINK} -lpthread -o ${program}
    DEPENDS ${ARG_SOURCES}
    COMMENT "Building the ${name} fuzzer with clang"
    VERBATIM)
  add_custom_target(${name}_fuzzer_build ALL DEPENDS ${program})
  add_test(NAME ${name}_fuzzer_short_run
           COMMAND sh -c "mkdir -p \"$1\" && exec \"$0\" -runs=20000 -max_len=4096 -seed=1 \"$1\" \"$2\""
                   ${program} ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus ${ARG_SEEDS})
  set_tests_properties(${name}_fuzzer_short_run PROPERTIES TIMEOUT 300)
endfunction()
