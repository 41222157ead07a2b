// The ramp's user settings, "driving/accelerationShape" (0 ease-in,
// 1 ease-out, 2 ease-in-out, 3 linear, 4 sine, 5 cosine; default 3) and
// "driving/accelerationDuration" (ms from standstill to full speed, 0 for no
// ramp; default 9000). Each is read from the settings file only while its
// stale flag is set, which a setter raises; a value that does not read, or a
// shape outside 0-5, gives the default and one log line.
//
// UI thread only: the cache is unguarded.
#ifndef DESKTOP_DRIVE_DRIVESETTINGS_H_
#define DESKTOP_DRIVE_DRIVESETTINGS_H_

#include <memory>

class QSettings;

namespace DriveSettings {

// The user's settings file (INI, user scope, "Tovo Zuzedaridevoro",
// "Tovo App"), opened anew for each use.
std::unique_ptr<QSettings> userSettings();

int accelerationShape();
void setAccelerationShape(int shape);
int accelerationDuration();
void setAccelerationDuration(int milliseconds);

// Marks both values stale, for a test that wrote the file behind the cache.
void invalidate();

}  // namespace DriveSettings

#endif  // DESKTOP_DRIVE_DRIVESETTINGS_H_
