# Mouth to ear between two hosts of the rig through the voice devices, a
# link of 20 ms +- 10 ms. A rig of its own: the delay stays on the link
# until the rig stops.
set(TOVO_MOUTH_EAR_RIG_DIR ${CMAKE_BINARY_DIR}/testbed/mouthearrig)
add_test(NAME voice_mouth_ear_rig_start COMMAND ${TOVO_RIG_SCRIPT} start ${TOVO_MOUTH_EAR_RIG_DIR})
set_tests_properties(voice_mouth_ear_rig_start PROPERTIES FIXTURES_SETUP mouth_ear_rig SKIP_RETURN_CODE 77
                     TIMEOUT 120 RESOURCE_LOCK mouth_ear_rig)
add_test(NAME voice_mouth_ear_rig_stop COMMAND ${TOVO_RIG_SCRIPT} stop ${TOVO_MOUTH_EAR_RIG_DIR})
set_tests_properties(voice_mouth_ear_rig_stop PROPERTIES FIXTURES_CLEANUP mouth_ear_rig
                     RESOURCE_LOCK mouth_ear_rig)

add_executable(mouth_ear_peer support/mouth_ear_peer.cc)
target_link_libraries(mouth_ear_peer PRIVATE MediacoreInternals pthread)
add_executable(voice_mouth_ear_rig_e2e_tests voice_mouth_ear_rig_e2e_test.cc)
target_link_libraries(voice_mouth_ear_rig_e2e_tests PRIVATE GTest::gtest GTest::gtest_main pthread)
target_compile_definitions(voice_mouth_ear_rig_e2e_tests PRIVATE TOVO_MOUTH_EAR_PEER="$<TARGET_FILE:mouth_ear_peer>")
add_dependencies(voice_mouth_ear_rig_e2e_tests mouth_ear_peer)
add_test(NAME voice_mouth_ear_rig COMMAND voice_mouth_ear_rig_e2e_tests)
set_tests_properties(voice_mouth_ear_rig PROPERTIES FIXTURES_REQUIRED mouth_ear_rig
                     SKIP_RETURN_CODE 77 TIMEOUT 180 RESOURCE_LOCK mouth_ear_rig
                     ENVIRONMENT "TOVO_RIG_ENV=${TOVO_MOUTH_EAR_RIG_DIR}/rig.env;TOVO_RIG_DIR=${TOVO_MOUTH_EAR_RIG_DIR};TOVO_RIG_SCRIPT=${TOVO_RIG_SCRIPT}")
