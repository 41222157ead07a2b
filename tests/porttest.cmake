# The options panel's port test, with the network diagnostics' probes,
# against the test bed's nginx (HTTP, HTTPS with the test CA), coturn (STUN)
# and Prosody (XMPP).
if(TARGET tovodesktop)
  add_executable(porttest_e2e_tests porttest_e2e_test.cc
                 ${CMAKE_SOURCE_DIR}/Common/Application/tests/lsan_defaults.cc)
  target_include_directories(porttest_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(porttest_e2e_tests PRIVATE
    TOVO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots/options"
    TOVO_COTURN_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/testbed/coturn.sh")
  target_link_libraries(porttest_e2e_tests PRIVATE tovodesktop chatwindows callview desktoppanes
    desktopoverlay desktopdrive desktopshell commonui
    Qt5::Test GTest::gtest GTest::gtest_main pthread)
  # One test for the suite: a discovered test's PROPERTIES would flatten the
  # list of fixtures to its first.
  add_test(NAME porttest.PortTestBedTest COMMAND porttest_e2e_tests --gtest_filter=PortTestBedTest.*)
  set_tests_properties(porttest.PortTestBedTest PROPERTIES TIMEOUT 120
    FIXTURES_REQUIRED "http_testbed;coturn;prosody"
    ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed;TOVO_HTTP_ENV=${TOVO_HTTP_ENV};TOVO_COTURN_ENV=${TOVO_COTURN_ENV};QT_QPA_PLATFORM=offscreen")
endif()
