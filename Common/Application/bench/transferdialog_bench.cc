// Progress news of one transfer through the transfer window (the manager's
// signal, the dialog's check, texts and bar) against
// QProgressBar::setValue alone on a bar of the same size, in alternating
// blocks of one run (tests/support/paired_bench.h). A transfer reports at
// most about 1,000 progress notifications a second; the window must keep
// each within twice the bar's own cost. The program's main is in
// logfile_bench.cc.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QProgressBar>

#include "Common/Application/accountdetails.h"
#include "Common/Application/buddymanager.h"
#include "Common/Application/filetransferdialog.h"
#include "Common/Application/filetransfermanager.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/resource.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/Application/testing/modelpolicy.h"
#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/filetransferproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "tests/support/paired_bench.h"

namespace {

FileTransferDialog* OpenDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<FileTransferDialog*>(w)) return d;
  }
  return nullptr;
}

void BM_TransferProgress(benchmark::State& state) {
  tovo_test::GuiApplication();
  tovo_test::ModelPolicy policy;
  PolicyProxy root(&policy);
  MoxSession session(&root);
  session.accountDetails()->setAccount(QStringLiteral("alice@tovo.test"), QString(), QString(),
                                       Resource::Available);
  root.buddyManager()->BuddyUpdate("hana@tovo.test", "hana@tovo.test", "Hana", {},
                                   mox::UiPolicyBuddyNotifications::Subscription(3));
  root.fileTransferManager()->TransferCreated("x1", {"holiday.png"}, "hana@tovo.test/pc", false);
  QCoreApplication::processEvents();
  FileTransferDialog* dialog = OpenDialog();
  if (!dialog) {
    state.SkipWithError("no transfer window opened");
    return;
  }
  QProgressBar bar;
  bar.resize(dialog->findChild<QProgressBar*>()->size());
  bar.show();
  // Exposed like the window's own bar, so that its repaints are real too.
  QCoreApplication::processEvents();
  constexpr quint32 kTotal = 8u << 20;
  // The manager's signal, as its queued slot emits it on the UI thread.
  FileTransferManager* files = session.fileTransferManager();
  const QString id = QStringLiteral("x1");
  const QString item = QStringLiteral("holiday.png");
  quint32 ours = 0, reference = 0;
  const bool ok = tovo_test::RunPaired(
      state, 1000,
      [&] {
        ours = (ours + 4096) % kTotal;
        Q_EMIT files->progressUpdated(id, item, ours, kTotal);
        return true;
      },
      [&] {
        reference = (reference + 4096) % kTotal;
        bar.setValue(static_cast<int>(quint64{reference} * 100 / kTotal));
        return true;
      });
  if (!ok) state.SkipWithError("a step failed");
  dialog->close();
  QCoreApplication::processEvents();
}
BENCHMARK(BM_TransferProgress)->Unit(benchmark::kMicrosecond);

}  // namespace
