// SPDX-License-Identifier: MIT
// The receive area's line store, the view over it, and what an assistive
// technology finds there.
#include "TextLines.h"
#include "ReceiveView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QMenu>
#include <QScrollBar>
#include <QStringList>
#include <QTest>
#include <QTextLayout>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Drives a real, shown view through appends, clears, keys, mouse and scroll bar, and checks what
// it reports back: text, selection, character places, paints and accessibility events. The fixture
// builds a fresh view for each test. The two variables here are shared by the whole process: the
// replaced toolkit functions below read the flag and fill the list, so tests that use them must
// start with an empty list and leave the flag off. Many expected numbers are offsets into the
// whole text, in which a line break counts as one character.
bool s_AssistiveTechnology = false;
QStringList s_Events;

} // namespace

// This program's own assistive technology, present while a test says so: it
// takes the place of the toolkit's bridge to the desktop's, which the
// offscreen platform lacks, and notes the text changes it is told.
bool QAccessible::isActive() { return s_AssistiveTechnology; }

// Events of other kinds are dropped, so the list holds inserts and removals alone, in the order
// they were told. The event's type says which subclass it is, which is what makes the casts below
// valid.
void QAccessible::updateAccessibility(QAccessibleEvent* event)
{
    if (event->type() == QAccessible::TextInserted) {
        const auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
        s_Events << QStringLiteral("insert %1 %2").arg(inserted->changePosition()).arg(inserted->textInserted());
    } else if (event->type() == QAccessible::TextRemoved) {
        const auto* removed = static_cast<QAccessibleTextRemoveEvent*>(event);
        s_Events << QStringLiteral("remove %1 %2").arg(removed->changePosition()).arg(removed->textRemoved());
    }
}

namespace {

// Every number ends in a break, so numbered(10, 2) is "10\n11\n" and the next append starts on a
// new line.
QString numbered(int first, int count)
{
    QString text;
    for (int i = first; i < first + count; ++i) {
        text += QString::number(i) + u'\n';
    }
    return text;
}

class ReceiveViewTest : public ::testing::Test {
protected:
    ReceiveViewTest()
    {
        // Font and size are set before the view is shown, so every test starts from the same
        // narrow layout, in which 200 wide characters cannot fit in one row.
        view.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        view.resize(300, 200);
        view.show();
    }

    vellmar::ReceiveView view;
};

TEST_F(ReceiveViewTest, ASelectionStaysOnItsTextWhileOldLinesAreCut)
{
    view.append(numbered(0, 10));
    // "5\n6" selected.
    view.setSelection(10, 13);
    ASSERT_EQ(view.selectedText(), "5\n6");
    view.append(numbered(10, static_cast<int>(vellmar::kKeptLines) - 7));
    EXPECT_EQ(view.lines().line(0).toString(), "3");
    EXPECT_EQ(view.selectedText(), "5\n6");
    // Its start cut: what is left of it stays selected.
    view.append(numbered(0, 3));
    EXPECT_EQ(view.lines().line(0).toString(), "6");
    EXPECT_EQ(view.selectedText(), "6");
    // All of it cut: nothing is.
    view.append(numbered(0, 1));
    EXPECT_EQ(view.selectedText(), "");
    // Both ends must meet once the text between them is gone. A leftover range would select lines
    // that slid into its place.
    EXPECT_EQ(view.selection().first, view.selection().second);
}

TEST_F(ReceiveViewTest, ScrolledUpStaysOnTheSameLinesWhileOldOnesAreCut)
{
    // Exactly the limit, so nothing is cut yet and each further line pushes one out.
    view.append(numbered(0, static_cast<int>(vellmar::kKeptLines)));
    QScrollBar* bar = view.verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    // The numbers are short enough for one row each, so a bar value is also a line index: 500
    // shows line "500" at the top.
    bar->setValue(500);
    view.append(numbered(0, 100));
    // 100 lines were cut above the view, so the same text is now at 500 - 100 = 400. A value left
    // at 500 would show line "600".
    EXPECT_EQ(bar->value(), 400);
    EXPECT_EQ(view.lines().line(bar->value()).toString(), "500");
}

// Counts the paints a widget gets.
class PaintCount : public QObject {
public:
    // The widget does not own the filter. The toolkit drops a filter that is destroyed, so a
    // counter may go before its widget.
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        // False lets the event go on to the widget, which still paints itself.
        return false;
    }
};

// Everything an append or a scroll left to do, paints included.
void settle()
{
    // Handling one event can post another, such as an update that leads to a paint, so a single
    // round could leave work behind.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The scroll bar is drawn again when its slider moves, and not for lines
// that leave it where it was (a flood would redraw it on every pass).
TEST_F(ReceiveViewTest, TheScrollBarIsRepaintedWhenItsSliderMovesAndOnlyThen)
{
    // With 5000 lines, ten more amount to about 0.4 of a pixel on a track some 200 pixels high,
    // too little to move the slider visibly.
    view.append(numbered(0, 5000));
    settle();
    QScrollBar* bar = view.verticalScrollBar();
    // A hidden bar gets no paints, and the steps that expect none would then pass without proving
    // anything.
    ASSERT_TRUE(bar->isVisible());
    PaintCount count(bar);
    struct Step {
        const char* what;
        std::function<void()> act;
        // Whether there was a paint at all, not how many: the number may vary with how updates are
        // merged.
        bool repainted;
    };
    // The order matters, as each step starts where the one before left the bar: the second batch
    // of lines arrives at the top only because the step before it scrolled there.
    const std::vector<Step> steps{
        {"lines at the bottom", [&] { view.append(numbered(5000, 10)); }, false},
        {"scrolled to the top", [&] { bar->setValue(0); }, true},
        {"lines while at the top", [&] { view.append(numbered(5010, 10)); }, false},
        {"back to the bottom", [&] { bar->setValue(bar->maximum()); }, true},
        {"cleared, then a page and a half", [&] { view.clear(); view.append(numbered(0, 20)); }, true},
    };
    for (const Step& step : steps) {
        // Set back before each step, after the last one has settled, so a paint is counted for the
        // step that caused it.
        count.paints = 0;
        step.act();
        settle();
        EXPECT_EQ(count.paints > 0, step.repainted) << step.what << ": " << count.paints << " paints";
    }
}

TEST_F(ReceiveViewTest, ALongLineWrapsAtTheCharacter)
{
    // No spaces, so there is no word end to wrap at and the row has to break between two
    // characters.
    const QString line(200, u'w');
    view.append(line);
    const QRect first = view.characterRect(0);
    ASSERT_FALSE(first.isEmpty());
    // The first character of the second row is back at the left.
    qsizetype wrapped = 1;
    // Stops at the first character on another height. Its index is also the number of characters
    // in the first row.
    while (wrapped < line.size() && view.characterRect(wrapped).y() == first.y()) {
        ++wrapped;
    }
    ASSERT_LT(wrapped, line.size()) << "one row held all of it";
    EXPECT_EQ(view.characterRect(wrapped).x(), first.x());
    EXPECT_EQ(view.characterRect(wrapped).y(), first.y() + first.height());
    EXPECT_LE(view.characterRect(wrapped - 1).right(), view.viewport()->width());
    // A click there finds that character.
    EXPECT_EQ(view.offsetAt(view.characterRect(wrapped).center()), wrapped);
}

// Characters of every kind (some from another font than the fixed one) sit
// where the toolkit's own layout of the line puts them, so selection and
// wrapping match what is drawn.
TEST_F(ReceiveViewTest, CharactersSitWhereTheToolkitsLayoutPutsThem)
{
    // Each of these characters is one UTF-16 unit, so the loop's index is both a string position
    // and a character.
    const QString text = QString::fromUtf16(u"a\u2192b\u00e9\u4e2dc d\u00ff");
    view.append(text);
    QTextLayout layout(text, view.font());
    layout.beginLayout();
    // The line is given no width, so it holds the whole text in one row. Positions can be asked
    // for once endLayout has finished it.
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const int origin = view.characterRect(0).x();
    for (int i = 1; i < text.size(); ++i) {
        // Places are compared from the first character on, which takes the view's margin out. One
        // pixel is allowed because the view's rectangles are whole pixels and the layout's
        // positions are fractions.
        EXPECT_NEAR(view.characterRect(i).x() - origin, line.cursorToX(i), 1.0) << "character " << i;
    }
}

TEST_F(ReceiveViewTest, CopyAndSelectAllFromKeysAndTheContextMenu)
{
    view.append(u"first\nsecond");
    // "first" and its break take offsets 0 to 5, so "second" is 6..12.
    view.setSelection(6, 12);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "second");

    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.selectedText(), "first\nsecond");

    // With nothing selected, Copy has to be offered switched off.
    view.setSelection(0, 0);
    QStringList offered;
    // Set before the event is sent, because the menu has to be looked at while sendEvent is still
    // showing it: what was offered is checked straight after that call.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            offered << action->text() + (action->isEnabled() ? "" : " (off)");
        }
        menu->actions().last()->trigger();
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), view.viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(view.viewport(), &event);
    EXPECT_EQ(offered, (QStringList{"&Copy (off)", "Select All"}));
    EXPECT_EQ(view.selectedText(), "first\nsecond");
}

TEST_F(ReceiveViewTest, MouseDragSelectsAndClearEmpties)
{
    view.append(u"hello world\nsecond line");
    // About one pixel inside the left edge of the "w" at offset 6, so the press falls before that
    // character. The release is just inside the left edge of offset 15, which leaves that "o" out:
    // 6..15 is "world\nsec".
    const QPoint from = view.characterRect(6).center() - QPoint(view.characterRect(6).width() / 2 - 1, 0);
    const QPoint to(view.characterRect(15).left() + 1, view.characterRect(15).center().y());
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(view.viewport(), to);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, to);
    EXPECT_EQ(view.selectedText(), "world\nsec");
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, view.characterRect(2).center());
    EXPECT_EQ(view.selectedText(), "hello");

    view.clear();
    EXPECT_EQ(view.toPlainText(), "");
    EXPECT_EQ(view.selectedText(), "");
    view.append(u"after");
    EXPECT_EQ(view.lines().line(0).toString(), "after");
}

// What an assistive technology reads: the same text, lines and characters.
class ReceiveViewAccessibility : public ReceiveViewTest {
protected:
    void SetUp() override
    {
        view.setAccessibleName("Receive area");
        // The list outlives each test, so events from an earlier one would otherwise be compared
        // here.
        s_Events.clear();
    }
    void TearDown() override { s_AssistiveTechnology = false; }
};

TEST_F(ReceiveViewAccessibility, IsAReadOnlyTextNamedReceiveArea)
{
    // The toolkit keeps and owns the interface, so no test deletes it.
    QAccessibleInterface* area = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->role(), QAccessible::EditableText);
    EXPECT_EQ(area->text(QAccessible::Name), "Receive area");
    EXPECT_TRUE(area->state().readOnly);
    EXPECT_FALSE(area->state().editable);
    EXPECT_TRUE(area->state().multiLine);
    ASSERT_NE(area->textInterface(), nullptr);
}

TEST_F(ReceiveViewAccessibility, TextInterfaceReadsTheStore)
{
    view.append(QString::fromUtf16(u"one two\n\u2407bell\n\nlast"));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&view)->textInterface();
    EXPECT_EQ(text->characterCount(), view.toPlainText().size());
    EXPECT_EQ(text->text(0, text->characterCount()), view.toPlainText());
    // The end is exclusive: 4..10 runs from the "t" over the break at 7 to the "b" at 9.
    EXPECT_EQ(text->text(4, 10), QString::fromUtf16(u"two\n\u2407b"));

    struct At {
        int offset;
        QAccessible::TextBoundaryType type;
        QString text;
        int start, end;
    };
    // The lines start at 0, 8, 14 and 15 and the text ends at 19. A line includes its break, so an
    // empty line is "\n" alone, and the offset just past the end still belongs to the last line.
    const std::vector<At> table = {
        {0, QAccessible::CharBoundary, "o", 0, 1},
        {7, QAccessible::CharBoundary, "\n", 7, 8},
        {5, QAccessible::WordBoundary, "two", 4, 7},
        {2, QAccessible::LineBoundary, "one two\n", 0, 8},
        {7, QAccessible::LineBoundary, "one two\n", 0, 8},
        {8, QAccessible::LineBoundary, QString::fromUtf16(u"\u2407bell\n"), 8, 14},
        {14, QAccessible::LineBoundary, "\n", 14, 15},
        {17, QAccessible::LineBoundary, "last", 15, 19},
        {19, QAccessible::LineBoundary, "last", 15, 19},
        {3, QAccessible::NoBoundary, view.toPlainText(), 0, 19},
    };
    for (const At& row : table) {
        // Neither is a valid offset, so a call that leaves them unset fails the comparison.
        int start = -1;
        int end = -1;
        EXPECT_EQ(text->textAtOffset(row.offset, row.type, &start, &end), row.text) << row.offset << " " << row.type;
        EXPECT_EQ(std::pair(start, end), std::pair(row.start, row.end)) << row.offset << " " << row.type;
    }
    int start = -1;
    int end = -1;
    EXPECT_EQ(text->textBeforeOffset(9, QAccessible::LineBoundary, &start, &end), "one two\n");
    EXPECT_EQ(text->textAfterOffset(9, QAccessible::LineBoundary, &start, &end), "\n");
    EXPECT_EQ(std::pair(start, end), std::pair(14, 15));

    text->setSelection(0, 4, 7);
    EXPECT_EQ(view.selectedText(), "two");
    EXPECT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(4, 7));
    // A character's place and the offset at that place agree.
    const QRect place = text->characterRect(9);
    ASSERT_FALSE(place.isEmpty());
    EXPECT_EQ(text->offsetAtPoint(place.center()), 9);
}

TEST_F(ReceiveViewAccessibility, TellsInsertsAndCutsOnlyWhileActive)
{
    // One line short of the limit, so the first break appended below fills it and the "y" after
    // that break pushes line "0" out.
    view.append(numbered(0, static_cast<int>(vellmar::kKeptLines) - 1));
    EXPECT_TRUE(s_Events.isEmpty());

    s_AssistiveTechnology = true;
    const int count = static_cast<int>(view.lines().characterCount());
    view.append(u"x\ny");
    view.append(u"z");
    view.append(u"\n");
    // An insert is told before the cut it causes, at its offset in the uncut text. Three
    // characters come in and "0\n" goes out, so "z" lands at count + 3 - 2 = count + 1.
    EXPECT_EQ(s_Events, (QStringList{QStringLiteral("insert %1 x\ny").arg(count),
                                     QStringLiteral("remove 0 0\n"),
                                     QStringLiteral("insert %1 z").arg(count + 1),
                                     QStringLiteral("insert %1 \n").arg(count + 2)}));
    s_Events.clear();
    // Read before the clear, which has to report all of the text it removes.
    const QString all = view.toPlainText();
    view.clear();
    EXPECT_EQ(s_Events, QStringList{"remove 0 " + all});
}

} // namespace
