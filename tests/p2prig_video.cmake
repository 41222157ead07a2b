# Video channels between the hosts of the two-host rig (p2prig.cmake): a
# video-channel peer in A and one in B over the rig's Prosody, the call
# library's video channels and their bitrate managers over the synthetic
# engine (or B on the loopback engines) on real voice channels, SRTP and
# the P2P transport.
if(TARGET moxxmpp AND TARGET basepolicy)
  tovo_add_rig_peer_tests(videochannel_rig DEFINE TOVO_VIDEO_CHANNEL_PEER
    LIBS basepolicy moxxmpp sessionphone p2pbase
    CASES "Mtu=*ARouteChangeSendsAnMtuTest*"
          "MtuThroughCoturn=*ThroughCoturnWhatArrivesOfTheTest*"
          "Loopback=*OnTheLoopbackEngine*"
          "Requests=*KeyFrameRequests*"
          "MaximumBitrate=*AMaximumVideoBitrateBelow*")

  # The bitrate through a limited link wants a rig of its own: the delay
  # stays on the link until the rig stops.
  set(TOVO_VIDEO_BITRATE_RIG_DIR ${CMAKE_BINARY_DIR}/testbed/videobitraterig)
  tovo_add_own_rig(video_bitrate_rig ${TOVO_VIDEO_BITRATE_RIG_DIR})
  tovo_add_rig_peer_tests(videochannel_rig NO_PROGRAMS FIXTURE video_bitrate_rig
    RIG_DIR ${TOVO_VIDEO_BITRATE_RIG_DIR} TIMEOUT 900
    CASES "BitrateTracking=*TheSendBitrateTracks*")
endif()
