// The XMPP tests' name for the shared log capture.
#ifndef NET_XMPP_TESTS_LOGCAPTURE_H_
#define NET_XMPP_TESTS_LOGCAPTURE_H_

#include "logger/testing/logcapture.h"

namespace jabber {
namespace testing {
using LogCapture = mox::logger::testing::LogCapture;
}  // namespace testing
}  // namespace jabber

#endif  // NET_XMPP_TESTS_LOGCAPTURE_H_
