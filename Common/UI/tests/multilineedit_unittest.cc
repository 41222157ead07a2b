// The chat input field: which keys send, the height fitted to the text,
// and which wheel turns it consumes.
#include "Common/UI/multilineedit.h"

#include <QFontMetrics>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "Common/Application/testing/guiapplication.h"
#include "gtest/gtest.h"

namespace {

// Feeds synthesized keys, texts and wheel events to a MultiLineEdit and checks what shows from
// outside: the returnPressed signal, the text, the height limits and the scroll bars. Each test
// builds its own field, so nothing carries over between them. Expected heights are computed from
// the field's own font and document margin through the two helpers, so they hold for whichever
// font the platform supplies.
class MultiLineEditTest : public ::testing::Test {
 protected:
  // Qt needs the application object before a widget is constructed, so this has to run ahead of
  // each test body.
  void SetUp() override { tovo_test::GuiApplication(); }
  int LineHeight(const MultiLineEdit& e) const { return QFontMetrics(e.font()).lineSpacing(); }
  int Margin(const MultiLineEdit& e) const {
    return static_cast<int>(e.document()->documentMargin());
  }
};

TEST_F(MultiLineEditTest, KeysThatSend) {
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    bool sends;
    const char* text;  // The field's text after the key.
  } const kCases[] = {
      {"Return", Qt::Key_Return, Qt::NoModifier, true, "ab"},
      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true, "ab"},
      {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, true, "ab"},
      {"Shift+Ctrl+Return", Qt::Key_Return, Qt::ShiftModifier | Qt::ControlModifier, true, "ab"},
      {"Shift+Return breaks the line", Qt::Key_Return, Qt::ShiftModifier, false, "ab\n"},
      {"a letter", Qt::Key_A, Qt::NoModifier, false, "aba"},
  };
  for (const Case& c : kCases) {
    MultiLineEdit edit;
    edit.setPlainText("ab");
    // setPlainText leaves the cursor at the start; without this move Shift+Return would give
    // "\nab" instead of "ab\n".
    edit.moveCursor(QTextCursor::End);
    QSignalSpy sent(&edit, &MultiLineEdit::returnPressed);
    QTest::keyClick(&edit, c.key, c.mods);
    EXPECT_EQ(c.sends ? 1 : 0, sent.count()) << c.name;
    // For the sending keys an unchanged "ab" also shows that no line break was inserted and that
    // the field does not clear itself.
    EXPECT_EQ(QString(c.text), edit.toPlainText()) << c.name;
  }
}

TEST_F(MultiLineEditTest, FitsItsHeightUpTo100Pixels) {
  MultiLineEdit edit;
  edit.resize(300, 40);
  edit.show();
  // The margin counts twice, above and below the text. The value is kept to check later that the
  // field shrinks back to it.
  const int one = LineHeight(edit) + 2 * Margin(edit);
  EXPECT_EQ(one, edit.height());
  EXPECT_EQ(Qt::ScrollBarAlwaysOff, edit.verticalScrollBarPolicy());
  edit.setPlainText("1\n2");
  EXPECT_EQ(2 * LineHeight(edit) + 2 * Margin(edit), edit.minimumHeight());
  // Equal minimum and maximum pin the height, so a layout can neither stretch nor squeeze the
  // field.
  EXPECT_EQ(edit.minimumHeight(), edit.maximumHeight());
  // Twelve lines pass 100 pixels once the line spacing reaches 9: 12 * 9 = 108, before margins.
  edit.setPlainText("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12");
  EXPECT_EQ(MultiLineEdit::kMaxHeight, edit.minimumHeight());
  EXPECT_EQ(MultiLineEdit::kMaxHeight, edit.maximumHeight());
  EXPECT_EQ(Qt::ScrollBarAlwaysOn, edit.verticalScrollBarPolicy());
  edit.setPlainText("x");
  EXPECT_EQ(one, edit.maximumHeight());
  EXPECT_EQ(Qt::ScrollBarAlwaysOff, edit.verticalScrollBarPolicy());
  // An invalid hint recommends no size to a layout; the height comes from the pinned limits alone.
  EXPECT_FALSE(edit.sizeHint().isValid());
}

// The field inside a scrolled area: a turn the field cannot use moves
// neither the field nor the area behind it.
TEST_F(MultiLineEditTest, WheelTurns) {
  QScrollArea area;
  auto* inner = new QWidget;
  auto* layout = new QVBoxLayout(inner);
  auto* edit = new MultiLineEdit;
  layout->addWidget(edit);
  layout->addSpacing(2000);
  // Set after the layout is filled, because the area takes the widget's size from its hint at this
  // point. The area then owns the whole tree, which is why nothing is deleted here.
  area.setWidget(inner);
  area.resize(300, 200);
  area.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
  QScrollBar* outer = area.verticalScrollBar();
  // From the middle the outer bar could move either way, so a turn passed on to it would show.
  outer->setValue(outer->maximum() / 2);
  const int outerAt = outer->value();
  // Sends one wheel notch, 120 units, to the viewport; a negative dy scrolls down. Qt offers a
  // wheel event that a widget ignores to its parents, which is how a turn could reach the area.
  auto turn = [&](int dy) {
    const QPointF at(10, 10);
    QWheelEvent e(at, edit->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, dy), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(edit->viewport(), &e);
  };
  // One line: the bar is hidden.
  turn(-120);
  turn(120);
  EXPECT_EQ(outerAt, outer->value()) << "hidden bar";

  QString many;
  for (int i = 0; i < 40; ++i) many += QString("line %1\n").arg(i);
  edit->setPlainText(many);
  QApplication::processEvents();
  QScrollBar* bar = edit->verticalScrollBar();
  // Without a range, top, middle and bottom would be the same position and the cases would tell
  // nothing.
  ASSERT_GT(bar->maximum(), 0);
  struct Case {
    const char* name;
    int start;  // -1 top, 1 bottom, 0 middle.
    int dy;
    bool fieldMoves;
  } const kCases[] = {
      {"at the top, up", -1, 120, false},
      {"at the top, down", -1, -120, true},
      {"at the bottom, down", 1, -120, false},
      {"at the bottom, up", 1, 120, true},
      {"in between, down", 0, -120, true},
      {"in between, up", 0, 120, true},
  };
  for (const Case& c : kCases) {
    // The bar's range is an estimate until the lines near the end were
    // shown: move to the end until it holds still.
    for (int i = 0; i < 100 && bar->value() != bar->maximum(); ++i) bar->setValue(bar->maximum());
    // Derived only after the loop above, since bottom and middle depend on the settled maximum.
    const int start = c.start < 0 ? bar->minimum()
                                  : c.start > 0 ? bar->maximum() : bar->maximum() / 2;
    bar->setValue(start);
    turn(c.dy);
    EXPECT_EQ(c.fieldMoves, bar->value() != start) << c.name;
    EXPECT_EQ(outerAt, outer->value()) << c.name;
  }
}

}  // namespace
