// The settings file of the desktop program: INI format, user scope,
// organisation "Tovo Zuzedaridevoro", application "Tovo App" (under the XDG
// config folder). Start-up also makes INI the default format, so a settings
// object made without arguments lands in the same file.
#ifndef COMMON_UI_UISETTINGS_H_
#define COMMON_UI_UISETTINGS_H_

#include <memory>

#include <QFile>
#include <QSettings>
#include <QStringList>

inline constexpr char kOrganizationName[] = "Tovo Zuzedaridevoro";
inline constexpr char kApplicationName[] = "Tovo App";

// The general settings ("general/autoAnswerEnabled", "general/last%1-
// WindowGeometry", "general/filesAndSnapshotsFolder") and the address
// book's choices ("lastPresence" and the like) are one group: the file's
// [General], which holds the keys at the top level, so the general ones are
// stored without their "general/" prefix. A group named "general" would be
// written as [%General], which reads back as "General": its values were
// lost at the next start, and the file held the two groups. An older file's
// [%General] values move to the top level on reading; a value already
// there is the newer one and stays.
inline void moveOldGeneralGroup(QSettings& settings) {
  const QString old = QStringLiteral("General/");
  const QStringList keys = settings.allKeys();
  for (const QString& key : keys) {
    if (!key.startsWith(old)) continue;
    const QString moved = key.mid(old.size());
    if (!settings.contains(moved)) settings.setValue(moved, settings.value(key));
    settings.remove(key);
  }
}

// The file is the user's alone (0600): it names the account and its server.
inline std::unique_ptr<QSettings> openUiSettings() {
  auto settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                              QString::fromLatin1(kOrganizationName),
                                              QString::fromLatin1(kApplicationName));
  QFile file(settings->fileName());
  const QFileDevice::Permissions mine = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  if (file.exists() && (file.permissions() & ~(mine | QFileDevice::ReadUser |
                                               QFileDevice::WriteUser)) != 0) {
    file.setPermissions(mine | QFileDevice::ReadUser | QFileDevice::WriteUser);
  }
  moveOldGeneralGroup(*settings);
  return settings;
}

#endif  // COMMON_UI_UISETTINGS_H_
