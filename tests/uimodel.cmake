# End-to-end tests of the user interface's model: the buddy manager, the
# session model and the account over the real policy and its proxies,
# against the test bed's Prosody and ejabberd with the scripted robot peer
# and plain clients.
if(TARGET application)
  add_executable(uimodel_e2e_tests ui_model_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(uimodel_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  # sigslot names a method emit, which Qt would take for its keyword.
  target_compile_definitions(uimodel_e2e_tests PRIVATE TOVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QT_NO_KEYWORDS)
  target_link_libraries(uimodel_e2e_tests PRIVATE application basepolicy moxxmpp netbase
    GTest::gtest GTest::gtest_main pthread)
  # una's roster is shared with the chat tests below: one at a time.
  gtest_discover_tests(uimodel_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED xmppservers RESOURCE_LOCK una)
  tovo_discovered_tests_environment(uimodel_e2e_tests
    "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed" "QT_QPA_PLATFORM=offscreen")
endif()

# Chats, calls and service messages of the model over the desktop policy.
if(TARGET application AND TARGET desktoppolicy)
  add_executable(uichat_e2e_tests ui_chat_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(uichat_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(uichat_e2e_tests PRIVATE TOVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(uichat_e2e_tests PRIVATE application desktoppolicy moxxmpp netbase
    GTest::gtest GTest::gtest_main pthread)
  gtest_discover_tests(uichat_e2e_tests DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED xmppservers RESOURCE_LOCK una)
  tovo_discovered_tests_environment(uichat_e2e_tests
    "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed" "QT_QPA_PLATFORM=offscreen")
endif()

# The text chat with the program's chat windows and address book, on an X
# server in memory (its transcripts are Qt WebEngine pages).
find_program(TOVO_XVFB_RUN xvfb-run)
if(TARGET commonui AND TARGET desktopshell AND TARGET desktoppolicy AND TOVO_XVFB_RUN)
  add_executable(uitextchat_e2e_tests ui_textchat_e2e_test.cc support/xmpppeer.cc)
  target_include_directories(uitextchat_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(uitextchat_e2e_tests PRIVATE TOVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TOVO_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  target_link_libraries(uitextchat_e2e_tests PRIVATE chatwindows callview desktoppanes desktopoverlay
    desktopdrive commonui desktopshell desktoppolicy moxxmpp
    netbase Qt5::Test GTest::gtest GTest::gtest_main pthread)
  # tess, ugo and mirla-t1 belong to these tests: one server at a time.
  # The flood of 20,000 lines runs on its own, with the engine's collector
  # callable so that the renderer's memory is read after a collection.
  foreach(server Prosody Ejabberd)
    foreach(part "" _flood)
      if(part STREQUAL "")
        set(filter ${server}/*:-*AFlood*)
        set(timeout 300)
      else()
        set(filter ${server}/*AFlood*)
        set(timeout 600)
      endif()
      add_test(NAME uitextchat_e2e_${server}${part}
        COMMAND ${TOVO_XVFB_RUN} -a -s "-screen 0 1280x800x24"
                $<TARGET_FILE:uitextchat_e2e_tests> --gtest_filter=${filter})
      set_tests_properties(uitextchat_e2e_${server}${part} PROPERTIES
        TIMEOUT ${timeout} FIXTURES_REQUIRED xmppservers RESOURCE_LOCK textchat_accounts
        ENVIRONMENT "TOVO_TESTBED_DIR=${CMAKE_BINARY_DIR}/testbed;QT_QPA_PLATFORM=xcb;QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --js-flags=--expose-gc")
    endforeach()
  endforeach()
endif()
