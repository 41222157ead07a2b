// The transcript of a text chat: a web page built from the shared message
// style, to which each line is added by a call of one of the page's script
// functions (appendMessage, appendNextMessage, updateUserImage,
// windowDidResize). Scripts run in the order they were asked for; those
// asked for before the page finished loading wait for it. Every argument
// travels as a JSON-escaped string literal, so no text can end the call.
// The page keeps its newest kMaxLines lines, loads nothing from the
// network, runs no plugins, and hands a clicked link to the desktop only
// when it is an http or https address.
//
// UI thread only; owned by its Qt parent. The shared style and the
// transcripts' web profile live as long as the process.
#ifndef COMMON_UI_MESSAGEVIEW_H_
#define COMMON_UI_MESSAGEVIEW_H_

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEngineView>

#include "Common/UI/messagestyle.h"

class MessageView : public QWebEngineView {
  Q_OBJECT

 public:
  // Lines the page keeps; older ones leave it.
  static constexpr int kMaxLines = 10000;

  explicit MessageView(QWidget* parent = nullptr);
  // Builds the page at once.
  MessageView(const QString& chatName, QWidget* parent);
  ~MessageView() override;

  // The style of every transcript, made at first use.
  static MessageStyle* sharedStyle();
  // |text| as a JavaScript (and JSON) string literal, quotes included.
  static QString scriptString(const QString& text);

  // Shows a new, empty transcript titled |chatName|. The page is built at
  // once and handed to the engine on the next turn of the event loop, so
  // that a window made with its transcript is shown first; scripts asked
  // for meanwhile wait for the new page.
  void initPage(const QString& chatName);
  // Adds one line; a line of an unknown type adds nothing.
  void appendMessage(ChatMessage message);
  void updateUserImage(bool outgoing, const QString& path);
  // Whether the page has loaded, so that queued scripts ran.
  bool pageLoaded() const { return loaded_; }

 public Q_SLOTS:
  void linkClickedHandler(const QUrl& url);

 Q_SIGNALS:
  // The page has loaded (queued scripts have been handed to it).
  void pageReady();

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void runScript(const QString& script);
  void loadFinishedHandler(bool ok);
  // Hands the page of the last initPage to the engine.
  void loadBuiltPage();

  // Scripts beyond the lines kept that may wait for the page (resizes,
  // pictures).
  static constexpr int kMaxPendingExtra = 64;

  bool loaded_ = false;
  QStringList pending_;  // Scripts waiting for the page, in order.
  // The page initPage built, until loadBuiltPage hands it on; while one
  // waits, the end of an earlier load is not this page's.
  bool pageWaiting_ = false;
  QString builtHtml_;
  QUrl builtBase_;
};

#endif  // COMMON_UI_MESSAGEVIEW_H_
