#include "Common/UI/messageview.h"

#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QResizeEvent>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

namespace {

// Lets the transcript load only what ships with the program or is made in
// the page itself: never an address on the network.
class LocalOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
 public:
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QString scheme = info.requestUrl().scheme();
    if (scheme == "qrc" || scheme == "file" || scheme == "data") return;
    qDebug() << "Transcript: blocked a request for" << info.requestUrl().toString();
    info.block(true);
  }
};

// Hands link clicks to the view instead of following them.
class TranscriptPage : public QWebEnginePage {
 public:
  TranscriptPage(QWebEngineProfile* profile, MessageView* view)
      : QWebEnginePage(profile, view), view_(view) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    if (type == NavigationTypeLinkClicked) {
      view_->linkClickedHandler(url);
      return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

 private:
  MessageView* const view_;
};

QWebEngineProfile* TranscriptProfile() {
  // Off the record: the transcripts keep nothing on disk.
  static QWebEngineProfile* const profile = [] {
    auto* p = new QWebEngineProfile();
    p->setUrlRequestInterceptor(new LocalOnlyInterceptor);
    QWebEngineSettings* s = p->settings();
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    return p;
  }();
  return profile;
}

// The base of the page's relative addresses: the style's resource folder.
QUrl BaseUrl(const QString& resourcePath) {
  if (resourcePath.startsWith(':')) return QUrl("qrc" + resourcePath + "/", QUrl::TolerantMode);
  return QUrl::fromLocalFile(resourcePath + "/");
}

}  // namespace

MessageView::MessageView(QWidget* parent) : QWebEngineView(parent) {
  setPage(new TranscriptPage(TranscriptProfile(), this));
  setFocusPolicy(Qt::NoFocus);
  setContextMenuPolicy(Qt::NoContextMenu);
  connect(page(), &QWebEnginePage::loadFinished, this, &MessageView::loadFinishedHandler);
}

MessageView::MessageView(const QString& chatName, QWidget* parent) : MessageView(parent) {
  initPage(chatName);
}

MessageView::~MessageView() = default;

MessageStyle* MessageView::sharedStyle() {
  static MessageStyle* const style = new MessageStyle;
  return style;
}

QString MessageView::scriptString(const QString& text) {
  QString out;
  out.reserve(text.size() + 2);
  out += '"';
  for (QChar c : text) {
    const ushort u = c.unicode();
    switch (u) {
      case '"': out += QLatin1String("\\\""); break;
      case '\\': out += QLatin1String("\\\\"); break;
      case '\n': out += QLatin1String("\\n"); break;
      case '\r': out += QLatin1String("\\r"); break;
      case '\t': out += QLatin1String("\\t"); break;
      default:
        // Control characters and the two line separators that end a line
        // of script go in as escapes.
        if (u < 0x20 || u == 0x7f || u == 0x2028 || u == 0x2029) {
          out += QString("\\u%1").arg(u, 4, 16, QChar('0'));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

void MessageView::initPage(const QString& chatName) {
  MessageStyle* style = sharedStyle();
  const QString timeOpened = QDateTime::currentDateTime().toString(Qt::TextDate);
  const QString html = style->buildPage(MessageStyle::attributeEncoded(chatName), timeOpened);
  const QUrl base = BaseUrl(style->resourcePath());
  loaded_ = false;
  pending_.clear();
  builtHtml_ = html;
  builtBase_ = base;
  if (!pageWaiting_) {
    pageWaiting_ = true;
    QMetaObject::invokeMethod(this, &MessageView::loadBuiltPage, Qt::QueuedConnection);
  }
  qDebug() << "BASE URL: " << base;
}

void MessageView::loadBuiltPage() {
  if (!pageWaiting_) return;
  pageWaiting_ = false;
  setHtml(builtHtml_, builtBase_);
  builtHtml_.clear();
}

void MessageView::appendMessage(ChatMessage message) {
  const QString html = sharedStyle()->formatMessage(message);
  QString function;
  switch (message.type) {
    case ChatMessage::IncomingNext:
    case ChatMessage::OutgoingNext: function = "appendNextMessage"; break;
    case ChatMessage::Incoming:
    case ChatMessage::Status:
    case ChatMessage::Outgoing:
    case ChatMessage::AltStatus: function = "appendMessage"; break;
    default: return;
  }
  // The page's own functions add the line; the bound on the lines kept is
  // the program's, whatever the style's script does. A line is a child of
  // "Chat" or of a "block" child of it (a style may group its lines so
  // that a new line lays out only its group); emptied blocks go too.
  runScript(function + "(" + scriptString(html) + ");" +
            QString("(function(c){if(!c)return;var n=0,b,f;"
                    "for(b=c.firstElementChild;b;b=b.nextElementSibling)"
                    "n+=b.classList.contains(\"block\")?b.childElementCount:1;"
                    "while(n>%1&&(f=c.firstElementChild)){"
                    "if(!f.classList.contains(\"block\")){c.removeChild(f);--n;}"
                    "else if(f.firstElementChild){f.removeChild(f.firstElementChild);--n;}"
                    "if(f.classList.contains(\"block\")&&!f.firstElementChild)c.removeChild(f);}"
                    "})(document.getElementById(\"Chat\"));")
                .arg(kMaxLines));
}

void MessageView::updateUserImage(bool outgoing, const QString& path) {
  // The page sets the pictures' src property, which no HTML parser reads:
  // the path goes as it is, safe inside its string literal.
  runScript("updateUserImage(" + scriptString(outgoing ? "outgoing" : "incoming") + ", " +
            scriptString(path) + ");");
}

void MessageView::linkClickedHandler(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (scheme == "http" || scheme == "https") {
    QDesktopServices::openUrl(url);
    return;
  }
  qWarning() << "Transcript: ignored a link of scheme" << scheme;
}

void MessageView::resizeEvent(QResizeEvent* e) {
  QWebEngineView::resizeEvent(e);
  runScript("windowDidResize();");
}

void MessageView::runScript(const QString& script) {
  if (!loaded_) {
    // A flood before the page is up keeps only what the page would keep.
    if (pending_.size() >= kMaxLines + kMaxPendingExtra) pending_.removeFirst();
    pending_.append(script);
    return;
  }
  page()->runJavaScript(script);
  update();
}

void MessageView::loadFinishedHandler(bool ok) {
  if (pageWaiting_) return;  // An earlier page's end; the new one follows.
  if (!ok) qWarning() << "Transcript: the page did not load";
  loaded_ = true;
  const QStringList scripts = pending_;
  pending_.clear();
  for (const QString& s : scripts) page()->runJavaScript(s);
  Q_EMIT pageReady();
}
