// The contact list's model, filter and delegate over the UI model of the
// stand-in policy, reached through the real proxies.
#include <QAbstractItemModelTester>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include "Common/Application/testing/modelfixture.h"
#include "Desktop/shell/contactdelegate.h"
#include "Desktop/shell/contactlistfiltermodel.h"
#include "Desktop/shell/contactlistmodel.h"
#include "Desktop/shell/tests/modelcontract.h"
#include "Desktop/shell/tests/shellpolicy.h"
#include "gtest/gtest.h"

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
// gtest finds PrintTo by the argument's namespace. The Qt types live in the global one, so these
// overloads have to stand outside tovo_test or they would not be found.
inline void PrintTo(const QStringList& list, std::ostream* out) {
  *out << '{' << list.join(QStringLiteral(" | ")).toStdString() << '}';
}

namespace tovo_test {
namespace {

// Widgets that tests hold as members need the application before any test
// runs, whichever test a run starts with.
auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiApplicationEnvironment);

using Groups = mox::UiPolicyBuddyManager::Groups;

// Also the base of the filter and delegate fixtures. It owns the chain from the policy to the
// session but no model, so that a test can choose when its model is built and with what timers.
class ContactListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GuiApplication();
    session_.accountDetails()->setAccount(QStringLiteral("alice@tovo.test"), QString(), QString(),
                                          Resource::Available);
  }
  void RemoveContact(const std::string& bare) { root_.buddyManager()->BuddyRemoved(bare, bare); }
  void Online(const std::string& full) {
    root_.buddyManager()->ReceivedPresence(full, 0, mox::UiPolicyBuddyManager::PresenceType(5),
                                           "");
  }
  // Goes through the same presence call as Online with another type; the contact stays in the
  // roster and only its resource goes away.
  void Offline(const std::string& full) {
    root_.buddyManager()->ReceivedPresence(full, 0, mox::UiPolicyBuddyManager::PresenceType(1), "");
  }
  Contact* Find(const char* jid) {
    return session_.buddyManager()->find(Jid(QString::fromUtf8(jid)));
  }
  // Adds to the roster only: the contact counts as offline until Online is called for one of its
  // resources.
  void Add(const std::string& bare, const std::string& nick, const Groups& groups = {}) {
    root_.buddyManager()->BuddyUpdate(bare, bare, nick, groups,
                                      mox::UiPolicyBuddyNotifications::Subscription(3));
  }
  void CanVideo(const std::string& full) {
    Online(full);
    root_.buddyManager()->CallSupportUpdated(
        full, mox::UiPolicyBuddyNotifications::AudioAndVideo);
  }
  // Fills a roster of one own robot, one shared robot and three persons, one
  // of them offline.
  void FillRoster() {
    // The group decides the header: "<mydevices>" puts a contact under My Tovos, "<metacontacts>"
    // under Tovos, and no group under Contacts. The layout change is left pending, so callers
    // settle the model themselves.
    Add("mirla-r1@tovo.test", "Rover", {"<mydevices>"});
    Add("frank@tovo.test", "Frank's Tovo", {"<metacontacts>"});
    Add("bo@tovo.test", "Bo Zed");
    Add("al@tovo.test", "Al Young");
    Add("cy@tovo.test", "cy");
    Online("mirla-r1@tovo.test/robot");
    Online("frank@tovo.test/robot");
    Online("bo@tovo.test/pc");
    Online("al@tovo.test/pc");
  }
  // The rows a view of |model| shows: "header: name, name".
  static QStringList Shown(const QAbstractItemModel& model) {
    // A header without rows gives a line ending in ": ", which the search test uses to tell empty
    // groups apart.
    QStringList out;
    for (int h = 0; h < model.rowCount(); ++h) {
      const QModelIndex header = model.index(h, 0);
      QStringList names;
      for (int row = 0; row < model.rowCount(header); ++row) {
        names << model.index(row, 0, header).data().toString();
      }
      out << header.data().toString() + ": " + names.join(", ");
    }
    return out;
  }
  // Each of these takes a pointer to the one above it, so the order has to stay; models in derived
  // fixtures and in tests are destroyed first.
  ShellPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};

  // Waits, with a deadline, for the model's pending layout change.
  static void Settle(ContactListModel& model) {
    // Call this while a change is still pending and before the event loop has run: a rosterNotBusy
    // emitted earlier is not seen, and the wait would run into its deadline.
    QSignalSpy settled(&model, &ContactListModel::rosterNotBusy);
    ASSERT_TRUE(settled.wait(5000));
  }
};

TEST_F(ContactListTest, HeadersRolesAndGroupsFollowTheRoster) {
  ContactListModel model(session_.buddyManager());
  model.setTimerIntervals(1, 50);
  FillRoster();
  CanVideo("bo@tovo.test/pc");
  Settle(model);
  // The model keeps the order of arrival, Bo Zed before Al Young; sorting is the filter's work.
  EXPECT_EQ(QStringList({"My Tovos: Rover", "Tovos: Frank's Tovo", "Contacts: Bo Zed, Al Young, cy"}),
            Shown(model));
  const QModelIndex own = model.index(0, 0);
  EXPECT_EQ(1, own.data(ContactListModel::IsHeaderRole).toInt());
  // Group numbers do not follow the header rows: rows 0, 1 and 2 have the groups 1, 3 and 2.
  EXPECT_EQ(1, own.data(ContactListModel::GroupRole).toInt());
  EXPECT_EQ(3, model.index(1, 0).data(ContactListModel::GroupRole).toInt());
  EXPECT_EQ(2, model.index(2, 0).data(ContactListModel::GroupRole).toInt());
  EXPECT_FALSE(own.data(ContactListModel::ContactRole).isValid());
  // The parent of a contact in the third group is header 2, and its sibling at row 0 is header 0,
  // so the headers form one level under the root.
  EXPECT_EQ(model.index(0, 0), model.parent(model.index(0, 0, model.index(2, 0))).sibling(0, 0));
  const QModelIndex bo = model.index(0, 0, model.index(2, 0));
  EXPECT_EQ(model.index(2, 0), model.parent(bo));
  EXPECT_EQ(0, bo.data(ContactListModel::IsHeaderRole).toInt());
  EXPECT_EQ(2, bo.data(ContactListModel::GroupRole).toInt());
  EXPECT_EQ(Find("bo@tovo.test"), bo.data(ContactListModel::ContactRole).value<Contact*>());
  EXPECT_EQ(int(Resource::Available), bo.data(ContactListModel::PresenceRole).toInt());
  EXPECT_EQ(QStringLiteral("Video"), bo.data(ContactListModel::CallRole).toString());
  // Al is online but has reported no call support, so the role is invalid rather than an empty
  // text.
  EXPECT_FALSE(model.index(1, 0, model.index(2, 0)).data(ContactListModel::CallRole).isValid());
  // The tree ends at the contacts, and the model takes no rows or columns from outside.
  EXPECT_EQ(0, model.rowCount(bo));
  EXPECT_EQ(1, model.columnCount());
  EXPECT_FALSE(model.insertRows(0, 1));
  EXPECT_FALSE(model.insertColumns(0, 1));
}

// Views and proxies keep the row counts they were told of: a removal shows
// as an empty row until the layout change drops it.
TEST_F(ContactListTest, RowCountsChangeOnlyInsideTheLayoutChange) {
  ContactListModel model(session_.buddyManager());
  model.setTimerIntervals(1, 50);
  FillRoster();
  Settle(model);
  const QModelIndex persons = model.index(2, 0);
  ASSERT_EQ(3, model.rowCount(persons));
  // No event loop runs between these two updates and the checks, so the timers cannot fire and the
  // old rows are sure to be in place still.
  RemoveContact("bo@tovo.test");
  Add("dee@tovo.test", "Dee");
  // Three counts Bo's emptied row and not Dee. After the change there are three again, Al, cy and
  // Dee, so it is the names and not the count that show the difference.
  EXPECT_EQ(3, model.rowCount(persons));
  EXPECT_EQ(QStringLiteral("(null)"), model.index(0, 0, persons).data().toString());
  EXPECT_FALSE(model.index(0, 0, persons).data(ContactListModel::ContactRole).isValid());
  Settle(model);
  EXPECT_EQ(QStringList({"My Tovos: Rover", "Tovos: Frank's Tovo", "Contacts: Al Young, cy, Dee"}),
            Shown(model));
}

TEST_F(ContactListTest, KeepsTheModelContractThroughABurstAndAReset) {
  ModelContract contract;
  ContactListModel model(session_.buddyManager());
  model.setTimerIntervals(1, 50);
  ContactListFilterModel filter;
  filter.setDynamicSortFilter(true);
  filter.setSourceModel(&model);
  filter.setFilterFlags(7);
  // In Warning mode a tester logs a breach instead of failing, so the test depends on the check of
  // ModelContract::messages() at its end.
  QAbstractItemModelTester modelTester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  QAbstractItemModelTester filterTester(&filter, QAbstractItemModelTester::FailureReportingMode::Warning);
  // A view that keeps an index on a contact that then moves and one that goes.
  FillRoster();
  Settle(model);
  // Persistent indexes have to follow the layout change: Al moves from row 1 to row 0 once Bo is
  // gone, and Bo's index becomes invalid.
  QPersistentModelIndex al = model.index(1, 0, model.index(2, 0));
  QPersistentModelIndex bo = model.index(0, 0, model.index(2, 0));
  ASSERT_EQ(QStringLiteral("Al Young"), al.data().toString());
  for (int i = 0; i < 200; ++i) {
    const std::string bare = "p" + std::to_string(i) + "@tovo.test";
    Add(bare, "");
    // Every third contact stays offline, 67 of the 200, so the filter, whose flags 7 leave offline
    // contacts out, has to drop rows while it takes in others.
    if (i % 3) Online(bare + "/pc");
  }
  RemoveContact("bo@tovo.test");
  Settle(model);
  EXPECT_EQ(QStringLiteral("Al Young"), al.data().toString());
  EXPECT_EQ(0, al.row());
  EXPECT_FALSE(bo.isValid());
  // Unlike a removal, a reset empties the groups at once; no Settle stands between it and the next
  // check.
  session_.buddyManager()->reset();
  EXPECT_EQ(0, model.rowCount(model.index(2, 0)));
  EXPECT_EQ(QStringList(), ModelContract::messages());
}

TEST_F(ContactListTest, OutlivesItsBuddyManager) {
  // A manager of the test's own, so that it can be deleted while the session and the model live
  // on.
  auto* manager = new BuddyManager(&session_);
  ContactListModel model(manager);
  FillRoster();
  // FillRoster is not followed by Settle here, so the manager goes away before the event loop has
  // run for those updates.
  delete manager;
  EXPECT_EQ(3, model.rowCount());
  for (int h = 0; h < 3; ++h) EXPECT_EQ(0, model.rowCount(model.index(h, 0)));
  // Run by hand after the deletion: the handler has to cope with contacts that no longer exist and
  // leave three empty groups.
  model.emitLayoutChange();
  EXPECT_EQ(QStringList({"My Tovos: ", "Tovos: ", "Contacts: "}), Shown(model));
}

// A burst with pauses under the debounce time for longer than the busy time
// gives one rosterBusy, then one rosterNotBusy when it ends.
void Burst(ContactListModel& model, int spacingMs, int updates, std::function<void(int)> update) {
  // Callers choose the numbers so that |spacingMs| is below the debounce time and |spacingMs|
  // times |updates| is above the busy time; otherwise the counts below do not hold.
  QSignalSpy busy(&model, &ContactListModel::rosterBusy);
  QSignalSpy notBusy(&model, &ContactListModel::rosterNotBusy);
  QTimer ticker;
  int sent = 0;
  // |update| gets 0 to |updates| - 1, and the ticker stops itself after the last one, so the model
  // then falls quiet.
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    update(sent);
    if (++sent == updates) ticker.stop();
  });
  ticker.start(spacingMs);
  // Returns at the first rosterNotBusy. If that came in a pause within the burst, |sent| would
  // still be short of |updates| and the next check would fail.
  ASSERT_TRUE(notBusy.wait(30000));
  EXPECT_EQ(updates, sent);
  EXPECT_EQ(1, busy.size());
  EXPECT_EQ(1, notBusy.size());
  // Nothing more follows.
  EXPECT_FALSE(notBusy.wait(3 * spacingMs + 50));
  // The wait before this lasts 65 ms for a spacing of 5 and 110 ms for a spacing of 20, long
  // enough for a leftover update to show itself.
  EXPECT_EQ(1, busy.size());
}

TEST_F(ContactListTest, ALongBurstIsBusyOnce) {
  ContactListModel model(session_.buddyManager());
  model.setTimerIntervals(40, 200);
  // 80 updates 5 ms apart take about 400 ms, twice the busy time of 200, while each pause stays
  // well under the debounce time of 40.
  Burst(model, 5, 80, [this](int i) { Add("b" + std::to_string(i) + "@tovo.test", ""); });
}

TEST_F(ContactListTest, ALongBurstIsBusyOnceAtRealSpeed) {
  ContactListModel model(session_.buddyManager());
  // The timers keep the model's own intervals here. The burst lasts about 1300 ms with pauses of
  // 20 ms, so changing those defaults can break this test alone.
  Burst(model, 20, 65, [this](int i) { Add("r" + std::to_string(i) + "@tovo.test", ""); });
}

// A single update is over after the debounce time of 40 ms, before the busy time of 200.
// rosterNotBusy comes all the same, so listeners may get it without a rosterBusy before it.
TEST_F(ContactListTest, AShortBurstIsNeverBusy) {
  ContactListModel model(session_.buddyManager());
  model.setTimerIntervals(40, 200);
  QSignalSpy busy(&model, &ContactListModel::rosterBusy);
  Add("quick@tovo.test", "");
  Settle(model);
  EXPECT_EQ(0, busy.size());
}

// The filter is attached while the model has no contacts, so the roster reaches it as changes of a
// live source and not as a first read.
class ContactFilterTest : public ContactListTest {
 protected:
  void SetUp() override {
    ContactListTest::SetUp();
    model_.setTimerIntervals(1, 50);
    filter_.setDynamicSortFilter(true);
    filter_.setSourceModel(&model_);
    FillRoster();
    Settle(model_);
  }
  ContactListModel model_{session_.buddyManager()};
  ContactListFilterModel filter_;
};

// The flags add up: 1 is own robots, 2 persons, 4 shared robots and 8 offline contacts, so 15
// shows all of them. 0 is a special case and also shows everything, offline cy included.
TEST_F(ContactFilterTest, FlagsChooseGroupsAndOfflineContacts) {
  struct Case {
    const char* name;
    quint16 flags;
    QStringList shown;
  } cases[] = {
      {"at construction: own robots and persons", 3,
       {"My Tovos: Rover", "Contacts: Al Young, Bo Zed"}},
      {"every group", 7, {"My Tovos: Rover", "Tovos: Frank's Tovo", "Contacts: Al Young, Bo Zed"}},
      {"with offline", 15,
       {"My Tovos: Rover", "Tovos: Frank's Tovo", "Contacts: cy, Al Young, Bo Zed"}},
      {"shared robots only", 4, {"Tovos: Frank's Tovo"}},
      {"flags 0 show everything", 0,
       {"My Tovos: Rover", "Tovos: Frank's Tovo", "Contacts: cy, Al Young, Bo Zed"}},
  };
  // Checked before the loop changes it: a new filter starts with own robots and persons, 1 + 2.
  EXPECT_EQ(3, filter_.filterFlags());
  for (const Case& c : cases) {
    filter_.setFilterFlags(c.flags);
    EXPECT_EQ(c.shown, Shown(filter_)) << c.name;
  }
}

TEST_F(ContactFilterTest, AGroupOfOfflineOrNoContactsDisappears) {
  filter_.setFilterFlags(7);
  // Frank is the only shared robot, so once he is offline flags 7 leave his group without a
  // visible row, and its header goes too.
  Offline("frank@tovo.test/robot");
  Settle(model_);
  EXPECT_EQ(QStringList({"My Tovos: Rover", "Contacts: Al Young, Bo Zed"}), Shown(filter_));
  // A change of flags takes effect at once. Nothing is pending in the model, so there is nothing
  // to settle, and waiting for it would time out.
  filter_.setFilterFlags(15);
  EXPECT_EQ(QStringList({"My Tovos: Rover", "Tovos: Frank's Tovo", "Contacts: cy, Al Young, Bo Zed"}),
            Shown(filter_));
  // Now the group has no contacts at all, and the header disappears even with offline contacts
  // shown.
  RemoveContact("frank@tovo.test");
  Settle(model_);
  EXPECT_EQ(QStringList({"My Tovos: Rover", "Contacts: cy, Al Young, Bo Zed"}), Shown(filter_));
}

TEST_F(ContactFilterTest, SearchesThroughMetaAndSharedContactsInAnyCase) {
  filter_.setFilterFlags(15);
  Contact* rover = Find("mirla-r1@tovo.test");
  Contact* frank = Find("frank@tovo.test");
  // The links are set on the contacts directly. Each setFilterRegExp in the loop filters afresh,
  // so they count without a roster update.
  rover->addMetaContact(Find("al@tovo.test"));
  frank->addSharedContact(Find("cy@tovo.test"));
  struct Case {
    const char* name;
    const char* search;
    QStringList shown;
  } cases[] = {
      {"own name, other case", "bO", {"Contacts: Bo Zed"}},
      {"a meta contact's name", "young", {"My Tovos: Rover", "Contacts: Al Young"}},
      {"a shared contact's name", "CY", {"Tovos: Frank's Tovo", "Contacts: cy"}},
      {"nothing matches", "zzz", {}},
      {"empty matches all",
       "",
       {"My Tovos: Rover", "Tovos: Frank's Tovo", "Contacts: cy, Al Young, Bo Zed"}},
  };
  for (const Case& c : cases) {
    filter_.setFilterRegExp(QString::fromUtf8(c.search));
    // A header is kept whatever the search, so drop those left empty.
    QStringList shown;
    for (const QString& line : Shown(filter_)) {
      // Flags hide the header of an empty group, but a search does not: "zzz" leaves the headers
      // standing with no rows under them.
      if (!line.endsWith(QLatin1String(": "))) shown << line;
    }
    EXPECT_EQ(c.shown, shown) << c.name;
  }
}

TEST_F(ContactFilterTest, PersonsSortBySurnameRobotsByName) {
  Add("ann@tovo.test", "  ann  ");
  Add("mirla-r2@tovo.test", "alpha", {"<mydevices>"});
  Add("mirla-r3@tovo.test", "Zulu Able", {"<mydevices>"});
  for (const char* full : {"ann@tovo.test/pc", "mirla-r2@tovo.test/r", "mirla-r3@tovo.test/r"}) {
    Online(full);
  }
  Settle(model_);
  // Zulu Able comes last among the robots, which sort by name; a surname key, "ablezulu", would
  // put it first. The spaces around ann are not displayed, and cy is missing because he is
  // offline.
  EXPECT_EQ(QStringList({"My Tovos: alpha, Rover, Zulu Able", "Contacts: ann, Al Young, Bo Zed"}),
            Shown(filter_));
  struct Case {
    const char* name;
    const char* key;
  } keys[] = {{"Al Young", "youngal"}, {"Bo Zed", "zedbo"}, {"cy", "cycy"},
              {"  Ann   Lee  Ray ", "rayann"}, {"   ", ""}};
  // The key is the last word followed by the first, in lower case: "  Ann   Lee  Ray " gives
  // "rayann", without the middle name. A single word serves as both, so "cy" gives "cycy", and a
  // blank name gives an empty key.
  for (const Case& c : keys) {
    EXPECT_EQ(QString::fromUtf8(c.key), ContactListFilterModel::surnameKey(QString::fromUtf8(c.name)))
        << c.name;
  }
}

TEST_F(ContactFilterTest, RelaysTheSourcesBusySignals) {
  // The spy listens to the filter and not to the model, so the signal has to pass through the
  // relay to be seen.
  QSignalSpy notBusy(&filter_, &ContactListFilterModel::rosterNotBusy);
  Add("late@tovo.test", "");
  ASSERT_TRUE(notBusy.wait(5000));
}

// The roster covers the three kinds of call button: Rover has video, Bo audio only, and cy is
// online without calls. With no shared robot, header 1 is empty and the persons are under header
// 2.
class ContactDelegateTest : public ContactListTest {
 protected:
  void SetUp() override {
    ContactListTest::SetUp();
    ASSERT_TRUE(settingsDir_.isValid());
    // Sends the user's settings to the temporary directory. It has to come before any QSettings is
    // constructed, since setPath does not affect existing objects.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir_.path());
    model_.setTimerIntervals(1, 50);
    Add("mirla-r1@tovo.test", "Rover", {"<mydevices>"});
    Add("bo@tovo.test", "Bo Zed");
    Add("cy@tovo.test", "cy");
    CanVideo("mirla-r1@tovo.test/robot");
    Online("bo@tovo.test/pc");
    root_.buddyManager()->CallSupportUpdated("bo@tovo.test/pc",
                                              mox::UiPolicyBuddyNotifications::AudioOnly);
    Online("cy@tovo.test/pc");
    Settle(model_);
  }
  void SetSlim(bool slim) {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                       QStringLiteral("Tovo Zuzedaridevoro"), QStringLiteral("Tovo App"));
    settings.setValue(QStringLiteral("slimContactList"), slim);
  }
  // The colour at the middle of the call button of |index| painted in a
  // 200 × 24 row.
  QRgb ButtonColour(const ContactDelegate& delegate, const QModelIndex& index) {
    QImage image(200, 24, QImage::Format_ARGB32);
    // A white ground lets a row without a button be told by its colour.
    image.fill(Qt::white);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 200, 24);
    {
      // The inner block ends the painter before the pixel is read, so all painting on the image is
      // finished by then.
      QPainter painter(&image);
      delegate.paint(&painter, option, index);
    }
    return image.pixel(ContactDelegate::buttonRect(option.rect).center());
  }
  QModelIndex Row(int header, int row) { return model_.index(row, 0, model_.index(header, 0)); }

  QTemporaryDir settingsDir_;
  ContactListModel model_{session_.buddyManager()};
};

TEST_F(ContactDelegateTest, RowHeights) {
  ContactDelegate delegate;
  QStyleOptionViewItem option;
  // The height of 30 does not come back in any hint: heights are fixed by the kind of row, and
  // only the width is taken from the option.
  option.rect = QRect(0, 0, 200, 30);
  // The topmost header is 18 high and the later ones 22. A contact row is 24 high and 4 narrower
  // than the option.
  EXPECT_EQ(QSize(200, 18), delegate.sizeHint(option, model_.index(0, 0)));
  EXPECT_EQ(QSize(200, 22), delegate.sizeHint(option, model_.index(1, 0)));
  EXPECT_EQ(QSize(200, 22), delegate.sizeHint(option, model_.index(2, 0)));
  EXPECT_EQ(QSize(196, 24), delegate.sizeHint(option, Row(0, 0)));
  EXPECT_EQ(QSize(24, 20), ContactDelegate::buttonSize());
}

TEST_F(ContactDelegateTest, SlimRowsShowTheCallButtonPressedOnlyUnderAHeldMouse) {
  // Stored before the delegate is constructed, so that it starts in the slim layout; the assertion
  // below confirms that it does.
  SetSlim(true);
  ContactDelegate delegate;
  ASSERT_TRUE(delegate.slim());
  const QModelIndex robot = Row(0, 0);  // Video.
  const QModelIndex bo = Row(2, 0);     // Audio only.
  const QModelIndex cy = Row(2, 1);     // No calls.
  // The same 200 × 24 row that ButtonColour paints, so the mouse position and the sampled pixel
  // refer to the same button.
  const QPoint onButton = ContactDelegate::buttonRect(QRect(0, 0, 200, 24)).center();
  // The pressed colour needs three things at once: the mouse on this index, its position inside
  // the button, and the button held. The three video cases after the held one each take one of
  // them away and expect the normal colour.
  struct Case {
    const char* name;
    QModelIndex index;
    QModelIndex mouse;
    QPoint pos;
    bool pressed;
    QRgb colour;
  } cases[] = {
      {"video", robot, QModelIndex(), QPoint(), false, qRgb(40, 90, 200)},
      {"video, held on it", robot, robot, onButton, true, qRgb(20, 40, 120)},
      {"video, hovered only", robot, robot, onButton, false, qRgb(40, 90, 200)},
      {"video, held beside it", robot, robot, QPoint(10, 10), true, qRgb(40, 90, 200)},
      {"video, held on another row", robot, bo, onButton, true, qRgb(40, 90, 200)},
      {"audio", bo, QModelIndex(), QPoint(), false, qRgb(40, 160, 40)},
      {"audio, held on it", bo, bo, onButton, true, qRgb(20, 90, 20)},
      {"no calls: no button", cy, cy, onButton, true, qRgb(255, 255, 255)},
  };
  for (const Case& c : cases) {
    ContactDelegate::setMouseState(c.mouse, c.pos, c.pressed);
    // Forces the alpha to opaque, as qRgb does, so that only the colour is compared.
    EXPECT_EQ(c.colour, ButtonColour(delegate, c.index) | 0xff000000u) << c.name;
  }
  // The mouse state is static and shared by all delegates, so it is cleared here; a later test
  // would otherwise start with a held mouse.
  ContactDelegate::setMouseState(QModelIndex(), QPoint(), false);
}

TEST_F(ContactDelegateTest, NoButtonOutsideTheSlimLayout) {
  SetSlim(false);
  ContactDelegate delegate;
  // Rover supports video and would have a button in the slim layout, so white here is due to the
  // layout and not to the contact.
  EXPECT_EQ(qRgb(255, 255, 255), ButtonColour(delegate, Row(0, 0)));
}

}  // namespace
}  // namespace tovo_test
