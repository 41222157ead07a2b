// The settings file of the desktop program: INI format, user scope,
// organisation "Tovo Zuzedaridevoro", application "Tovo App" (under the XDG
// config folder). Start-up also makes INI the default format, so a settings
// object made without arguments lands in the same file.
#ifndef COMMON_UI_UISETTINGS_H_
#define COMMON_UI_UISETTINGS_H_

#include <memory>

#include <QFile>
#include <QSettings>

inline constexpr char kOrganizationName[] = "Tovo Zuzedaridevoro";
inline constexpr char kApplicationName[] = "Tovo App";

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
  return settings;
}

#endif  // COMMON_UI_UISETTINGS_H_
