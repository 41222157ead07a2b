// Helpers of the robot tasks' tests: stanza texts without their ids, and a
// video channel whose transport keeps the payloads of the packets the
// motion-control channel sends.
#ifndef DESKTOP_POLICY_TESTS_TASKTESTSUPPORT_H_
#define DESKTOP_POLICY_TESTS_TASKTESTSUPPORT_H_

#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/callmgr.h"
#include "libmoxxmpp/mediaengine.h"

namespace robot_testing {

// |text| with every id attribute's value written X; the ids go to |ids|
// in order when given.
inline std::string NoIds(const std::string& text, std::vector<std::string>* ids = nullptr) {
  std::string out;
  size_t at = 0;
  for (size_t found; (found = text.find(" id=\"", at)) != std::string::npos;) {
    const size_t value = found + 5;
    const size_t end = text.find('"', value);
    if (end == std::string::npos) break;
    if (ids) ids->push_back(text.substr(value, end - value));
    out += text.substr(at, value - at) + "X";
    at = end;
  }
  return out + text.substr(at);
}

class RecordingTransport : public mox::SendTransport {
 public:
  int SendPacket(const void*, int length) override { return length; }
  int SendRtcp(const void* data, int length) override {
    packets.emplace_back(static_cast<const char*>(data) + 12, length - 12);
    return length;
  }
  std::vector<std::string> packets;  // Payloads.
};

class FakeVideo : public mox::CallMediaChannel {
 public:
  int GetMediaType() override { return 1; }
  int GetChannelId() override { return 1; }
  void GetStatistics(mox::MediaChannelStats*) override {}
  std::shared_ptr<mox::SendTransport> GetSendTransport() override { return transport; }
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
};

}  // namespace robot_testing

#endif  // DESKTOP_POLICY_TESTS_TASKTESTSUPPORT_H_
