# The two-host rig (tests/testbed/p2prig.sh): namespaces A and B behind a
# router, with coturn and Prosody on the router's bridge. One rig for all
# the tests below, started and stopped by the fixture; they take turns
# (RESOURCE_LOCK), since some switch its rules or add networks.
set(TOVO_RIG_DIR ${CMAKE_BINARY_DIR}/testbed/rig)
set(TOVO_RIG_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/testbed/p2prig.sh)
add_test(NAME p2p_rig_start COMMAND ${TOVO_RIG_SCRIPT} start ${TOVO_RIG_DIR})
set_tests_properties(p2p_rig_start PROPERTIES FIXTURES_SETUP p2p_rig SKIP_RETURN_CODE 77
                     TIMEOUT 120 RESOURCE_LOCK p2p_rig)
add_test(NAME p2p_rig_stop COMMAND ${TOVO_RIG_SCRIPT} stop ${TOVO_RIG_DIR})
set_tests_properties(p2p_rig_stop PROPERTIES FIXTURES_CLEANUP p2p_rig RESOURCE_LOCK p2p_rig)
set(TOVO_RIG_TEST_ENV
    "TOVO_RIG_ENV=${TOVO_RIG_DIR}/rig.env;TOVO_RIG_DIR=${TOVO_RIG_DIR};TOVO_RIG_SCRIPT=${TOVO_RIG_SCRIPT}")

# The rig's own switches: reachability between A, B and the servers with and
# without the router's rules and a second network.
add_test(NAME p2p_rig_switches
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testbed/p2prig_check.sh ${TOVO_RIG_DIR})
set_tests_properties(p2p_rig_switches PROPERTIES FIXTURES_REQUIRED p2p_rig
                     SKIP_RETURN_CODE 77 TIMEOUT 90 RESOURCE_LOCK p2p_rig)

# A delaying path on a rig of its own, after a rig killed hard.
add_test(NAME p2p_rig_delay_stale
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/testbed/p2prig_delay_check.sh
          ${CMAKE_BINARY_DIR}/testbed/delaystalerig)
set_tests_properties(p2p_rig_delay_stale PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

# The basic port allocator in host A against the rig's coturn.
add_executable(p2p_allocator_rig_e2e_tests p2p_allocator_rig_e2e_test.cc)
target_link_libraries(p2p_allocator_rig_e2e_tests PRIVATE p2pclient GTest::gtest
                      GTest::gtest_main pthread)
foreach(name Phases Flags SecondNetwork StartPhase Shaker)
  set(filter_Phases "*CandidatesArriveInTheirPhases*")
  set(filter_Flags "*FlagsRemoveTheirCandidates*")
  set(filter_SecondNetwork "*ASecondNetwork*")
  set(filter_StartPhase "*WritableConnectionsTeachTheStartPhase*")
  set(filter_Shaker "*TheShaker*")
  add_test(NAME p2p_allocator_rig_${name}
    COMMAND ${TOVO_RIG_SCRIPT} exec ${TOVO_RIG_DIR} a
            $<TARGET_FILE:p2p_allocator_rig_e2e_tests> --gtest_filter=${filter_${name}})
  set_tests_properties(p2p_allocator_rig_${name} PROPERTIES FIXTURES_REQUIRED p2p_rig
                       SKIP_RETURN_CODE 77 TIMEOUT 120 RESOURCE_LOCK p2p_rig
                       ENVIRONMENT "${TOVO_RIG_TEST_ENV}")
endforeach()

# The transport channel between the hosts: a channel peer in A and one in B,
# their candidates carried by the test.
add_executable(p2p_channel_peer support/p2p_channel_peer.cc)
target_link_libraries(p2p_channel_peer PRIVATE p2pclient pthread)
add_executable(p2p_channel_rig_e2e_tests p2p_channel_rig_e2e_test.cc)
target_link_libraries(p2p_channel_rig_e2e_tests PRIVATE GTest::gtest GTest::gtest_main pthread)
target_compile_definitions(p2p_channel_rig_e2e_tests
                           PRIVATE TOVO_CHANNEL_PEER="$<TARGET_FILE:p2p_channel_peer>")
add_dependencies(p2p_channel_rig_e2e_tests p2p_channel_peer)
foreach(name Local SecondNetwork Relay Tcp Blocked)
  set(filter_Blocked "*EveryPathBlocked*")
  set(filter_Local "*LocalToLocal*")
  set(filter_SecondNetwork "*OtherNetwork*")
  set(filter_Relay "*TheRelayCarriesIt*")
  set(filter_Tcp "*TcpCarriesIt*")
  add_test(NAME p2p_channel_rig_${name}
    COMMAND $<TARGET_FILE:p2p_channel_rig_e2e_tests> --gtest_filter=${filter_${name}})
  set_tests_properties(p2p_channel_rig_${name} PROPERTIES FIXTURES_REQUIRED p2p_rig
                       SKIP_RETURN_CODE 77 TIMEOUT 120 RESOURCE_LOCK p2p_rig
                       ENVIRONMENT "${TOVO_RIG_TEST_ENV}")
endforeach()

# A peer program <name>_peer (support/<name>_peer.cc with the XMPP peer
# support, linked with LIBS) and its test program <name>_e2e_tests
# (<name>_e2e_test.cc), which finds the peer through the definition DEFINE;
# one CTest row <name>_<case> per "<case>=<gtest filter>" of CASES, in the
# rig of FIXTURE (default p2p_rig) whose values RIG_DIR holds (default the
# shared rig's). NO_PROGRAMS adds rows for programs made by an earlier call.
function(tovo_add_rig_peer_tests name)
  cmake_parse_arguments(ARG "NO_PROGRAMS" "DEFINE;FIXTURE;RIG_DIR;TIMEOUT" "LIBS;CASES" ${ARGN})
  if(NOT ARG_FIXTURE)
    set(ARG_FIXTURE p2p_rig)
  endif()
  if(NOT ARG_RIG_DIR)
    set(ARG_RIG_DIR ${TOVO_RIG_DIR})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 240)
  endif()
  if(NOT ARG_NO_PROGRAMS)
    add_executable(${name}_peer support/${name}_peer.cc support/xmpppeer.cc)
    target_include_directories(${name}_peer PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name}_peer PRIVATE ${ARG_LIBS} pthread)
    add_executable(${name}_e2e_tests ${name}_e2e_test.cc)
    target_include_directories(${name}_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name}_e2e_tests PRIVATE GTest::gtest GTest::gtest_main pthread)
    target_compile_definitions(${name}_e2e_tests PRIVATE
                               ${ARG_DEFINE}="$<TARGET_FILE:${name}_peer>")
    add_dependencies(${name}_e2e_tests ${name}_peer)
  endif()
  foreach(entry ${ARG_CASES})
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 case)
    list(GET pair 1 filter)
    add_test(NAME ${name}_${case}
      COMMAND $<TARGET_FILE:${name}_e2e_tests> --gtest_filter=${filter})
    set_tests_properties(${name}_${case} PROPERTIES FIXTURES_REQUIRED ${ARG_FIXTURE}
      SKIP_RETURN_CODE 77 TIMEOUT ${ARG_TIMEOUT} RESOURCE_LOCK ${ARG_FIXTURE}
      ENVIRONMENT "TOVO_RIG_ENV=${ARG_RIG_DIR}/rig.env;TOVO_RIG_DIR=${ARG_RIG_DIR};TOVO_RIG_SCRIPT=${TOVO_RIG_SCRIPT}")
  endforeach()
endfunction()

# A rig of a test's own in <dir> (its delay stays on the link until the rig
# stops): the fixture <name> that starts and stops it, its tests taking
# turns under the lock of the same name.
function(tovo_add_own_rig name dir)
  add_test(NAME ${name}_start COMMAND ${TOVO_RIG_SCRIPT} start ${dir})
  set_tests_properties(${name}_start PROPERTIES FIXTURES_SETUP ${name} SKIP_RETURN_CODE 77
                       TIMEOUT 120 RESOURCE_LOCK ${name})
  add_test(NAME ${name}_stop COMMAND ${TOVO_RIG_SCRIPT} stop ${dir})
  set_tests_properties(${name}_stop PROPERTIES FIXTURES_CLEANUP ${name} RESOURCE_LOCK ${name})
endfunction()
