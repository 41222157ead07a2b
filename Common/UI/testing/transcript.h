// Test support for the chat transcripts: the application Qt WebEngine
// needs (the shared GL contexts asked for before it exists; no sandbox for
// root, which it refuses; on the offscreen platform, which has no GL, Qt
// Quick's software renderer), the page's answers to scripts, its lines read
// back, a check that the X server's picture of it shows text, and the
// memory of the renderer that holds the pages. A test
// program registers WebApplicationEnvironment:
//   static auto* const kWeb = ::testing::AddGlobalTestEnvironment(
//       new tovo_test::WebApplicationEnvironment);
// and runs under Xvfb (the page is then drawn and can be grabbed) or on
// the offscreen platform (it works, nothing to see).
#ifndef COMMON_UI_TESTING_TRANSCRIPT_H_
#define COMMON_UI_TESTING_TRANSCRIPT_H_

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPoint>
#include <QStringList>
#include <QVariant>
#include <QWebEnginePage>

#include "Common/Application/testing/guiapplication.h"
#include "Common/PolicyProxy/testing/qtapplication.h"
#include "Common/UI/messageview.h"
#include "gtest/gtest.h"

namespace tovo_test {

class WebApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if ((platform.isEmpty() || platform == "offscreen") && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
      qputenv("QT_QUICK_BACKEND", "software");
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    GuiApplication();
  }
};

// The page's answer to |script|, waited for (an answer that comes later
// goes nowhere).
inline QVariant Evaluate(MessageView* view, const QString& script,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  struct Answer {
    bool done = false;
    QVariant value;
  };
  auto answer = std::make_shared<Answer>();
  view->page()->runJavaScript(script, [answer](const QVariant& v) {
    answer->value = v;
    answer->done = true;
  });
  EXPECT_TRUE(ProcessEventsUntil([&] { return answer->done; }, timeout));
  return answer->value;
}

// A script expression: the transcript's lines, in order, as an array of
// elements. A line is a child of "Chat" or of a "block" child of it.
inline QString TranscriptLinesScript() {
  return "Array.from(document.querySelectorAll('#Chat > .block > *, #Chat > :not(.block)'))";
}

// Each line of the transcript as "<class>|<text>".
inline QStringList TranscriptLines(MessageView* view) {
  return Evaluate(view, TranscriptLinesScript() + ".map(function(e){"
                  "var t=e.querySelector('.text');return e.className+'|'+(t?t.textContent:'');})")
      .toStringList();
}

// Whether |shot| holds dark pixels (text) right of and below |origin|,
// where the transcript starts.
inline bool HasTextAt(const QImage& shot, const QPoint& origin) {
  for (int y = origin.y(); y < std::min(shot.height(), origin.y() + 120); ++y) {
    for (int x = origin.x(); x < std::min(shot.width(), origin.x() + 300); ++x) {
      if (qGray(shot.pixel(x, y)) < 96) return true;
    }
  }
  return false;
}

// The resident memory of this process's descendants (the web engine's
// renderer, which holds the pages), in kB. This process's own figure is
// the sanitizer's in this build: its quarantine keeps freed blocks.
inline long RendererResidentKb() {
  std::map<int, int> parents;
  QDir proc("/proc");
  for (const QString& entry : proc.entryList(QDir::Dirs)) {
    bool ok = false;
    const int pid = entry.toInt(&ok);
    if (!ok) continue;
    QFile stat("/proc/" + entry + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromLatin1(stat.readAll());
    const QStringList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 1) parents[pid] = fields[1].toInt();
  }
  std::vector<int> tree{getpid()};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  long kb = 0;
  tree.erase(tree.begin());
  for (int pid : tree) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("VmRSS:")) kb += line.mid(6).trimmed().split(' ').value(0).toLong();
    }
  }
  return kb;
}

}  // namespace tovo_test

#endif  // COMMON_UI_TESTING_TRANSCRIPT_H_
