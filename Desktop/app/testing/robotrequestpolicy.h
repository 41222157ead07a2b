// Test support: the stand-in policy with the robot requests of the call's
// dialogs recorded with their arguments ("Drive call-7 0.4 0.25 false
// true", "SubscribeStatus mirla-r1@tovo.test/robot true") and the call's two
// statistics queries answered from the test's maps.
#ifndef DESKTOP_APP_TESTING_ROBOTREQUESTPOLICY_H_
#define DESKTOP_APP_TESTING_ROBOTREQUESTPOLICY_H_

#include <sstream>
#include <string>
#include <vector>

#include "Common/Application/testing/modelpolicy.h"

namespace tovo_test {

class RobotRequestPolicy : public ModelPolicy {
 public:
  bool GetVideoStatistics(const std::string& id, mox::StatisticsMap& stats) override {
    // The quotes keep an empty id visible in the record: it reads GetVideoStatistics ''.
    Note("GetVideoStatistics", "'" + id + "'");
    // The whole map is replaced, so nothing the caller had in stats survives; a test changes the
    // answer by assigning to video before the query.
    stats = video;
    return true;
  }
  bool GetAudioStatistics(const std::string& id, mox::StatisticsMap& stats) override {
    Note("GetAudioStatistics", "'" + id + "'");
    stats = audio;
    return true;
  }
  void Drive(const std::string& id, float speed, float angle, bool autoCamera, bool shaped) override {
    Note("Drive", id, speed, angle, autoCamera, shaped);
  }
  void SetCameraTilt(const std::string& id, float tilt) override { Note("SetCameraTilt", id, tilt); }
  void EnableIrObstacleAvoidance(const std::string& id, bool enable) override {
    Note("EnableIrObstacleAvoidance", id, enable);
  }
  void SubscribeStatus(const std::string& jid, bool subscribe) override {
    Note("SubscribeStatus", jid, subscribe);
  }
  void RequestRemoteAudioControl(const std::string& jid, bool acquire, bool subscribe) override {
    Note("RequestRemoteAudioControl", jid, acquire, subscribe);
  }
  void RequestRemoteSpeakerLevel(const std::string& jid) override {
    Note("RequestRemoteSpeakerLevel", jid);
  }
  void RequestRemoteMicSelection(const std::string& jid) override {
    Note("RequestRemoteMicSelection", jid);
  }
  void SetRemoteMicSelection(const std::string& jid, mox::MicSelection::Enum selection) override {
    // Recorded as the enum's number, since a scoped or plain enum value has no text of its own
    // here.
    Note("SetRemoteMicSelection", jid, static_cast<int>(selection));
  }
  void SetRemoteSpeakerLevel(const std::string& jid, float level) override {
    Note("SetRemoteSpeakerLevel", jid, level);
  }
  // The requests named |name|, in order.
  std::vector<std::string> Sent(const std::string& name) const { return Recorded(name + " "); }

  // Default answers, open to change by the test. The map orders its keys by byte value, so the
  // lower-case name sorts after the capitalised ones.
  mox::StatisticsMap video{{"Video Frames Sent", "120"}, {"State", "Connected"},
                           {"Round-Trip Time (ms)", "42"}, {"a lower-case name", "1"}};
  mox::StatisticsMap audio{{"Media Type", "audio"}, {"Network Packets Lost", "0"}};

 private:
  // Joins the name and its arguments with single spaces. The requests here pass at least one
  // argument, so a space follows the name, and Sent relies on that when it looks for the name plus
  // a space.
  template <typename... Args>
  void Note(const char* name, const Args&... args) {
    std::ostringstream text;
    // boolalpha writes a bool as true or false; floats keep the stream's default of six
    // significant digits, so 0.25f reads 0.25.
    text << name << std::boolalpha;
    ((text << ' ' << args), ...);
    Record(text.str());
  }
};

}  // namespace tovo_test

#endif  // DESKTOP_APP_TESTING_ROBOTREQUESTPOLICY_H_
