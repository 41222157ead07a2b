/*
 * Reads a tovo URL out of the command line and builds the message for a running instance.
 * ParseStartArguments fills a StartRequest, collecting log lines as it goes instead of writing
 * them, with "pass" values taken out by RemovePassValues. StartMessage then needs only the user
 * and target from that request.
 */
#include "Desktop/app/starturl.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

QString RemovePassValues(const QString& text) {
  // Any spelling the URL parser would decode to "pass" ("p%61ss") counts.
  static const QRegularExpression kPass(
      QStringLiteral("(^|[?&;])((?:p|%70|%50)(?:a|%61|%41)(?:s|%73|%53)(?:s|%73|%53))=[^&]*"),
      QRegularExpression::CaseInsensitiveOption);
  QString out = text;
  // The delimiter and the spelling found are kept: "?user=a&pass=b;c&target=d" becomes
  // "?user=a&pass=<REMOVED>&target=d".
  out.replace(kPass, QStringLiteral("\\1\\2=<REMOVED>"));
  return out;
}

StartRequest ParseStartArguments(const QStringList& arguments) {
  StartRequest request;
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    // A URL split over several arguments can hide "pass" across their
    // boundary: after "--" only the joined URL's removal is trusted.
    const bool inUrl = request.sawUrlMarker && i > arguments.indexOf(QStringLiteral("--"));
    request.logLines << QStringLiteral("Processing command line argument: ") +
                            (inUrl ? QStringLiteral("<URL part>") : RemovePassValues(argument));
    if (argument == QStringLiteral("--url")) {
      request.sawUrlMarker = true;
      continue;
    }
    // A "--" that comes before "--url" starts no URL.
    if (!request.sawUrlMarker || argument != QStringLiteral("--")) continue;
    const QString joined = arguments.mid(i + 1).join(QString());
    const QUrl url(QString::fromLatin1(joined.toUtf8()), QUrl::TolerantMode);
    request.logLines << QStringLiteral("Got URL argument: ") +
                            RemovePassValues(url.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded));
    if (url.scheme() == QStringLiteral("tovo") && url.host() == QStringLiteral("tovo")) {
      request.logLines << QStringLiteral("URL scheme and host are tovo");
      const QUrlQuery query(url);
      if (query.hasQueryItem(QStringLiteral("user"))) {
        request.user = query.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded);
        request.logLines << QStringLiteral("URL username is: ") + request.user;
      }
      if (query.hasQueryItem(QStringLiteral("pass"))) {
        request.password = query.queryItemValue(QStringLiteral("pass"), QUrl::FullyDecoded);
        request.logLines << QStringLiteral("URL password is: <REMOVED>");
      }
      if (query.hasQueryItem(QStringLiteral("target"))) {
        request.target = query.queryItemValue(QStringLiteral("target"), QUrl::FullyDecoded);
        request.logLines << QStringLiteral("URL target is: ") + request.target;
      }
    } else {
      request.logLines << QStringLiteral("URL ignored: its scheme and host are not tovo");
    }
    ++i;  // The first piece after "--" is read; the rest are looked at too.
  }
  return request;
}

// The target alone picks the form. User "bob" and target "r1" give
// "urlhandler;user:Ym9i;pass:;target:cjE=". Base64 keeps any ";" or ":" inside a value from being
// read as a separator.
QString StartMessage(const StartRequest& request) {
  if (request.target.isEmpty()) return QStringLiteral("AppLaunch");
  return QStringLiteral("urlhandler;user:%1;pass:%2;target:%3")
      .arg(QString::fromLatin1(request.user.toUtf8().toBase64()), QString(),
           QString::fromLatin1(request.target.toUtf8().toBase64()));
}
