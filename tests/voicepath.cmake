# The voice path between two engines over loopback UDP on the paced WAV
# devices: what one captures is what the other plays.
if(TARGET MediacoreInternals)
  add_executable(voice_path_e2e_tests voice_path_e2e_test.cc
                 ${CMAKE_SOURCE_DIR}/mediacore/tests/voicedevicesupport.cc)
  target_include_directories(voice_path_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(voice_path_e2e_tests PRIVATE MediacoreInternals GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(voice_path_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()
