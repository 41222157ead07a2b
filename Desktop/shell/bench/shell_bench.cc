// The contact list's cost against plain Qt models, measured in alternating
// blocks (tests/support/paired_bench.h): a roster of 2,000 contacts
// arriving through the buddy-manager proxy into the buddy manager, the
// contact-list model and its filter until the filtered, sorted groups are
// laid out, against filling a QStandardItemModel with the same three groups
// and names under a sorting QSortFilterProxyModel. The longest single step
// on the UI thread (the debounced layout change and re-sort) is reported
// beside a 16 ms frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include "Common/Application/buddymanager.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/testing/benchroster.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Desktop/shell/contactlistfiltermodel.h"
#include "Desktop/shell/contactlistmodel.h"
#include "tests/support/paired_bench.h"

namespace {

using mox::UiPolicyBuddyManager;
using mox::UiPolicyBuddyNotifications;

const int kContacts = tovo_test::BenchRoster::kContacts;

using tovo_test::QuietPolicy;
using Roster = tovo_test::BenchRoster;

int LaidOutRows(const QAbstractItemModel& model) {
  int rows = 0;
  for (int h = 0; h < model.rowCount(); ++h) rows += model.rowCount(model.index(h, 0));
  return rows;
}

void BM_ContactListBurst(benchmark::State& state) {
  tovo_test::GuiApplication();
  static const Roster roster;
  QuietPolicy policy;
  PolicyProxy root(&policy);
  BuddyManagerProxy* proxy = root.buddyManager();
  using Clock = std::chrono::steady_clock;
  Clock::duration stall{};
  auto ours = [&] {
    MoxSession session(&root);
    ContactListModel model(session.buddyManager());
    ContactListFilterModel filter;
    filter.setDynamicSortFilter(true);
    filter.setSourceModel(&model);
    filter.setFilterFlags(7);
    for (int i = 0; i < kContacts; ++i) {
      proxy->BuddyUpdate(roster.bare[i], roster.bare[i], roster.nick[i], roster.groups[i],
                         static_cast<UiPolicyBuddyNotifications::Subscription>(3));
      proxy->ReceivedPresence(roster.full[i], 1, UiPolicyBuddyManager::PresenceAvailable, "");
    }
    // What the layout timer runs once the burst pauses: the one long step.
    const Clock::time_point t0 = Clock::now();
    model.emitLayoutChange();
    const int rows = LaidOutRows(filter);
    stall = std::max(stall, Clock::now() - t0);
    return rows == kContacts;
  };
  auto reference = [&] {
    QStandardItemModel model;
    QSortFilterProxyModel filter;
    filter.setDynamicSortFilter(true);
    filter.setSourceModel(&model);
    filter.sort(0);
    QStandardItem* headers[3];
    for (QStandardItem*& header : headers) {
      header = new QStandardItem(QStringLiteral("group"));
      model.appendRow(header);
    }
    for (int i = 0; i < kContacts; ++i) {
      headers[i % 10 == 0 ? 0 : 2]->appendRow(new QStandardItem(QString::fromStdString(roster.nick[i])));
    }
    return LaidOutRows(filter) == kContacts;
  };
  if (!tovo_test::RunPaired(state, 1, ours, reference)) {
    state.SkipWithError("a list came out short");
    return;
  }
  state.counters["stall_ns"] = std::chrono::duration<double, std::nano>(stall).count();
  state.counters["frame_ns"] = 16e6;
}
BENCHMARK(BM_ContactListBurst)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
