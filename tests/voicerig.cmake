# Voice over the two-host rig's real UDP through a delaying, jittering and
# losing link. A rig of its own: the delay stays on the link until the rig
# stops, and the other rig tests want a plain one.
set(TOVO_VOICE_RIG_DIR ${CMAKE_BINARY_DIR}/testbed/voicerig)
add_test(NAME voice_rig_start COMMAND ${TOVO_RIG_SCRIPT} start ${TOVO_VOICE_RIG_DIR})
set_tests_properties(voice_rig_start PROPERTIES FIXTURES_SETUP voice_rig SKIP_RETURN_CODE 77
                     TIMEOUT 120 RESOURCE_LOCK voice_rig)
add_test(NAME voice_rig_stop COMMAND ${TOVO_RIG_SCRIPT} stop ${TOVO_VOICE_RIG_DIR})
set_tests_properties(voice_rig_stop PROPERTIES FIXTURES_CLEANUP voice_rig RESOURCE_LOCK voice_rig)

add_executable(voice_rig_peer support/voice_rig_peer.cc)
target_link_libraries(voice_rig_peer PRIVATE MediacoreInternals pthread)
add_executable(voice_rig_e2e_tests voice_rig_e2e_test.cc)
target_link_libraries(voice_rig_e2e_tests PRIVATE GTest::gtest GTest::gtest_main pthread)
target_compile_definitions(voice_rig_e2e_tests PRIVATE TOVO_VOICE_PEER="$<TARGET_FILE:voice_rig_peer>")
add_dependencies(voice_rig_e2e_tests voice_rig_peer)
add_test(NAME voice_rig_jitter_loss_wrap COMMAND voice_rig_e2e_tests)
set_tests_properties(voice_rig_jitter_loss_wrap PROPERTIES FIXTURES_REQUIRED voice_rig
                     SKIP_RETURN_CODE 77 TIMEOUT 120 RESOURCE_LOCK voice_rig
                     ENVIRONMENT "TOVO_RIG_ENV=${TOVO_VOICE_RIG_DIR}/rig.env;TOVO_RIG_DIR=${TOVO_VOICE_RIG_DIR};TOVO_RIG_SCRIPT=${TOVO_RIG_SCRIPT}")
