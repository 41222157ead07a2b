// The transcript's cost per line: MessageView::appendMessage on a page that
// already holds 10,000 lines, until the page has added it, against
// QTextBrowser::append of the same HTML on a browser that holds as many.
// Qt WebEngine runs here on the offscreen platform with Qt Quick's
// software renderer (no display needed).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include <QApplication>
#include <QTextBrowser>
#include <QWebEnginePage>

#include "Common/UI/messagestyle.h"
#include "Common/UI/messageview.h"
#include "tests/support/paired_bench.h"

namespace {

// Runs the event loop until |done| or 30 s passed; false on the deadline.
template <class Done>
bool Pump(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Waits until the page ran every script asked for before.
bool Sync(MessageView* view) {
  auto done = std::make_shared<bool>(false);
  view->page()->runJavaScript("1", [done](const QVariant&) { *done = true; });
  return Pump([&] { return *done; });
}

ChatMessage Line(int i) {
  ChatMessage m;
  m.type = i % 2 ? ChatMessage::IncomingNext : ChatMessage::Incoming;
  m.sender = "Ugo";
  m.time = "12:00:pm";
  m.userIconPath = "qrc:///MoxDesktop/Resources/TovoIcon.png";
  m.message = QString("line %1 with a few words and example.org/a?b=%1").arg(i);
  return m;
}

void BM_TranscriptAppendAfter10000Lines(benchmark::State& state) {
  MessageView view(QStringLiteral("Ugo"), nullptr);
  view.resize(500, 400);
  view.show();
  QTextBrowser browser;
  browser.resize(500, 400);
  browser.show();
  if (!Pump([&] { return view.pageLoaded(); })) {
    state.SkipWithError("the transcript page did not load");
    return;
  }
  for (int i = 0; i < MessageView::kMaxLines; ++i) {
    view.appendMessage(Line(i));
    ChatMessage m = Line(i);
    browser.append(MessageView::sharedStyle()->formatMessage(m));
    if (i % 500 == 0) QCoreApplication::processEvents();
  }
  if (!Sync(&view)) {
    state.SkipWithError("the transcript page did not answer");
    return;
  }
  int next = MessageView::kMaxLines;
  const bool ok = tovo_test::RunPaired(
      state, 20,
      [&] {
        view.appendMessage(Line(next++));
        return Sync(&view);
      },
      [&] {
        ChatMessage m = Line(next++);
        browser.append(MessageView::sharedStyle()->formatMessage(m));
        QCoreApplication::processEvents();
        return true;
      });
  if (!ok) state.SkipWithError("the transcript page did not answer");
}
BENCHMARK(BM_TranscriptAppendAfter10000Lines)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
