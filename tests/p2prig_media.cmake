# Media channels between the hosts of the two-host rig (p2prig.cmake): a
# media-channel peer in A and one in B over the rig's Prosody, the call
# library's media channels over the synthetic engine on real voice
# channels, SRTP and the P2P transport, and MTU probes on the video
# channels.
if(TARGET moxxmpp AND TARGET basepolicy)
  tovo_add_rig_peer_tests(mediachannel_rig DEFINE TOVO_MEDIA_PEER
    LIBS basepolicy moxxmpp sessionphone p2pbase
    CASES "Call=*AnAudioAndVideoCallBetweenTheHosts"
          "Switches=*PathSwitchesUnderMediaAndAStatisticsReader"
          "Relay=*ACallThroughTheRelayWhenDirectUdpIsBlocked"
          "NoRelayList=*WithoutARelayListTheCallConnectsDirectly"
          "TestUsers=*ATestUsersCallBeforeTheFirstAnswerHasHostCandidates"
          "Mtu=*MtuProbesOfBothEndsFindTheWholeTest"
          "MtuSmallLink=*MtuProbesBehindASmallLinkKeepAsking"
          "MtuFlood=*MtuProbeAnswersAFloodTwiceASecondAndEndsWithTheCall"
          "MtuWritable=*MtuProbeAsksAgainAtOnceWhenTheChannelIsWritableAgain")
endif()
