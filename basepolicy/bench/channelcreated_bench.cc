// What a new media channel costs the policy: the call's ChannelCreated to
// its per-call record (which asks the far end's and the user's resources
// for the motion, probe and muxed-RTCP features and finds nothing to add)
// and to the call manager (which announces the channel to a listener and
// subscribes to it), against the reference of the three feature tests
// alone (HasFeature of the same far-end resource, a contact's resource of
// the IM library with a robot-sized feature list). The session is not
// signed in, so the user's own resource is asked for and absent.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "basepolicy/callmanager.h"
#include "basepolicy/tests/callrecordtestsupport.h"
#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/contactimpl.h"
#include "libmoxxmpp/resourceimpl.h"
#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/status.h"
#include "logger/loggerinterface.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/paired_bench.h"

namespace {

// A video channel that takes no subscription (so the list does not grow).
class BareVideo : public mox::CallMediaChannel {
 public:
  int GetMediaType() override { return mox::CallMediaType::VIDEO; }
  int GetChannelId() override { return 2; }
  void GetStatistics(mox::MediaChannelStats*) override {}
};

class Listener : public sigs::has_slots<sigs::multi_threaded_local> {
 public:
  void OnChannel(const mox::CallPtr&, const mox::CallMediaChannelPtr& channel) {
    benchmark::DoNotOptimize(channel.get());
    ++seen;
  }
  long seen = 0;
};

void BM_ChannelCreatedThroughRecordAndManager(benchmark::State& state) {
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
  auto policy = mox::testing::TestPolicy::Make();
  auto calls = policy->GetCallManager();
  Listener listener;
  calls->SignalChannelCreated.connect(&listener, &Listener::OnChannel);

  auto contact = std::make_shared<mox::ContactImpl>("pia@tovo.test");
  jabber::Status status;
  status.set_jid(jabber::Jid("pia@tovo.test/desk"));
  auto remote = std::make_shared<mox::ResourceImpl>(status, contact);
  // A robot's list without the three looked for.
  remote->SetFeatures({"http://jabber.org/protocol/caps", "http://jabber.org/protocol/disco#info",
                       "urn:xmpp:jingle:1", "urn:xmpp:ping", "jabber:iq:version",
                       "jabber:iq:time", "urn:xmpp:time", jabber::NS_MOX_CAMERA.str(),
                       jabber::NS_MOX_MIRLA.str(), jabber::NS_CAPS_AUDIO_MUTE.str(),
                       jabber::NS_CAPS_SRTP.str()});
  // Held as the call library holds them when it announces a channel.
  mox::CallPtr call = std::make_shared<mox::testing::HandCall>("c1", remote);
  calls->CallCreated(call);
  std::shared_ptr<mox::policy::CallData> record = calls->FindCallData(call);
  mox::CallMediaChannelPtr video = std::make_shared<BareVideo>();
  mox::ResourcePtr resource = remote;
  const std::string features[] = {jabber::NS_MOX_MOTION.str(), jabber::NS_CAPS_RTPMTUPROBE.str(),
                                  jabber::NS_CAPS_MUXEDRTCP.str()};

  auto ours = [&] {
    record->ChannelCreated(call, video);
    calls->ChannelCreated(call, video);
    return true;
  };
  auto reference = [&] {
    bool any = false;
    for (const std::string& f : features) any |= resource->HasFeature(f);
    benchmark::DoNotOptimize(any);
    return true;
  };
  tovo_test::RunPaired(state, 1000, ours, reference);
  benchmark::DoNotOptimize(listener.seen);
  calls->CallClosed(call);
  policy->Shutdown();
  mox::testing::FlushSessionThreads(
      std::dynamic_pointer_cast<mox::SessionImpl>(policy->GetSession()));
}
BENCHMARK(BM_ChannelCreatedThroughRecordAndManager)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
