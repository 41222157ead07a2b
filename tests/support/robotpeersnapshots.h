// Test support: the robot-call peer's answers, as the robot, to a remote
// snapshot (with --calls). The desktop's three steps: the snapshot command
// (an iq set of "command" with "snapshot"), which the robot confirms with
// a result holding the same; the transfer request (an iq get of "query"
// with "snapshotxfer" naming the snapshot), which the robot answers with
// the transfer's id once it has offered its picture to the asker; or an
// error at either step with the reason it is given.
//   in:  SNAPSHOT picture <path>            the picture of later answers
//   in:  SNAPSHOT fail command|transfer <reason...>
//                                           that step fails with the reason
//                                           (markup stays text)
//   in:  SNAPSHOT answer                    no more failures
//   out: SNAPSHOT ok, then per step: SNAPSHOT confirmed <request id>,
//        SNAPSHOT offered <transfer id>, SNAPSHOT failed <step>
// The answer with the transfer id goes out before the offer itself: the
// desktop pairs the two by that order.
#ifndef TESTS_SUPPORT_ROBOTPEERSNAPSHOTS_H_
#define TESTS_SUPPORT_ROBOTPEERSNAPSHOTS_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libmoxxmpp/filesharemgr.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/xmppclient.h"

namespace tovo_test {

class PeerSnapshots : public mox::FileShareMgrNotifications,
                      public std::enable_shared_from_this<PeerSnapshots> {
 public:
  // Reasons longer than this are refused.
  static constexpr size_t kMaxReason = 256;

  explicit PeerSnapshots(const mox::FileShareMgrPtr& shares) : shares_(shares) {}
  // Subscribes to the file-share manager (after construction).
  void Start();
  void Stop();

  // True when |words| (a whole input line) was its command.
  bool Command(const std::vector<std::string>& words);
  // XMPP thread: true when |iq| was a snapshot step, answered on |client|.
  bool Answer(jabber::XmppClient* client, const jabber::XmlElement* iq);

  // XMPP thread, inside the share it starts: the answer with the id.
  void TransferCreated(mox::FileTransferPtr transfer) override;

 private:
  void Transfer(jabber::XmppClient* client, const jabber::XmlElement* iq,
                const jabber::XmlElement* xfer);

  mox::FileShareMgrPtr shares_;
  std::mutex mu_;  // Guards the script: set on the input's thread.
  std::string picture_, failStep_, reason_;
  // The transfer request answered by the share now being made; XMPP
  // thread only.
  jabber::XmppClient* client_ = nullptr;
  std::unique_ptr<jabber::XmlElement> pending_;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_ROBOTPEERSNAPSHOTS_H_
