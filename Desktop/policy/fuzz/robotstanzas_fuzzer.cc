// Feeds stanzas from a robot to the camera, sensor and remote-audio tasks
// as the session's XMPP thread does: each input is one stanza's text, its
// first byte choosing the task (0 the camera's, 1 the sensors', 2 remote
// audio's, any other all three). Every sender counts as the robot the
// component addressed, so the readers behind the sender checks run. The
// tasks have no client: their replies are dropped.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Desktop/policy/cameraxmpptask.h"
#include "Desktop/policy/remoteaudioxmpptask.h"
#include "Desktop/policy/remotestatustask.h"
#include "net/base/taskrunner.h"
#include "net/base/thread.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"

// The IM library's log category, defined with its session, which this
// program leaves out.
namespace mox {
extern const char kLibMoxXmppCategory[] = "LibMoxXmpp";
}  // namespace mox

namespace {

const char kRobot[] = "mirla-r1@tovo.test/robot";

class Runner : public netbase::TaskRunner {
 public:
  void WakeTasks() override {}
  int64_t CurrentTime() override { return 0; }
};

class Parent : public MoxXmppTaskParent {
 public:
  explicit Parent(netbase::Thread* thread) : thread_(thread) {}
  jabber::XmppClient* GetXmppClient() override { return nullptr; }
  netbase::Thread* GetXmppThread() override { return thread_; }
  netbase::Task* GetTaskParent() override { return &runner; }
  Runner runner;

 private:
  netbase::Thread* thread_;
};

struct Bed {
  Bed() : parent(&thread) {
    auto everyone = [](const std::string&) { return true; };
    camera = new mox::policy::d::CameraXmppTask(&parent);
    camera->SetSenderCheck(everyone);
    status = new RemoteStatusTask(&parent);
    status->SetSenderCheck(everyone);
    audio = new mox::policy::d::RemoteAudioControl::RemoteAudioXmppTask(&parent);
    audio->SetSenderCheck(everyone);
    camera->Start();
    status->Start();
    audio->Start();
    parent.runner.RunTasks();
  }
  netbase::AutoThread thread;
  Parent parent;
  // Owned by the runner's task tree.
  mox::policy::d::CameraXmppTask* camera;
  RemoteStatusTask* status;
  mox::policy::d::RemoteAudioControl::RemoteAudioXmppTask* audio;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bed* bed = new Bed();
  if (size < 2 || size > 16 * 1024) return 0;
  const uint8_t which = data[0];
  std::unique_ptr<jabber::XmlElement> stanza(
      jabber::XmlElement::ForStr(std::string(reinterpret_cast<const char*>(data + 1), size - 1)));
  if (!stanza) return 0;
  if (!stanza->HasAttr(jabber::QN_FROM)) stanza->SetAttr(jabber::QN_FROM, kRobot);
  if (which == 0 || which > 2) bed->camera->HandleStanza(stanza.get());
  if (which == 1 || which > 2) bed->status->HandleStanza(stanza.get());
  if (which == 2 || which > 2) bed->audio->HandleStanza(stanza.get());
  bed->parent.runner.RunTasks();
  return 0;
}
