// The UI model's costs against the plain Qt work underneath them, measured
// in alternating blocks (tests/support/paired_bench.h):
// - a roster of 2,000 contacts arriving as BuddyUpdate and presence news
//   through the buddy-manager proxy into the buddy manager (contacts,
//   resources, classification, signals), against inserting the same
//   contacts into a QHash and setting their presence there;
// - one robot picture through Avatar::set (checks, decode, scale, PNG and
//   grey copies, cache file), against QImageReader's decode and scaled()
//   alone.
// The program's main is in logfile_bench.cc.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <QTemporaryDir>

#include "Common/Application/avatar.h"
#include "Common/Application/buddymanager.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/testing/benchroster.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "tests/support/paired_bench.h"

namespace {

using mox::UiPolicyBuddyManager;
using mox::UiPolicyBuddyNotifications;

const int kContacts = tovo_test::BenchRoster::kContacts;

using tovo_test::QuietPolicy;
using Roster = tovo_test::BenchRoster;

// What the reference stores for a contact: the same news as the buddy manager receives, without
// signals, links or classification.
struct PlainEntry {
  QString nickname;
  QStringList groups;
  QString resource;
  int priority = 0;
  int presence = 0;
};

void BM_RosterThroughBuddyManager(benchmark::State& state) {
  tovo_test::GuiApplication();
  // Static, so that the texts are built once even though the benchmark library may call this
  // function several times.
  static const Roster roster;
  QuietPolicy policy;
  PolicyProxy root(&policy);
  BuddyManagerProxy* proxy = root.buddyManager();
  size_t ours_contacts = 0, reference_contacts = 0;
  auto ours = [&] {
    // A new session for each pass starts with an empty roster; with a kept one, later passes would
    // update contacts instead of adding them. Its destruction falls within the measured step, as
    // does that of the reference's hash.
    MoxSession session(&root);
    for (int i = 0; i < kContacts; ++i) {
      proxy->BuddyUpdate(roster.bare[i], roster.bare[i], roster.nick[i], roster.groups[i],
                         static_cast<UiPolicyBuddyNotifications::Subscription>(3));
    }
    // A separate loop after the roster is filled, because the buddy manager drops presence for
    // contacts it does not list.
    for (int i = 0; i < kContacts; ++i) {
      proxy->ReceivedPresence(roster.full[i], 1, UiPolicyBuddyManager::PresenceAvailable, "here");
    }
    // This step does not run the event loop itself, so the count is right only if the news reaches
    // the manager within the proxy calls.
    ours_contacts = session.buddyManager()->buddies().size();
    return ours_contacts == static_cast<size_t>(kContacts);
  };
  auto reference = [&] {
    QHash<QString, PlainEntry> hash;
    for (int i = 0; i < kContacts; ++i) {
      PlainEntry& entry = hash[QString::fromStdString(roster.bare[i]).toLower()];
      entry.nickname = QString::fromStdString(roster.nick[i]);
      entry.groups = QStringList{QString::fromStdString(roster.groups[i][0])};
    }
    for (int i = 0; i < kContacts; ++i) {
      const QString full = QString::fromStdString(roster.full[i]);
      // Cuts "a@b/pc" to "a@b". The key must equal the one from the first loop: operator[] would
      // otherwise insert a second entry and the count would exceed kContacts.
      PlainEntry& entry = hash[full.left(full.indexOf(QLatin1Char('/'))).toLower()];
      entry.resource = full;
      entry.priority = 1;
      entry.presence = 5;
    }
    reference_contacts = hash.size();
    benchmark::DoNotOptimize(reference_contacts);
    return reference_contacts == static_cast<size_t>(kContacts);
  };
  if (!tovo_test::RunPaired(state, 1, ours, reference)) {
    state.SkipWithError("a roster came out short");
  }
}
BENCHMARK(BM_RosterThroughBuddyManager)->Unit(benchmark::kMillisecond);

// Colour ramps that wrap at 256: pixel (300, 200) gets red 44, green 200 and blue 244. The raw
// pixels take 1,228,800 bytes, more than Avatar::kMaxDataBytes, so the benchmark depends on PNG
// compression to get below that limit.
QByteArray RobotPicture() {
  QImage image(640, 480, QImage::Format_ARGB32);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) image.setPixel(x, y, qRgba(x % 256, y % 256, (x + y) % 256, 255));
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "png");
  return png;
}

void BM_AvatarSet(benchmark::State& state) {
  tovo_test::GuiApplication();
  // Declared before the avatar and so destroyed after it: the avatar deletes its cache file while
  // the directory still exists.
  QTemporaryDir cache;
  qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
  const QByteArray png = RobotPicture();
  Avatar avatar;
  auto ours = [&] {
    avatar.set(QStringLiteral("mirla-r1@tovo.test"), QStringLiteral("image/png"), png);
    // set() returns nothing, so success is read from the object.
    return !avatar.image(0).isEmpty() && !avatar.cacheFileName().isEmpty();
  };
  auto reference = [&] {
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage image;
    if (!reader.read(&image)) return false;
    // 640 x 480 gives 64 x 48 here as in Avatar::set, so the width alone tells whether scaling
    // worked.
    const QImage scaled = image.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    benchmark::DoNotOptimize(scaled.constBits());
    return scaled.width() == 64;
  };
  if (!tovo_test::RunPaired(state, 4, ours, reference)) state.SkipWithError("a picture failed");
}
BENCHMARK(BM_AvatarSet)->Unit(benchmark::kMillisecond);

}  // namespace
