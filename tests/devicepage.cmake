# The options panel's device page over the desktop policy on the media
# library's engines (the ALSA layer's paced stand-ins, the test-pattern
# camera), its proxies and the model, on the test bed's Prosody and ejabberd
# with the robot-call peer (offscreen, screenshots kept in the build tree).
if(TARGET tovodesktop AND TARGET desktoppolicy)
  tovo_add_server_e2e_tests(uidevicepage_e2e_tests ui_devicepage_e2e_test.cc
    LIBS tovodesktop chatwindows callview desktoppanes desktopoverlay desktopdrive desktopshell
      commonui application desktoppolicy moxxmpp netbase Qt5::Test
    PEERS robot_call_peer SCREENSHOTS devicepage_e2e)
endif()
