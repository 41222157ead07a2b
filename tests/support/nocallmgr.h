// Test support: a call manager that places and takes no call. A test
// client that brings its own phone-session client onto its IM session's
// Jingle session manager gives this one to the session first, so the call
// library's own client does not answer the same sessions.
#ifndef TESTS_SUPPORT_NOCALLMGR_H_
#define TESTS_SUPPORT_NOCALLMGR_H_

#include <memory>
#include <vector>

#include "libmoxxmpp/callmgr.h"
#include "libmoxxmpp/sessionimpl.h"

namespace tovo_test {

class NoCallMgr : public mox::CallMgr {
 public:
  void Subscribe(const std::shared_ptr<mox::CallMgrNotifications>&) override {}
  void Unsubscribe(const std::shared_ptr<mox::CallMgrNotifications>&) override {}
  std::vector<mox::CallPtr> GetCalls() override { return {}; }
  void GetCallSupport(mox::ResourcePtr, bool* audio, bool* video) override {
    if (audio) *audio = false;
    if (video) *video = false;
  }
  mox::CallPtr CreateCall(mox::ResourcePtr, bool, bool, bool) override { return nullptr; }
  mox::CallPtr MakeCall(mox::ContactPtr) override { return nullptr; }
  void SetMultimediaEngine(std::shared_ptr<mox::MultimediaEngine>) override {}
};

// Keeps the call library's phone-session client off |session|.
inline void KeepCallLibraryOff(mox::SessionImpl* session) {
  session->SetCallMgr(std::make_shared<NoCallMgr>());
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_NOCALLMGR_H_
