#include "Desktop/drive/drivesettings.h"

#include <climits>

#include <QSettings>
#include <QString>

#include "logger/logmessage.h"

namespace {

const char kShapeKey[] = "driving/accelerationShape";
const char kDurationKey[] = "driving/accelerationDuration";
constexpr int kDefaultShape = 3;
constexpr int kDefaultDuration = 9000;

int cachedShape = kDefaultShape;
int cachedDuration = kDefaultDuration;
bool shapeStale = true;
bool durationStale = true;

// The stored value of |key|, or |fallback| with a log line when it is
// present but not a whole number or outside [low, high].
int readInt(const char* key, int fallback, int low, int high) {
  const QVariant stored = DriveSettings::userSettings()->value(QLatin1String(key));
  if (!stored.isValid()) return fallback;
  bool ok = false;
  const int value = stored.toInt(&ok);
  if (ok && value >= low && value <= high) return value;
  MOX_LOG("TovoApp", mox::logger::LEVEL_WARNING)
      << "DriveSettings: \"" << key << "\" holds \"" << stored.toString().toStdString()
      << "\"; using " << fallback;
  return fallback;
}

void writeInt(const char* key, int value) {
  DriveSettings::userSettings()->setValue(QLatin1String(key), value);
}

}  // namespace

namespace DriveSettings {

std::unique_ptr<QSettings> userSettings() {
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                     QStringLiteral("Tovo Zuzedaridevoro"), QStringLiteral("Tovo App"));
}

int accelerationShape() {
  if (shapeStale) {
    cachedShape = readInt(kShapeKey, kDefaultShape, 0, 5);
    shapeStale = false;
  }
  return cachedShape;
}

void setAccelerationShape(int shape) {
  writeInt(kShapeKey, shape);
  shapeStale = true;
}

int accelerationDuration() {
  if (durationStale) {
    cachedDuration = readInt(kDurationKey, kDefaultDuration, INT_MIN, INT_MAX);
    durationStale = false;
  }
  return cachedDuration;
}

void setAccelerationDuration(int milliseconds) {
  writeInt(kDurationKey, milliseconds);
  durationStale = true;
}

void invalidate() {
  shapeStale = true;
  durationStale = true;
}

}  // namespace DriveSettings
