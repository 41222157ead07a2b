# The port allocator of a signed-in IM session: in host A of the two-host rig
# (p2prig.cmake) against the rig's Prosody and coturn, and against the main
# test bed's Prosody and ejabberd, which have no relay list.
if(TARGET moxxmpp)
  add_executable(im_allocator_e2e_tests im_allocator_e2e_test.cc support/xmpppeer.cc
    support/tcprelay.cc)
  target_include_directories(im_allocator_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(im_allocator_e2e_tests PRIVATE moxxmpp p2pclient GTest::gtest
                        GTest::gtest_main pthread)
  add_test(NAME im_allocator_rig
    COMMAND ${TOVO_RIG_SCRIPT} exec ${TOVO_RIG_DIR} a
            $<TARGET_FILE:im_allocator_e2e_tests> --gtest_filter=RigAllocatorTest.*)
  set_tests_properties(im_allocator_rig PROPERTIES FIXTURES_REQUIRED p2p_rig
                       SKIP_RETURN_CODE 77 TIMEOUT 120 RESOURCE_LOCK p2p_rig
                       ENVIRONMENT "${TOVO_RIG_TEST_ENV}")
  add_test(NAME im_allocator_no_relay_list
    COMMAND im_allocator_e2e_tests --gtest_filter=Servers/NoRelayListTest.*:SilentServerTest.*)
  set_tests_properties(im_allocator_no_relay_list PROPERTIES FIXTURES_REQUIRED xmppservers
                       TIMEOUT 120 ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
  add_test(NAME im_allocator_public_push
    COMMAND im_allocator_e2e_tests --gtest_filter=Servers/PublicPushTest.*)
  set_tests_properties(im_allocator_public_push PROPERTIES FIXTURES_REQUIRED xmppservers
                       TIMEOUT 120 ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed")
endif()
