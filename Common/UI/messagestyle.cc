#include "Common/UI/messagestyle.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QRegExp>
#include <QTextStream>

const char MessageStyle::kBuiltInThemes[] = ":/themes/chat";
const char MessageStyle::kRawOpen[] = "<!--mox_noencode";
const char MessageStyle::kRawClose[] = "-->";

namespace {

// Web addresses: a scheme or a leading "~/" or "/" (optional), a user and
// password (optional), a host name under a known top-level domain, a port,
// a path, a query whose separators are already encoded as "&amp;", and a
// fragment.
const char kLinkPattern[] =
    "(?:(?:ht|f)tp(?:s?)\\:\\/\\/|~\\/|\\/)?(?:\\w+:\\w+@)?(?:(?:[-\\w]+\\.)+(?:com|org|net|gov|"
    "mil|biz|info|mobi|name|aero|jobs|museum|travel|[a-z]{2}))(?::[\\d]{1,5})?(?:(?:(?:\\/(?:[-"
    "\\w~!$+|.,=]|%[a-f\\d]{2})+)+|\\/)+|\\?|#)?(?:(?:\\?(?:[-\\w~!$+|.,*:]|%[a-f\\d{2}])+=?(?:[-"
    "\\w~!$+|.,*:=]|%[a-f\\d]{2})*)(?:&amp;(?:[-\\w~!$+|.,*:]|%[a-f\\d{2}])+=?(?:[-\\w~!$+|.,*:=]|"
    "%[a-f\\d]{2})*)*)*(?:#(?:[-\\w~!$+|.,*:=]|%[a-f\\d]{2})*)?\\b";

// The HTML of one character outside a raw section, or null when it passes
// unchanged. A backslash becomes an entity: the transcript's script calls
// carry their arguments JSON-escaped, so no doubling is needed to survive
// them, and a doubled one would show twice.
const char* EncodedChar(QChar c) {
  switch (c.unicode()) {
    case '\t': return "    ";
    case '\n': return "<br>";
    case '\r': return "";
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&#39;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\\': return "&#92;";
    default: return nullptr;
  }
}

QString Encoded(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (const char* e = EncodedChar(c)) {
      out += QLatin1String(e);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

MessageStyle::MessageStyle(QObject* parent) : QObject(parent) {
  const QString installed = installedThemesFolder();
  load(QFile::exists(installed + "/config.ini") ? installed : QString::fromLatin1(kBuiltInThemes));
}

MessageStyle::MessageStyle(const QString& themesFolder, QObject* parent) : QObject(parent) {
  load(themesFolder);
}

MessageStyle::~MessageStyle() = default;

QString MessageStyle::installedThemesFolder() {
  return QCoreApplication::applicationDirPath() + "/Resources/themes/chat";
}

void MessageStyle::load(const QString& themesFolder) {
  themesFolder_ = themesFolder;
  QString styleName;
  if (!readTemplate(themesFolder + "/config.ini", &styleName)) {
    // Without a style of its own the folder still shows every line: the
    // built-in style stands in.
    if (themesFolder == QLatin1String(kBuiltInThemes)) return;
    load(QString::fromLatin1(kBuiltInThemes));
    return;
  }
  stylePath_ = themesFolder + "/" + styleName.trimmed();
  readFragment("Outgoing/Content.html", QString(), &outgoingContent_);
  readFragment("Outgoing/NextContent.html", "Outgoing/Content.html", &outgoingNextContent_);
  readFragment("Incoming/Content.html", QString(), &incomingContent_);
  readFragment("Incoming/NextContent.html", "Incoming/Content.html", &incomingNextContent_);
  readFragment("Header.html", QString(), &header_);
  readFragment("Footer.html", QString(), &footer_);
  readFragment("main.css", QString(), &mainCss_);
  readFragment("Status.html", QString(), &status_);
  altStatus_ = status_;
  const QString r = resourcePath();
  if (QFile::exists(r + "/Template.html")) {
    readTemplate(r + "/Template.html", &template_);
  } else if (!readTemplate(themesFolder + "/Template.html", &template_)) {
    readFragment("Template.html", QString(), &template_);
  }
  variant_.clear();
  if (QFile::exists(r + "/variant.ini")) {
    readTemplate(r + "/variant.ini", &variant_);
    variant_ = variant_.trimmed();
  }
}

bool MessageStyle::readTemplate(const QString& path, QString* target) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    qDebug() << "Failed to open template file '" << path << "'";
    return false;
  }
  QTextStream stream(&file);
  QString line;
  while (stream.readLineInto(&line)) *target += line + "\n";
  return true;
}

void MessageStyle::readFragment(const QString& relative, const QString& fallback,
                                QString* target) {
  const QString r = resourcePath();
  if (readTemplate(r + "/" + relative, target)) return;
  if (!fallback.isEmpty() && readTemplate(r + "/" + fallback, target)) return;
  if (themesFolder_ == QLatin1String(kBuiltInThemes)) return;
  QString builtInName;
  if (!readTemplate(QString::fromLatin1(kBuiltInThemes) + "/config.ini", &builtInName)) return;
  readTemplate(QString::fromLatin1(kBuiltInThemes) + "/" + builtInName.trimmed() +
                   "/Contents/Resources/" + relative,
               target);
}

QString MessageStyle::buildPage(const QString& chatName, const QString& timeOpened) const {
  QString t = template_;
  QString h = header_;
  QString f = footer_;
  for (QString* s : {&h, &f}) {
    s->replace("%chatName%", chatName).replace("%timeOpened%", timeOpened);
  }
  t.replace("==bodyBackground==", QString())
      .replace("%header", header_)
      .replace("%footer", footer_)
      .replace("%chatName%", chatName)
      .replace("%timeOpened%", timeOpened);
  const QString chain[] = {QStringLiteral("."), mainCss_, variant_, h, f};
  int from = 0;
  for (const QString& value : chain) {
    const int at = t.indexOf("%@", from);
    if (at < 0) break;
    t.replace(at, 2, value);
    from = at;
  }
  return t;
}

QString MessageStyle::formatMessage(ChatMessage& message) const {
  QString fragment;
  switch (message.type) {
    case ChatMessage::Incoming: fragment = incomingContent_; break;
    case ChatMessage::IncomingNext: fragment = incomingNextContent_; break;
    case ChatMessage::Status: fragment = status_; break;
    case ChatMessage::Outgoing: fragment = outgoingContent_; break;
    case ChatMessage::OutgoingNext: fragment = outgoingNextContent_; break;
    case ChatMessage::AltStatus: fragment = altStatus_; break;
    default: break;
  }
  if (fragment.isEmpty()) return QString();
  message.message = encode(message.message, message.systemText);
  // The fragment's own keywords are filled from values that cannot hold
  // another keyword's markup: each is encoded before it goes in.
  fragment.replace("%message%", message.message)
      .replace("%sender%", encode(message.sender, false))
      .replace("%time%", attributeEncoded(message.time))
      .replace("%userIconPath%", attributeEncoded(message.userIconPath));
  return fragment;
}

QString MessageStyle::encode(const QString& text, bool allowRaw) {
  const QString open = QString::fromLatin1(kRawOpen);
  const QString close = QString::fromLatin1(kRawClose);
  QString out;
  int p = 0;
  while (p < text.size()) {
    const int rawAt = allowRaw ? text.indexOf(open, p) : -1;
    const int plainEnd = rawAt < 0 ? text.size() : rawAt;
    // Links are found in the encoded text only, never in a raw section's
    // markup, so that an anchor cannot land inside one of its attributes.
    out += linkified(Encoded(text.mid(p, plainEnd - p)));
    if (rawAt < 0) break;
    const int rawStart = rawAt + open.size();
    const int closeAt = text.indexOf(close, rawStart);
    // An opening marker without a closing one leaves the rest raw.
    const int rawEnd = closeAt < 0 ? text.size() : closeAt;
    out += text.mid(rawStart, rawEnd - rawStart);
    p = closeAt < 0 ? text.size() : closeAt + close.size();
  }
  return out;
}

QString MessageStyle::attributeEncoded(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    switch (c.unicode()) {
      case '&': out += QLatin1String("&amp;"); break;
      case '"': out += QLatin1String("&quot;"); break;
      case '\'': out += QLatin1String("&#39;"); break;
      case '<': out += QLatin1String("&lt;"); break;
      case '>': out += QLatin1String("&gt;"); break;
      default: out += c; break;
    }
  }
  return out;
}

QString MessageStyle::linkified(const QString& html) {
  static const QRegExp pattern(QString::fromLatin1(kLinkPattern), Qt::CaseSensitive,
                               QRegExp::RegExp);
  QRegExp re = pattern;  // Matching keeps state in the object.
  QString out = html;
  int pos = 0;
  while ((pos = re.indexIn(out, pos)) >= 0) {
    const QString m = re.cap(0);
    if (m.isEmpty()) {
      ++pos;
      continue;
    }
    const QString target = (m.contains("http://") || m.contains("https://")) ? m : "http://" + m;
    const QString anchor = "<a href=\"" + target + "\">" + m + "</a>";
    out.replace(pos, m.size(), anchor);
    pos += anchor.size();
  }
  return out;
}

QString MessageStyle::stylePath() const { return stylePath_; }
QString MessageStyle::resourcePath() const { return stylePath_ + "/Contents/Resources"; }
QString MessageStyle::templateHtml() const { return template_; }
QString MessageStyle::outgoingContentHtml() const { return outgoingContent_; }
QString MessageStyle::outgoingNextContentHtml() const { return outgoingNextContent_; }
QString MessageStyle::incomingContentHtml() const { return incomingContent_; }
QString MessageStyle::incomingNextContentHtml() const { return incomingNextContent_; }
QString MessageStyle::altStatusHtml() const { return altStatus_; }
QString MessageStyle::statusHtml() const { return status_; }
QString MessageStyle::headerHtml() const { return header_; }
QString MessageStyle::footerHtml() const { return footer_; }
QString MessageStyle::mainCss() const { return mainCss_; }
QString MessageStyle::variant() const { return variant_; }
