# The media packet transform end to end: two call ends over a UDP socket pair
# on loopback, with a tcpdump capture of what travels between them.
add_executable(srtp_capture_e2e_tests srtp_capture_e2e_test.cc)
target_link_libraries(srtp_capture_e2e_tests PRIVATE moxcallmedia sessionphone netbase
                      GTest::gtest GTest::gtest_main pthread)
gtest_discover_tests(srtp_capture_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)
