// What the program's command line asks for: the arguments are read once at
// start-up into the URL request they carry (user, password, target) and the
// message handed to an instance already running. A URL is only read after
// "--url" and "--", and only with scheme and host "tovo".
//
// Plain values; no thread rules.
#ifndef DESKTOP_APP_STARTURL_H_
#define DESKTOP_APP_STARTURL_H_

#include <QString>
#include <QStringList>

struct StartRequest {
  QString user;
  QString password;  // Read so that it can be dropped; never used or logged.
  QString target;
  bool sawUrlMarker = false;
  // One line per argument as it may be logged ("pass" values removed).
  QStringList logLines;
};

// Reads |arguments| (without the program name).
StartRequest ParseStartArguments(const QStringList& arguments);
// |text| with the value of every "pass" query item replaced by
// "<REMOVED>" (from its equals sign to the next "&" or the end).
QString RemovePassValues(const QString& text);
// "AppLaunch" without a target, else the "urlhandler" message with the
// three values Base64-encoded from UTF-8. The password is never sent: a
// link carries no credential the running instance takes.
QString StartMessage(const StartRequest& request);

#endif  // DESKTOP_APP_STARTURL_H_
