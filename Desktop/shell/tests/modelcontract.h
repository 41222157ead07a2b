// Test support: collects what QAbstractItemModelTester (in its Warning
// mode) reports while it lives, so that a broken model contract fails the
// test that broke it. With a category, only messages of that logging
// category count ("qt.modeltest" is the tester's own); without one, every
// warning does.
#ifndef DESKTOP_SHELL_TESTS_MODELCONTRACT_H_
#define DESKTOP_SHELL_TESTS_MODELCONTRACT_H_

#include <cstring>

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tovo_test {

class ModelContract {
 public:
  explicit ModelContract(const char* category = nullptr) {
    messages().clear();
    category_() = category;
    previous_() = qInstallMessageHandler(&ModelContract::Handle);
  }
  ~ModelContract() { qInstallMessageHandler(previous_()); }
  ModelContract(const ModelContract&) = delete;
  ModelContract& operator=(const ModelContract&) = delete;

  static QStringList& messages() {
    static QStringList list;
    return list;
  }

 private:
  static const char*& category_() {
    static const char* category = nullptr;
    return category;
  }
  static QtMessageHandler& previous_() {
    static QtMessageHandler previous = nullptr;
    return previous;
  }
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const char* wanted = category_();
    const bool counts = wanted ? context.category && std::strcmp(context.category, wanted) == 0
                               : type != QtDebugMsg && type != QtInfoMsg;
    if (counts) {
      messages().append(text);
    } else if (wanted && previous_()) {
      previous_()(type, context, text);
    }
  }
};

}  // namespace tovo_test

#endif  // DESKTOP_SHELL_TESTS_MODELCONTRACT_H_
