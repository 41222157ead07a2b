# The robot's device panel and the call's diagnostics window over the
# desktop policy, its proxies and the model, on the test bed's Prosody and
# ejabberd with the robot-call peer (offscreen widgets, screenshots kept in
# the build tree). Its rig rows run in host A of the two-host rig
# (p2prig_deviceview.cmake) and skip here.
if(TARGET tovodesktop AND TARGET desktoppolicy)
  tovo_add_server_e2e_tests(uideviceview_e2e_tests ui_deviceview_e2e_test.cc
    ui_debugdialog_e2e_test.cc ui_deviceview_rig_e2e_test.cc support/xmpppeer.cc AUTOMOC
    LIBS tovodesktop chatwindows callview desktoppanes desktopoverlay desktopdrive desktopshell
      commonui application desktoppolicy moxxmpp netbase Qt5::Test
    PEERS robot_call_peer SCREENSHOTS deviceview_e2e
    DEFINITIONS TOVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
