// Test support: the "MaximumVideoBitrate" setting of the "VideoControl"
// node, set for the life of the object and removed after.
#ifndef LIBMOXXMPP_TESTS_VIDEOCONTROLSETTING_H_
#define LIBMOXXMPP_TESTS_VIDEOCONTROLSETTING_H_

#include <memory>

#include "tovo/propmgr/properties.h"

namespace mox {
namespace testing {

class MaximumVideoBitrate {
 public:
  explicit MaximumVideoBitrate(const char* value)
      : node_(tovo::propmgr::GetPropertiesManager()->GetProperties("VideoControl")) {
    node_->SetProperty("MaximumVideoBitrate", value);
  }
  ~MaximumVideoBitrate() { node_->RemoveProperty("MaximumVideoBitrate", true); }
  MaximumVideoBitrate(const MaximumVideoBitrate&) = delete;
  MaximumVideoBitrate& operator=(const MaximumVideoBitrate&) = delete;

 private:
  std::shared_ptr<tovo::propmgr::Properties> node_;
};

}  // namespace testing
}  // namespace mox

#endif  // LIBMOXXMPP_TESTS_VIDEOCONTROLSETTING_H_
