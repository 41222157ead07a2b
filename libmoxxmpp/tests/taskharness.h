// Test support: an XMPP client signed in over a fake socket, for the unit
// tests of the library's tasks. The test's own thread plays the XMPP thread;
// the fake socket plays the server (alice@tovo.test/desk is bound).
#ifndef LIBMOXXMPP_TESTS_TASKHARNESS_H_
#define LIBMOXXMPP_TESTS_TASKHARNESS_H_

#include <cstdint>
#include <string>

#include "libmoxxmpp/moxxmpptask.h"
#include "net/base/taskrunner.h"
#include "net/base/thread.h"
#include "net/xmpp/tests/fakeasyncsocket.h"
#include "net/xmpp/xmppclient.h"

namespace mox {
namespace testing {

class TaskParent : public MoxXmppTaskParent {
 public:
  jabber::XmppClient* GetXmppClient() override { return client; }
  netbase::Thread* GetXmppThread() override { return thread; }
  netbase::Task* GetTaskParent() override { return client; }
  jabber::XmppClient* client = nullptr;
  netbase::Thread* thread = nullptr;
};

class ClockRunner : public netbase::TaskRunner {
 public:
  void WakeTasks() override {}
  int64_t CurrentTime() override { return now; }
  int64_t now = 1000;
};

// A client signed in over a fake socket, for a fixture to hold: SignIn in
// SetUp, SignOut in TearDown; the client's task tree deletes the tasks.
class SignedInClient {
 public:
  // False when the client could not connect.
  bool SignIn() {
    parent.thread = netbase::Thread::Current();
    if (!parent.thread) return false;
    client = new jabber::XmppClient(&runner);
    socket = new jabber::testing::FakeAsyncSocket();
    if (client->Connect(jabber::testing::FakeLoginSettings(), "", socket, nullptr) !=
        jabber::RETURN_OK)
      return false;
    client->Start();
    runner.RunTasks();
    socket->ServeLogin("alice@tovo.test/desk");
    runner.RunTasks();
    socket->Take();
    parent.client = client;
    return true;
  }
  void SignOut() { client->Disconnect(); }
  // Runs the thread's messages and the tasks a few rounds.
  void Run() {
    for (int i = 0; i < 5; ++i) {
      parent.thread->ProcessMessages(0);
      runner.RunTasks();
    }
  }
  // The server sends |xml|; the client reads it and the tasks run.
  void Serve(const std::string& xml) {
    socket->Feed(xml);
    Run();
  }

  ClockRunner runner;
  jabber::XmppClient* client = nullptr;
  jabber::testing::FakeAsyncSocket* socket = nullptr;  // Owned by the client.
  TaskParent parent;
};

}  // namespace testing
}  // namespace mox

#endif  // LIBMOXXMPP_TESTS_TASKHARNESS_H_
