# Audio channels between the hosts of the two-host rig (p2prig.cmake): an
# audio-channel peer in A and one in B over the rig's Prosody, the call
# library's audio channels and their bitrate managers over the synthetic
# engine on real voice channels, SRTP and the P2P transport.
if(TARGET moxxmpp)
  tovo_add_rig_peer_tests(audiochannel_rig DEFINE TOVO_AUDIO_PEER
    LIBS moxxmpp moxcallmedia sessionphone p2pbase
    CASES "Reports=*EachSideSendsASenderReportEveryTwoSeconds"
          "Loss=*LossOnThePathIsWhatBReportsAboutAsStream")
endif()
