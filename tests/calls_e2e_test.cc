// Calls between two instances of the call library on the test bed's Prosody
// and ejabberd: carol and dave, who hold each other in their rosters, each
// in an IM session of this process whose call manager places, answers and
// ends the calls. carol's media engine is the synthetic one; dave's is the
// loopback engine, which sends every packet back, so carol's RTP comes home.
// Shown: the states at both ends, encryption, the echoed RTP whole and in
// order, the best-connection line, the endings and their dispositions, the
// duration, the codec rows and a second call while one runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "basepolicy/loopbackengine.h"
#include "libmoxxmpp/callimpl.h"
#include "libmoxxmpp/callmgrimpl.h"
#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/tests/sessionrecorder.h"
#include "libmoxxmpp/tests/videocontrolsetting.h"
#include "logger/testing/logcapture.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "net/base/thread.h"
#include "net/p2p/base/session.h"
#include "net/session/phone/call.h"
#include "net/session/phone/phonesessiondescription.h"
#include "tests/support/callend.h"
#include "tests/support/pollwait.h"
#include "tests/support/server_param.h"
#include "tests/support/syntheticmediaengine.h"
#include "tests/support/testbed_env.h"
#include "tests/support/xmpppeer.h"
#include "tovo/propmgr/properties.h"

// See im_session_e2e_test.cc: OpenSSL's per-thread state at thread exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace mox {
namespace {

using Clock = std::chrono::steady_clock;
using logger::testing::LogCapture;
using S = CallSessionState::Type;
using testing::MaximumVideoBitrate;

using End = testing::CallEnd;

bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
  return tovo_test::PollUntil(done, ms);
}

// An engine pair of the synthetic channels over codec lists of the test's.
class CodecEngine : public MultimediaEngine {
 public:
  CodecEngine(std::vector<Codec> audio, std::vector<Codec> video)
      : audio_(std::make_shared<tovo_test::SyntheticAudioEngine>(
            tovo_test::SyntheticMediaEngine::AudioPattern(), std::move(audio))),
        video_(std::make_shared<tovo_test::SyntheticVideoEngine>(
            tovo_test::SyntheticMediaEngine::VideoPattern(), std::move(video))) {}
  bool Init(const MultimediaEngineInitParams*) override { return true; }
  void Terminate() override {}
  AudioEnginePtr GetAudioEngine() override { return audio_; }
  VideoEnginePtr GetVideoEngine() override { return video_; }
  bool HasAudioEngine() override { return true; }
  bool HasVideoEngine() override { return true; }
  tovo_test::SyntheticVideoEngine& video() { return *video_; }

 private:
  std::shared_ptr<tovo_test::SyntheticAudioEngine> audio_;
  std::shared_ptr<tovo_test::SyntheticVideoEngine> video_;
};

class CallsE2eTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string server = GetParam();
    const std::string prefix = server == "prosody" ? "PROSODY_" : "EJABBERD_";
    env_ = tovo_test::ReadServerEnv(server);
    if (env_[prefix + "PORT"].empty() || env_["DAVE_JID"].empty())
      GTEST_SKIP() << "the test bed's " << server << " is not running";
    port_ = static_cast<uint16_t>(std::stoi(env_[prefix + "PORT"]));
    netbase::InitializeSSL();
    netbase::SetTrustedCaFile(env_[prefix + "CA_FILE"]);
  }
  // Each sign-in its own resource: a presence of an earlier sign-in that
  // the server hands on late then names a resource nobody waits for.
  std::string Resource(const std::string& suffix) {
    return "calls-" + std::to_string(getpid()) + "-" + suffix + std::to_string(++sign_ins_);
  }
  // carol (the synthetic engine unless |carol_engine|) and dave (the
  // loopback engine unless |dave_engine|), signed in, each callable by the
  // other.
  void SignIn(MultimediaEnginePtr carol_engine = nullptr,
              MultimediaEnginePtr dave_engine = nullptr) {
    carol_synthetic_ = std::make_shared<tovo_test::SyntheticMediaEngine>();
    carol_.reset(new End(env_["CAROL_JID"], env_["CAROL_PASSWORD"], port_, Resource("c"),
                         carol_engine ? carol_engine : carol_synthetic_));
    dave_.reset(new End(env_["DAVE_JID"], env_["DAVE_PASSWORD"], port_, Resource("d"),
                        dave_engine ? dave_engine : std::make_shared<LoopbackEngine>()));
    ASSERT_TRUE(carol_->SignIn());
    ASSERT_TRUE(dave_->SignIn());
    dave_at_carol_ = carol_->Callable(dave_->full_jid());
    ASSERT_TRUE(dave_at_carol_) << "dave's resource never took calls at carol: "
                                << carol_->DescribeResource(dave_->full_jid()) << KeepLog();
  }
  // carol calls dave; dave answers when |answer|. Both calls, once dave's
  // rings (and, answered, once both are in progress).
  void Place(CallPtr* at_carol, CallPtr* at_dave, bool answer = true, bool video = true) {
    const size_t before = dave_->watcher().calls();
    *at_carol = carol_->mgr()->CreateCall(dave_at_carol_, true, video, true);
    ASSERT_TRUE(*at_carol);
    *at_dave = dave_->watcher().WaitForCall(before);
    ASSERT_TRUE(*at_dave);
    ASSERT_TRUE(dave_->watcher().WaitFor(*at_dave, "2"));
    if (!answer) return;
    ASSERT_TRUE(dave_->Answer(*at_dave));
    ASSERT_TRUE(carol_->watcher().WaitFor(*at_carol, "12")) << carol_->watcher().States(*at_carol);
    ASSERT_TRUE(dave_->watcher().WaitFor(*at_dave, "12")) << dave_->watcher().States(*at_dave);
  }
  // Both signed in as SignIn () leaves them, and a call answered.
  void SignInAndPlace(CallPtr* at_carol, CallPtr* at_dave) {
    SignIn();
    if (HasFatalFailure()) return;
    Place(at_carol, at_dave);
  }
  // The sign-ins' log lines of a row that holds a capture, without the
  // sensitive ones, in a file of the test's folder: its name, for a failure.
  std::string KeepLog() {
    if (!capture_) return "";
    const std::string name = "calls_e2e_signin_" + std::to_string(getpid()) + ".log";
    std::ofstream out(name);
    for (const LogCapture::Record& r : capture_->records())
      if (r.level > logger::LEVEL_SENSITIVE) out << r.text << "\n";
    return "; the log is in " + name;
  }
  void WaitClosed(const CallPtr& at_carol, const CallPtr& at_dave) {
    EXPECT_TRUE(carol_->watcher().WaitFor(at_carol, "closed"));
    EXPECT_TRUE(dave_->watcher().WaitFor(at_dave, "closed"));
  }

  std::map<std::string, std::string> env_;
  uint16_t port_ = 0;
  int sign_ins_ = 0;
  LogCapture* capture_ = nullptr;  // The running row's, if it holds one.
  std::shared_ptr<tovo_test::SyntheticMediaEngine> carol_synthetic_;
  std::unique_ptr<End> carol_, dave_;
  ResourcePtr dave_at_carol_;
};

// The bytes the packet transform makes of an RTP packet of |bytes|: the
// clear header, the payload padded to whole blocks, the 16-byte IV.
constexpr int Protected(int bytes) { return 12 + (bytes - 12 + 15) / 16 * 16 + 16; }
// The synthetic flows on the wire: 160-byte audio packets 50 times a
// second and 1200-byte video packets 100 times a second.
const double kAudioWireKbps = Protected(160) * 8 * 50 / 1000.0;
const double kVideoWireKbps = Protected(1200) * 8 * 100 / 1000.0;

TEST_P(CallsE2eTest, AnAudioAndVideoCallRunsEncryptedAndItsRtpComesBack) {
  LogCapture log;
  CallPtr carol, dave;
  SignInAndPlace(&carol, &dave);
  if (HasFatalFailure()) return;
  EXPECT_EQ("1 4 12", carol_->watcher().States(carol));
  EXPECT_EQ("2 3 12", dave_->watcher().States(dave));
  // Secure once both ends' packet filters are up, which follows the accept.
  EXPECT_TRUE(WaitUntil([&] { return carol->IsEncrypted() && dave->IsEncrypted(); }, 10000));
  EXPECT_TRUE(carol->IsInitiator());
  EXPECT_FALSE(dave->IsInitiator());
  EXPECT_TRUE(carol->HasVideo());
  EXPECT_EQ(2u, carol->GetChannels().size());
  EXPECT_EQ(2u, dave->GetChannels().size());
  EXPECT_EQ(carol->GetSessionId(), dave->GetSessionId());
  ResourcePtr remote = dave->Remote();
  ASSERT_TRUE(remote);
  EXPECT_EQ(carol_->full_jid(), remote->jid()->Str());

  // carol's own packets come back from dave's loopback channels, whole, in
  // order and from her own sources.
  auto audio = carol_synthetic_->audio().core().last_record();
  auto video = carol_synthetic_->video().core().last_record();
  ASSERT_TRUE(audio && video);
  EXPECT_TRUE(audio->WaitForMedia(200, std::chrono::seconds(20)));
  EXPECT_TRUE(video->WaitForMedia(400, std::chrono::seconds(20)));
  EXPECT_EQ(0u, audio->broken());
  EXPECT_EQ(0u, video->broken());
  EXPECT_EQ(tovo_test::SyntheticMediaEngine::AudioPattern().ssrc, audio->source_ssrc());
  EXPECT_EQ(tovo_test::SyntheticMediaEngine::VideoPattern().ssrc, video->source_ssrc());

  // The best connection of each channel is logged every 10 s. The first
  // reports come as the monitor starts and as the connections settle;
  // from then on the totals of one connection grow by the flow of a
  // period. (The kbps field reads the rate of the port's connection, which
  // counts the bytes of a whole window, not of a second.)
  const size_t early = log.Count("**** Current best connection:", 1);
  // By connection: its kbytes sent, line by line since |early|.
  auto totals = [&] {
    std::map<std::string, std::vector<int>> out;
    const std::vector<std::string> lines = log.Find("**** Current best connection:", 1);
    for (size_t i = early; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      EXPECT_NE(std::string::npos, line.find("\n\tCONNECTED")) << line;
      const size_t conn = line.find("\n\t");
      const size_t sent = line.find("\n\tsent: ");
      if (conn == std::string::npos || sent == std::string::npos) {
        ADD_FAILURE() << line;
        continue;
      }
      out[line.substr(0, line.find('\n', conn + 2))].push_back(std::atoi(line.c_str() + sent + 8));
    }
    return out;
  };
  auto is_audio = [](const std::string& connection) {
    return connection.find("name=audio ") != std::string::npos;
  };
  // Two periods of each kind at least, however the reports of the four
  // channel ends (both sides' audio and video) interleave.
  auto periods = [&](bool audio) {
    size_t n = 0;
    for (const auto& entry : totals())
      if (is_audio(entry.first) == audio && !entry.second.empty()) n += entry.second.size() - 1;
    return n;
  };
  EXPECT_TRUE(WaitUntil([&] { return periods(true) >= 2 && periods(false) >= 2; }, 60000))
      << "audio " << periods(true) << ", video " << periods(false);
  for (const auto& entry : totals()) {
    const double flow = is_audio(entry.first) ? kAudioWireKbps : kVideoWireKbps;
    for (size_t k = 1; k < entry.second.size(); ++k) {
      const double kbps = (entry.second[k] - entry.second[k - 1]) * 8 / 10.0;
      EXPECT_NEAR(flow, kbps, flow / 10) << entry.first;
    }
  }

  // The duration grows while the call runs.
  ASSERT_TRUE(WaitUntil([&] { return carol->GetDurationSeconds() >= 2; }));
  carol->HangUp(0);
  WaitClosed(carol, dave);
  EXPECT_EQ(CallDisposition::LocalEnded, carol->GetDisposition());
  EXPECT_EQ(CallDisposition::RemoteEnded, dave->GetDisposition());
  EXPECT_EQ(S::STATE_DEINIT, carol->GetState());
  EXPECT_TRUE(carol->IsAudioMuted());
  const uint32_t seconds = carol->GetDurationSeconds();
  EXPECT_GE(seconds, 2u);
  EXPECT_TRUE(carol->HasVideo());
  // It stands after the end: still the same once dave's end is told too.
  EXPECT_TRUE(dave_->watcher().WaitFor(dave, "13"));
  EXPECT_EQ(seconds, carol->GetDurationSeconds());
}

TEST_P(CallsE2eTest, EndingsRecordTheirDispositionAtBothEnds) {
  struct Case {
    const char* name;
    bool answer;
    std::function<void(const CallPtr& carol, const CallPtr& dave)> end;
    int carol, dave;
  };
  const Case kCases[] = {
      {"carol hangs up", true, [](const CallPtr& c, const CallPtr&) { c->HangUp(0); }, 5, 6},
      {"dave hangs up", true, [](const CallPtr&, const CallPtr& d) { d->HangUp(0); }, 6, 5},
      {"dave rejects", false, [](const CallPtr&, const CallPtr& d) { d->Reject(1); }, 0, 4},
      {"carol cancels while it rings", false,
       [](const CallPtr& c, const CallPtr&) { c->HangUp(0); }, 3, 2},
      {"no answer", false, nullptr, 1, 2},
      {"HangUp (3)", true, [](const CallPtr& c, const CallPtr&) { c->HangUp(3); }, 9, 6},
      {"HangUp (4)", true, [](const CallPtr& c, const CallPtr&) { c->HangUp(4); }, 10, 6},
  };
  SignIn();
  if (HasFatalFailure()) return;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!c.end) {
      ASSERT_TRUE(carol_->SetCallTimeout(3000));
    }
    CallPtr carol, dave;
    Place(&carol, &dave, c.answer);
    if (HasFatalFailure()) return;
    if (c.end) c.end(carol, dave);
    WaitClosed(carol, dave);
    EXPECT_EQ(c.carol, static_cast<int>(carol->GetDisposition()))
        << carol_->watcher().States(carol);
    EXPECT_EQ(c.dave, static_cast<int>(dave->GetDisposition())) << dave_->watcher().States(dave);
    if (!c.end) {
      EXPECT_TRUE(carol_->SetCallTimeout(0));
    }
  }
}

std::string Describe(const std::vector<p2p::Codec>& codecs) {
  std::string out;
  for (const p2p::Codec& c : codecs) {
    auto width = c.params.find("width");
    out += (out.empty() ? "" : ", ") + std::to_string(c.id) + " " + c.name + "@" +
           std::to_string(c.bitrate) + (width == c.params.end() ? "" : " w" + width->second);
  }
  return out;
}

TEST_P(CallsE2eTest, CodecRows) {
  struct Case {
    const char* name;
    const char* maximum;  // Null: the default.
    bool h264_97;         // carol's engine offers "h264" as id 97 alone.
    const char* offered;  // The video codecs dave reads in the offer.
  };
  const Case kCases[] = {
      {"defaults", nullptr, false, "96 H264@768000, 95 H264@768000 w640"},
      {"a maximum of 512000: no 640 x 480", "512000", false, "96 H264@512000"},
      {"a peer offering h264 as id 97", nullptr, true, "97 h264@768000"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    capture_ = &log;
    std::unique_ptr<MaximumVideoBitrate> maximum;
    if (c.maximum) maximum.reset(new MaximumVideoBitrate(c.maximum));
    Codec h264;
    h264.id = 97;
    h264.name = "h264";
    h264.clockrate = 90000;
    h264.channels = 1;
    auto carol_engine = c.h264_97 ? std::make_shared<CodecEngine>(tovo_test::SyntheticAudioCodecs(),
                                                                  std::vector<Codec>{h264})
                                  : nullptr;
    // dave reads the offer with the synthetic engine here: its H264 is the
    // name the row's "h264" matches.
    auto dave_engine = std::make_shared<tovo_test::SyntheticMediaEngine>();
    SignIn(carol_engine, dave_engine);
    if (HasFatalFailure()) return;
    CallPtr carol, dave;
    Place(&carol, &dave);
    if (HasFatalFailure()) return;
    EXPECT_EQ(c.offered, Describe(dave_->OfferedVideo(dave)));
    // Video flows from carol to dave.
    auto received = dave_engine->video().core().last_record();
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->WaitForMedia(100, std::chrono::seconds(20)));
    carol->HangUp(0);
    WaitClosed(carol, dave);
    carol_.reset();
    dave_.reset();
    capture_ = nullptr;
  }
}

TEST_P(CallsE2eTest, ASecondCallWhileOneRunsGoesOnWithoutMedia) {
  LogCapture log;
  CallPtr carol, dave;
  SignInAndPlace(&carol, &dave);
  if (HasFatalFailure()) return;
  // carol again, from a second client: dave's manager makes no channel for
  // that call while the first runs, and says so.
  End again(env_["CAROL_JID"], env_["CAROL_PASSWORD"], port_, Resource("c2"),
            std::make_shared<tovo_test::SyntheticMediaEngine>());
  ASSERT_TRUE(again.SignIn());
  ResourcePtr dave_at_again = again.Callable(dave_->full_jid());
  ASSERT_TRUE(dave_at_again);
  const size_t before = dave_->watcher().calls();
  CallPtr second = again.mgr()->CreateCall(dave_at_again, true, true, true);
  ASSERT_TRUE(second);
  CallPtr second_at_dave = dave_->watcher().WaitForCall(before);
  ASSERT_TRUE(second_at_dave);
  ASSERT_TRUE(dave_->watcher().WaitFor(second_at_dave, "2"));
  EXPECT_TRUE(WaitUntil([&] { return log.Has("A second call is running: no media channel"); }));
  EXPECT_TRUE(second_at_dave->GetChannels().empty());
  EXPECT_EQ(2u, dave->GetChannels().size());
  // The first call goes on with its media.
  auto audio = carol_synthetic_->audio().core().last_record();
  const uint64_t so_far = audio->media_packets();
  EXPECT_TRUE(audio->WaitForMedia(so_far + 50, std::chrono::seconds(20)));
  EXPECT_EQ(S::STATE_INPROGRESS, dave->GetState());
  second->HangUp(0);
  EXPECT_TRUE(dave_->watcher().WaitFor(second_at_dave, "closed"));
  EXPECT_EQ(CallDisposition::Missed, second_at_dave->GetDisposition());
  carol->HangUp(0);
  WaitClosed(carol, dave);
}

TOVO_INSTANTIATE_FOR_SERVERS(CallsE2eTest);

}  // namespace
}  // namespace mox
