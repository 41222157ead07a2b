# The multimedia manager under the real policy through the UI's multimedia
# proxy, with the loopback engines and the media library's engines; mixer
# volume changes from the fake mixer to the UI thread. The program's way to
# the engines is the shared library; the endpoint helper and the mixer
# layer, hidden in it, are built in from their sources.
if(TARGET Mediacore AND TARGET policyproxy)
  pkg_check_modules(TOVO_MM_ALSA REQUIRED IMPORTED_TARGET alsa)
  include(${CMAKE_SOURCE_DIR}/mediacore/mixersources.cmake)
  add_executable(multimedia_e2e_tests multimedia_manager_e2e_test.cc
    ${TOVO_MIXER_SOURCES} ${TOVO_MIXER_SUPPORT_SOURCES})
  target_include_directories(multimedia_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  # The networking layers' signals have an emit of their own.
  target_compile_definitions(multimedia_e2e_tests PRIVATE QT_NO_KEYWORDS)
  target_link_libraries(multimedia_e2e_tests PRIVATE policyproxy basepolicy Mediacore
    PkgConfig::TOVO_MM_ALSA Qt5::Core GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(multimedia_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
