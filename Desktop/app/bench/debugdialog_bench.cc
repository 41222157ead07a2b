// One refresh of the diagnostics window (updateStats: both statistics
// queries through the call manager proxy to the policy, both tables
// cleared and filled in key order) over 60 entries, 40 video and 20 audio,
// against filling the same two tables straight from the same maps with
// plain QTableWidget calls. The window is shown on its video tab, as the
// refresh runs for the user. Offscreen.
#include <QTableWidget>

#include <memory>
#include <string>

#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Desktop/app/debugdialog.h"
#include "Desktop/app/testing/robotbuddymodel.h"
#include "Desktop/app/testing/robotrequestpolicy.h"
#include "benchmark/benchmark.h"
#include "net/xmpp/moxconstants.h"

namespace {

// |count| names with values that differ by |tick|, as the counters of two
// refreshes a second apart.
mox::StatisticsMap Entries(const char* prefix, int count, int tick) {
  mox::StatisticsMap map;
  for (int i = 0; i < count; ++i) {
    map[std::string(prefix) + " statistic " + std::to_string(100 + i)] = std::to_string(i * 37 + tick);
  }
  return map;
}

// Answers both queries from its maps, every other answer with the second
// pair, and records nothing: the stand-in's record of every request would
// grow through the whole run.
class StatsPolicy : public tovo_test::RobotRequestPolicy {
 public:
  bool GetVideoStatistics(const std::string&, mox::StatisticsMap& stats) override {
    odd = !odd;
    stats = odd ? nextVideo : video;
    return true;
  }
  bool GetAudioStatistics(const std::string&, mox::StatisticsMap& stats) override {
    stats = odd ? nextAudio : audio;
    return true;
  }
  mox::StatisticsMap nextVideo = Entries("Video", 40, 1);
  mox::StatisticsMap nextAudio = Entries("Audio", 20, 1);
  bool odd = false;
};

// A diagnostics window of a video call with the robot.
struct Window : tovo_test::RobotBuddyModel<StatsPolicy> {
  Window() : RobotBuddyModel(jabber::NS_MOX_MIRLA.str()) {
    root.callManager()->CallCreated("call-1", tovo_test::kModelRobotFull, true, true, true);
    policy.video = Entries("Video", 40, 0);
    policy.audio = Entries("Audio", 20, 0);
    dialog.reset(new DebugDialog(session.chatManager()->findChatByCallId(QStringLiteral("call-1"))));
    dialog->resize(500, 550);
    dialog->show();
  }
  ~Window() { dialog.reset(); }

  std::unique_ptr<DebugDialog> dialog;
};

void Fill(QTableWidget* table, const mox::StatisticsMap& map) {
  table->clear();
  table->setRowCount(static_cast<int>(map.size()));
  int row = 0;
  for (const auto& entry : map) {
    auto* name = new QTableWidgetItem(QString::fromStdString(entry.first));
    auto* value = new QTableWidgetItem(QString::fromStdString(entry.second));
    name->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    value->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->setItem(row, 0, name);
    table->setItem(row, 1, value);
    ++row;
  }
}

void BM_UpdateStatsOverSixtyEntries(benchmark::State& state) {
  Window w;
  for (auto _ : state) {
    QMetaObject::invokeMethod(w.dialog.get(), "updateStats", Qt::DirectConnection);
  }
  if (w.dialog->ui().videoStatsTable->rowCount() != 40 || w.dialog->ui().audioStatsTable->rowCount() != 20)
    state.SkipWithError("the refresh did not fill the tables");
}
BENCHMARK(BM_UpdateStatsOverSixtyEntries);

void BM_ReferenceTablesFilledDirectly(benchmark::State& state) {
  Window w;
  QTableWidget* video = w.dialog->ui().videoStatsTable;
  QTableWidget* audio = w.dialog->ui().audioStatsTable;
  bool odd = false;
  for (auto _ : state) {
    odd = !odd;
    Fill(video, odd ? w.policy.nextVideo : w.policy.video);
    Fill(audio, odd ? w.policy.nextAudio : w.policy.audio);
  }
}
BENCHMARK(BM_ReferenceTablesFilledDirectly);

}  // namespace

BENCHMARK_MAIN();
