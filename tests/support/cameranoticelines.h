// Test support: what the camera component tells its subscribers, one line
// of text per notification ("CameraSelectionUpdated <jid> <entries>
// <current>", "CameraSelectionInitiated <jid> <camera>", "Initiated|
// Transfer|Failed <jid> <snapshot id> ..." for the snapshots), handed to
// OnNotice on the thread that notified.
#ifndef TESTS_SUPPORT_CAMERANOTICELINES_H_
#define TESTS_SUPPORT_CAMERANOTICELINES_H_

#include <string>
#include <vector>

#include "basepolicy/uipolicycameracontrol.h"

namespace tovo_test {

class CameraNoticeLines : public mox::UiPolicyCameraNotifications {
 public:
  virtual void OnNotice(const std::string& line) = 0;

  void CameraPanUpdated(const std::string&, float) override {}
  void CameraTiltUpdated(const std::string&, float) override {}
  void CameraZoomUpdated(const std::string&, float) override {}
  void CameraAutoModeUpdated(const std::string&, bool) override {}
  void CameraSelectionUpdated(const std::string& jid, const std::vector<std::string>& cameras,
                              const std::string& current) override {
    OnNotice("CameraSelectionUpdated " + jid + " " + std::to_string(cameras.size()) + " " +
             current);
  }
  void CameraSelectionInitiated(const std::string& jid, const std::string& camera) override {
    OnNotice("CameraSelectionInitiated " + jid + " " + camera);
  }
  void RemoteSnapshotEnabled(const std::string&, bool) override {}
  void RemoteSnapshotInitiated(const std::string& jid, const std::string& id) override {
    OnNotice("Initiated " + jid + " " + id);
  }
  void RemoteSnapshotTransfer(const std::string& jid, const std::string& id,
                              const std::string& xfer) override {
    OnNotice("Transfer " + jid + " " + id + " " + xfer);
  }
  void RemoteSnapshotFailed(const std::string& jid, const std::string& id, int code,
                            const std::string& text) override {
    OnNotice("Failed " + jid + " " + id + " " + std::to_string(code) + " " + text);
  }
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_CAMERANOTICELINES_H_
