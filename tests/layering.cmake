# The libraries include only their own layer and the layers below it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME layering_check
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check_layering.py ${CMAKE_SOURCE_DIR})
# The same check over a small tree with one include against the layers.
add_test(NAME layering_check_names_a_wrong_include
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check_layering.py
          ${CMAKE_CURRENT_SOURCE_DIR}/layering/wrong)
set_tests_properties(layering_check_names_a_wrong_include PROPERTIES
  PASS_REGULAR_EXPRESSION "net/base/reachesup.h:3: the net/base layer includes \"net/xmpp/xmppengine.h\" from a layer above it")
# The shared widgets may hold the desktop's panes; the application model
# beside them may not.
add_test(NAME layering_check_keeps_the_model_below_desktop
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check_layering.py
          ${CMAKE_CURRENT_SOURCE_DIR}/layering/wrong)
set_tests_properties(layering_check_keeps_the_model_below_desktop PROPERTIES
  PASS_REGULAR_EXPRESSION "Common/Application/reachesdesktop.h:3: the Common layer includes \"Desktop/app/pane.h\" from a layer above it"
  FAIL_REGULAR_EXPRESSION "Common/UI/callwindow.h")
