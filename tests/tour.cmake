# The README's tour (tour_e2e_test.cc): the program's main window on Xvfb
# against the test bed's Prosody with the demo's robot and bob, as
# ./scripts/run.sh starts them, each step's screenshot written into a
# folder; run by tests/run_tour.sh, which then fails when the README names
# an image of docs/ that this run did not write. ./scripts/tour.sh runs it
# with docs/ as that folder; here the images stay in <build>/tour. demo's
# sign-in and the peers mirla-d1 and bob are the demo's (RESOURCE_LOCK
# demo); the main window holds the automation port 127.0.0.1:10846.
find_program(TOVO_XDOTOOL xdotool)
if(TARGET tovodesktop AND TARGET robot_call_peer AND TOVO_XVFB_RUN AND TOVO_XDOTOOL)
  add_executable(tour_e2e_tests tour_e2e_test.cc)
  set_target_properties(tour_e2e_tests PROPERTIES AUTOMOC ON)
  target_include_directories(tour_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(tour_e2e_tests PRIVATE TOVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TOVO_ROBOT_CALL_PEER="$<TARGET_FILE:robot_call_peer>" TOVO_XDOTOOL="${TOVO_XDOTOOL}"
    TOVO_TOUR_DEFAULT_DIR="${CMAKE_BINARY_DIR}/tour")
  target_link_libraries(tour_e2e_tests PRIVATE tovodesktop chatwindows callview desktoppanes
    desktopoverlay desktopdrive desktopshell commonui Qt5::Test GTest::gtest GTest::gtest_main pthread)
  add_dependencies(tour_e2e_tests robot_call_peer)
  add_test(NAME tour_readme_e2e
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run_tour.sh $<TARGET_FILE:tour_e2e_tests>
            ${CMAKE_BINARY_DIR}/tour ${CMAKE_SOURCE_DIR}/README.md)
  set_tests_properties(tour_readme_e2e PROPERTIES TIMEOUT 240 FIXTURES_REQUIRED prosody
    RESOURCE_LOCK demo RUN_SERIAL TRUE
    ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed;TOVO_XVFB_RUN=${TOVO_XVFB_RUN}")
endif()
