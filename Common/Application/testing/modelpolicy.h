// Test support: the stand-in policy with the operations the chat, call,
// motion, text and file-transfer models send recorded with their arguments
// ("Call bob@tovo.test/pc 1"), the cameras it reports settable, and a
// fixture's worth of helpers that fill the roster through the real proxies.
#ifndef COMMON_APPLICATION_TESTING_MODELPOLICY_H_
#define COMMON_APPLICATION_TESTING_MODELPOLICY_H_

#include <sstream>
#include <string>
#include <vector>

#include "Common/PolicyProxy/testing/standinpolicy.h"

namespace tovo_test {

class ModelPolicy : public StandInPolicy {
 public:
  // The recorded operations that start with |prefix|, in order.
  std::vector<std::string> Recorded(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& call : calls()) {
      // A plain prefix match: "SendChat" also finds the "SendChatActivity" lines, while "SendChat
      // " with the space does not. An empty prefix returns the whole log.
      if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
    }
    return out;
  }
  void set_cameras(std::vector<std::string> cameras) { cameras_ = std::move(cameras); }

  bool Call(const std::string& jid, bool video) override {
    // Recorded before answering, so a refused call is in the log too. Booleans are streamed as 1
    // and 0.
    Rec("Call", jid, video);
    return call_placed;
  }
  bool call_placed = true;  // What Call answers.
  void HangUp(const std::string& id) override { Rec("HangUp", id); }
  void Answer(const std::string& id, bool video) override { Rec("Answer", id, video); }
  void Reject(const std::string& id) override { Rec("Reject", id); }
  void MuteAudio(const std::string& id, int channel, bool mute) override {
    Rec("MuteAudio", id, channel, mute);
  }
  void MuteVideo(const std::string& id, int channel, bool mute) override {
    Rec("MuteVideo", id, channel, mute);
  }
  void GrabVideoImage(const std::string& id, std::string first, std::string second) override {
    Rec("GrabVideoImage", id, first, second);
  }
  std::vector<std::string> GetVideoCaptureDevices() override {
    Rec("GetVideoCaptureDevices");
    return cameras_;
  }
  void RequestMotionControl(const std::string& id, bool request) override {
    Rec("RequestMotionControl", id, request);
  }
  // Streamed with the default precision, so 1.0f is recorded as "1" and 0.5f as "0.5".
  void Move(const std::string& id, float amount) override { Rec("Move", id, amount); }
  void Stop(const std::string& id) override { Rec("Stop", id); }
  void EnableAutoDocking(const std::string& id, bool enable) override {
    Rec("EnableAutoDocking", id, enable);
  }
  void StartTurnInPlace(const std::string& id, float amount) override {
    Rec("StartTurnInPlace", id, amount);
  }
  void SendChat(const std::string& jid, const std::string& text, bool xhtml,
                const std::string& lang) override {
    Rec("SendChat", jid, text, xhtml, lang);
  }
  void SendChatActivity(const std::string& jid,
                        mox::UiPolicyMessageManager::ChatActivity activity) override {
    Rec("SendChatActivity", jid, static_cast<int>(activity));
  }
  void SetDefaultTransferFolder(const std::string& folder) override {
    Rec("SetDefaultTransferFolder", folder);
  }
  std::string GetDefaultTransferFolder() override {
    Rec("GetDefaultTransferFolder");
    return "/srv/files";
  }
  void ShareFiles(const std::string& jid, const std::vector<std::string>& files) override {
    // Built by hand because Rec() cannot stream a vector. Files a and b give "ShareFiles <jid> a
    // b"; an empty list leaves just the JID.
    std::string text = "ShareFiles " + jid;
    for (const std::string& f : files) text += " " + f;
    Record(text);
  }
  void AcceptTransfer(const std::string& id, const std::string& folder) override {
    // The quotes make an empty folder visible in the log, as ''.
    Rec("AcceptTransfer", id, "'" + folder + "'");
  }
  void RejectTransfer(const std::string& id) override { Rec("RejectTransfer", id); }
  void CancelTransfer(const std::string& id) override { Rec("CancelTransfer", id); }
  void PauseTransfer(const std::string& id, bool pause) override {
    Rec("PauseTransfer", id, pause);
  }
  std::string GetTransferDestination(const std::string& id, int item) override {
    Rec("GetTransferDestination", id, item);
    // The answer depends on |id| alone; |item| shows only in the record.
    return "/srv/files/" + id;
  }

 protected:
  // Records |name| and the arguments, each after a space.
  template <typename... Args>
  void Rec(const char* name, const Args&... args) {
    // With no arguments the line is the bare name, without a trailing space. The fold over the
    // comma operator streams the arguments from left to right.
    std::ostringstream text;
    text << name;
    ((text << ' ' << args), ...);
    Record(text.str());
  }

 private:
  std::vector<std::string> cameras_;
};

}  // namespace tovo_test

#endif  // COMMON_APPLICATION_TESTING_MODELPOLICY_H_
