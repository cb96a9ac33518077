// SPDX-License-Identifier: MIT
// The receive area: the text view over its line store, its rows, and what
// an assistive technology finds there.
#include "text/ReceiveView.h"
#include "text/TextLines.h"
#include "text/TextViewAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QMenu>
#include <QScrollBar>
#include <QStringList>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

bool s_AssistiveTechnology = false;
QStringList s_Events;

} // namespace

// This program's own assistive technology, present while a test says so: it
// takes the place of the toolkit's bridge to the desktop's, which the
// offscreen platform lacks, and notes the text changes it is told.
bool QAccessible::isActive() { return s_AssistiveTechnology; }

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
        view.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        view.resize(300, 200);
        view.show();
        // A view lays its rows out for a new size at the end of the pass.
        QCoreApplication::processEvents();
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
    EXPECT_EQ(view.selection().first, view.selection().second);
}

TEST_F(ReceiveViewTest, ScrolledUpStaysOnTheSameLinesWhileOldOnesAreCut)
{
    view.append(numbered(0, static_cast<int>(vellmar::kKeptLines)));
    QScrollBar* bar = view.verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(500);
    view.append(numbered(0, 100));
    EXPECT_EQ(bar->value(), 400);
    EXPECT_EQ(view.lines().line(bar->value()).toString(), "500");
}

// Counts the paints a widget gets.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// Everything an append or a scroll left to do, paints included.
void settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The scroll bar is drawn again when its slider moves, and not for lines
// that leave it where it was (a flood would redraw it on every pass).
TEST_F(ReceiveViewTest, TheScrollBarIsRepaintedWhenItsSliderMovesAndOnlyThen)
{
    view.append(numbered(0, 5000));
    settle();
    QScrollBar* bar = view.verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    PaintCount count(bar);
    struct Step {
        const char* what;
        std::function<void()> act;
        bool repainted;
    };
    const std::vector<Step> steps{
        {"lines at the bottom", [&] { view.append(numbered(5000, 10)); }, false},
        {"scrolled to the top", [&] { bar->setValue(0); }, true},
        {"lines while at the top", [&] { view.append(numbered(5010, 10)); }, false},
        {"back to the bottom", [&] { bar->setValue(bar->maximum()); }, true},
        {"cleared, then a page and a half", [&] { view.clear(); view.append(numbered(0, 20)); }, true},
    };
    for (const Step& step : steps) {
        count.paints = 0;
        step.act();
        settle();
        EXPECT_EQ(count.paints > 0, step.repainted) << step.what << ": " << count.paints << " paints";
    }
}

TEST_F(ReceiveViewTest, ALongLineWrapsAtTheCharacter)
{
    const QString line(200, u'w');
    view.append(line);
    const QRect first = view.characterRect(0);
    ASSERT_FALSE(first.isEmpty());
    // The first character of the second row is back at the left.
    qsizetype wrapped = 1;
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
    const QString text = QString::fromUtf16(u"a\u2192b\u00e9\u4e2dc d\u00ff");
    view.append(text);
    QTextLayout layout(text, view.font());
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const int origin = view.characterRect(0).x();
    for (int i = 1; i < text.size(); ++i) {
        EXPECT_NEAR(view.characterRect(i).x() - origin, line.cursorToX(i), 1.0) << "character " << i;
    }
}

// Rows on screen, and what the scroll bar says of them: each row is one
// wrapped screen line, and every row of every line can be brought into
// view.
constexpr int kOneRow = -1; // a line exactly as long as a row holds

struct RowCase {
    const char* name;
    std::vector<int> lengths; // of the lines, in characters, or kOneRow
    QSize size;
    qreal pointSize = 0; // 0: the fixed font as it is
};

void PrintTo(const RowCase& row, std::ostream* out) { *out << row.name; }

std::vector<int> repeated(int count, int length, std::vector<int> after = {})
{
    std::vector<int> lengths(static_cast<std::size_t>(count), length);
    lengths.insert(lengths.end(), after.begin(), after.end());
    return lengths;
}

class RowScrolling : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowScrolling, ScrollsByRowsAndShowsEveryRow)
{
    const RowCase& row = GetParam();
    vellmar::ReceiveView view;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (row.pointSize > 0) {
        font.setPointSizeF(row.pointSize);
    }
    view.setFont(font);
    view.resize(row.size);
    view.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = view.verticalScrollBar();

    // How many characters a row holds, from a line that wraps.
    view.append(QString(1000, u'm'));
    bar->setValue(0);
    qsizetype perRow = 1;
    while (view.characterRect(perRow).y() == view.characterRect(0).y()) {
        ++perRow;
    }
    view.clear();

    // The lines, and where each row of the plain model begins: a fixed
    // font wraps every perRow characters.
    QString text;
    std::vector<qsizetype> rowStarts;
    for (std::size_t i = 0; i < row.lengths.size(); ++i) {
        if (i > 0) {
            text += u'\n';
        }
        const qsizetype length = row.lengths[i] == kOneRow ? perRow : row.lengths[i];
        for (qsizetype start = 0; start == 0 || start < length; start += perRow) {
            rowStarts.push_back(text.size() + start);
        }
        text += QString(length, QChar(static_cast<char16_t>(u'a' + i % 26)));
    }
    view.append(text);
    const auto rows = static_cast<int>(rowStarts.size());
    const int shown = bar->pageStep();
    ASSERT_EQ(bar->maximum(), std::max(0, rows - shown)) << rows << " rows, " << shown << " on screen";
    // Where the first character of a row (or the line end of an empty
    // line) is drawn.
    const auto rectOf = [&](int i) { return view.characterRect(rowStarts[static_cast<std::size_t>(i)]); };

    // Each value but the last puts its row at the top, and as many rows
    // follow as fit.
    bar->setValue(0);
    const int topEdge = rectOf(0).top();
    const int rowHeight = rectOf(0).height();
    EXPECT_EQ(shown, std::max(1, (view.viewport()->height() - 2 * topEdge) / rowHeight));
    for (int value = 0; value < bar->maximum(); ++value) {
        bar->setValue(value);
        ASSERT_EQ(rectOf(value).top(), topEdge) << "row " << value << " is not at the top";
    }
    // At the bottom the newest row sits at the bottom edge, as far from it
    // as the top row is from the top edge.
    bar->setValue(bar->maximum());
    if (rows >= shown && !text.isEmpty()) {
        EXPECT_EQ(view.viewport()->height() - 1 - view.characterRect(text.size() - 1).bottom(), topEdge)
            << "the newest row is not at the bottom edge";
    }
    // Every row can be brought into view.
    for (int i = 0; i < rows; ++i) {
        bar->setValue(std::min(i, bar->maximum()));
        ASSERT_FALSE(rectOf(i).isEmpty()) << "row " << i << " never on screen";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, RowScrolling,
    ::testing::Values(RowCase{"ShortLines", repeated(300, 10), {300, 200}},
                      RowCase{"OneLongWrappedLine", {5000}, {300, 200}},
                      // At the bottom its last rows, not the area half empty.
                      RowCase{"ALongLineLast", repeated(100, 5, {3000}), {300, 200}},
                      RowCase{"LinesOfExactlyARow", repeated(100, kOneRow), {300, 200}},
                      RowCase{"FewerRowsThanFit", {3, 0, 7}, {300, 200}},
                      RowCase{"EmptyLinesBetweenLongOnes", {900, 0, 0, 900, 0, 1200}, {300, 200}},
                      RowCase{"Narrow", {400, 5, 400}, {90, 300}},
                      RowCase{"Wide", repeated(200, 150), {900, 250}},
                      RowCase{"LargeFont", repeated(50, 80), {400, 300}, 30}),
    [](const auto& info) { return std::string(info.param.name); });

// The start of the row at the top of the view, left of its first
// character.
QString topRow(const vellmar::ReceiveView& view)
{
    const qsizetype start = view.offsetAt(QPoint(0, view.fontMetrics().height() / 2));
    return view.lines().text(start, start + 12);
}

// Scrolled up, the view stays on its rows while a wrapped last line grows
// and old lines are cut; at the bottom it follows, also across a resize.
TEST_F(ReceiveViewTest, StaysOnItsRowsScrolledUpAndFollowsAtTheBottom)
{
    QString lines;
    for (int i = 0; i < vellmar::kKeptLines; ++i) {
        lines += QStringLiteral("%1 %2\n").arg(i, 6, 10, QChar(u'0')).arg(QString(i % 3 * 40, u'w'));
    }
    view.append(lines);
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const QString reading = topRow(view);
    for (int i = 0; i < 200; ++i) {
        view.append(QStringLiteral("%1 more\n").arg(i));
        view.append(QString(500, u'x'));
    }
    EXPECT_EQ(topRow(view), reading);
    view.resize(view.width() + 37, view.height());
    settle();
    EXPECT_EQ(topRow(view).first(6), reading.first(6)) << "the same line after a re-wrap";

    bar->setValue(bar->maximum());
    view.append(QString(5000, u'y'));
    EXPECT_EQ(bar->value(), bar->maximum());
    view.resize(view.width() - 80, view.height() + 20);
    settle();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(view.offsetAt(view.characterRect(view.lines().characterCount() - 1).center()),
              view.lines().characterCount() - 1) << "the newest character on screen";
}

// A burst of resizes (a drag) is laid out for the last size, and before
// the view paints it: at the bottom the newest row is at the bottom edge,
// scrolled up the view stays on the rows it was on.
TEST_F(ReceiveViewTest, ABurstOfResizesIsPaintedWithTheRowsOfTheLastSize)
{
    QString lines;
    for (int i = 0; i < 3000; ++i) {
        lines += QStringLiteral("%1 %2\n").arg(i, 6, 10, QChar(u'0')).arg(QString(60, u'w'));
    }
    view.append(lines);
    view.append(u"last");
    QScrollBar* bar = view.verticalScrollBar();
    const int before = bar->maximum();
    for (const int width : {280, 250, 220}) {
        view.resize(width, 200 + width / 10);
    }
    // Painted now, with no pass of the event loop in between.
    view.viewport()->grab();
    EXPECT_GT(bar->maximum(), before) << "not the narrower rows";
    EXPECT_EQ(bar->value(), bar->maximum());
    const QRect newest = view.characterRect(view.lines().characterCount() - 1);
    EXPECT_TRUE(view.viewport()->rect().contains(newest)) << "the newest row is not on screen";
    const int painted = bar->maximum();
    settle();
    EXPECT_EQ(bar->maximum(), painted) << "the rows painted were not the last size's";

    bar->setValue(bar->maximum() / 2);
    const QString reading = topRow(view);
    for (const int width : {260, 300, 330}) {
        view.resize(width, 200);
    }
    view.viewport()->grab();
    EXPECT_LT(bar->maximum(), painted);
    EXPECT_EQ(topRow(view).first(6), reading.first(6)) << "not the same line after the re-wrap";
}

// The wheel, the keys and a drag past the edge all move by rows.
TEST_F(ReceiveViewTest, WheelKeysAndDragMoveByRows)
{
    view.append(QString(20000, u'r'));
    QScrollBar* bar = view.verticalScrollBar();
    const int bottom = bar->maximum();
    ASSERT_GT(bottom, 50);
    const QPoint middle = view.viewport()->rect().center();
    QWheelEvent wheel(middle, view.viewport()->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &wheel);
    EXPECT_EQ(bar->value(), bottom - QApplication::wheelScrollLines());

    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int value;
    };
    const std::vector<Key> keys{{Qt::Key_Up, {}, bottom - QApplication::wheelScrollLines() - 1},
                                {Qt::Key_PageUp, {}, bottom - QApplication::wheelScrollLines() - 1 - bar->pageStep()},
                                {Qt::Key_Home, Qt::ControlModifier, 0},
                                {Qt::Key_Down, {}, 1},
                                {Qt::Key_PageDown, {}, 1 + bar->pageStep()},
                                {Qt::Key_End, Qt::ControlModifier, bottom}};
    for (const Key& key : keys) {
        QTest::keyClick(&view, key.key, key.modifiers);
        EXPECT_EQ(bar->value(), key.value) << "key " << key.key;
    }

    // Held below the bottom edge at the top, a drag scrolls a row at a time
    // and selects as it goes.
    bar->setValue(0);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(view.viewport(), QPoint(5, view.viewport()->height() + 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() >= 3; }, 10000));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(5, view.viewport()->height() + 10));
    const int scrolled = bar->value();
    const auto [start, end] = view.selection();
    EXPECT_EQ(start, 0);
    EXPECT_EQ(view.offsetAt(view.characterRect(end).center()), end) << "the selection reaches the row on screen";
    EXPECT_GT(end, scrolled * 10);
}

// Characters drawn as boxes: wider than a letter, in the palette's text
// colour, light or dark; the text keeps its characters. The C1 controls and
// the soft hyphen, which fonts draw as nothing, are boxes too.
TEST_F(ReceiveViewTest, ControlPicturesAreDrawnAsBoxesInTheTextColour)
{
    const QString text = QString::fromUtf16(u"a\u241bb\u2400\u241b\u009b\u00ad");
    for (const auto& [base, ink] : {std::pair(QColor(Qt::white), QColor(Qt::black)), std::pair(QColor(20, 20, 30), QColor(230, 230, 120))}) {
        QPalette colors = view.palette();
        colors.setColor(QPalette::Base, base);
        colors.setColor(QPalette::Text, ink);
        view.setPalette(colors);
        view.clear();
        view.append(text);
        const int letter = view.characterRect(0).width();
        ASSERT_GT(letter, 0);
        EXPECT_EQ(view.characterRect(4).width(), view.characterRect(1).width()) << "the same box each time";
        const QImage shown = view.viewport()->grab().toImage();
        // ESC, CSI and SHY: three letters each.
        for (const qsizetype at : {1, 5, 6}) {
            const QRect box = view.characterRect(at);
            EXPECT_GT(box.width(), 2 * letter) << "character " << at << " is not three letters in a box";
            int inked = 0;
            for (int y = box.top(); y <= box.bottom(); ++y) {
                for (int x = box.left(); x <= box.right(); ++x) {
                    const QColor pixel = shown.pixelColor(x, y);
                    inked += std::abs(pixel.red() - ink.red()) + std::abs(pixel.green() - ink.green()) + std::abs(pixel.blue() - ink.blue()) < 60;
                }
            }
            EXPECT_GT(inked, box.height()) << "no frame or letters in " << ink.name().toStdString() << " for character " << at;
        }
    }
    EXPECT_EQ(view.toPlainText(), text);
    view.selectAll();
    EXPECT_EQ(view.selectedText(), text);
}

// Characters that fonts measure as nothing still fill rows: a long run of
// C1 controls (as bytes 0x80 to 0x9F arrive) or of zero-width spaces wraps
// like any line, and its end is on screen.
TEST_F(ReceiveViewTest, ARunOfCharactersThatMeasureNothingWraps)
{
    for (const auto& [name, first, count] : {std::tuple("C1 controls", 0x80, 32), std::tuple("zero-width spaces", 0x200B, 1)}) {
        QString run;
        for (int i = 0; i < 100000; ++i) {
            run += QChar(static_cast<char16_t>(first + i % count));
        }
        view.clear();
        view.append(run);
        EXPECT_EQ(view.lines().lineCount(), 1) << name;
        EXPECT_GT(view.verticalScrollBar()->maximum(), 100) << name << " in one row";
        const QRect last = view.characterRect(run.size() - 1);
        EXPECT_FALSE(last.isEmpty()) << name;
        EXPECT_TRUE(view.viewport()->rect().contains(last)) << name << ": the end is not on screen";
    }
}

TEST_F(ReceiveViewTest, CopyAndSelectAllFromKeysAndTheContextMenu)
{
    view.append(u"first\nsecond");
    view.setSelection(6, 12);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "second");

    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.selectedText(), "first\nsecond");

    view.setSelection(0, 0);
    QStringList offered;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            offered << action->text() + " " + QKeySequence::listToString(action->shortcuts()) +
                           (action->isEnabled() ? "" : " (off)");
        }
        menu->actions().last()->trigger();
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), view.viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(view.viewport(), &event);
    EXPECT_EQ(offered, (QStringList{"&Copy Ctrl+Shift+C; Ctrl+Ins (off)", "Select All Ctrl+Shift+A"}));
    EXPECT_EQ(view.selectedText(), "first\nsecond");
}

TEST_F(ReceiveViewTest, MouseDragSelectsAndClearEmpties)
{
    view.append(u"hello world\nsecond line");
    const QPoint from = view.characterRect(6).center() - QPoint(view.characterRect(6).width() / 2 - 1, 0);
    const QPoint to(view.characterRect(15).left() + 1, view.characterRect(15).center().y());
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(view.viewport(), to);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, to);
    EXPECT_EQ(view.selectedText(), "world\nsec");
    // From below the text to above it: everything.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(view.width() - 30, view.height() - 10));
    QTest::mouseMove(view.viewport(), QPoint(30, -20));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(30, -20));
    EXPECT_EQ(view.selectedText(), "hello world\nsecond line");
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, view.characterRect(2).center());
    EXPECT_EQ(view.selectedText(), "hello");
    // A third click: the whole line.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, view.characterRect(2).center());
    EXPECT_EQ(view.selectedText(), "hello world");
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, view.characterRect(2).center());
    EXPECT_EQ(view.selectedText(), "hello world");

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
        vellmar::installTextViewAccessibility();
        view.setAccessibleName("Receive area");
        s_Events.clear();
    }
    void TearDown() override { s_AssistiveTechnology = false; }
};

TEST_F(ReceiveViewAccessibility, IsAReadOnlyTextNamedReceiveArea)
{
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
    EXPECT_EQ(text->text(4, 10), QString::fromUtf16(u"two\n\u2407b"));

    struct At {
        int offset;
        QAccessible::TextBoundaryType type;
        QString text;
        int start, end;
    };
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

// However many rows it wraps into, a line is read as the one line that
// arrived.
TEST_F(ReceiveViewAccessibility, ALongLineIsReadAsOneLine)
{
    const QString line(100000, u'j');
    view.append(line + QStringLiteral("\nnext"));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&view)->textInterface();
    int start = -1;
    int end = -1;
    EXPECT_EQ(text->textAtOffset(54321, QAccessible::LineBoundary, &start, &end), line + u'\n');
    EXPECT_EQ(std::pair(start, end), std::pair(0, 100001));
}

// The words and sentences of a long line are the ones the whole line has,
// though only the text around the offset is looked at: also those longer
// than what is looked at first.
TEST_F(ReceiveViewAccessibility, WordsAndSentencesOfALongLineAreTheWholeLinesOnes)
{
    QString line;
    for (int i = 0; line.size() < 100000; ++i) {
        line += QStringLiteral("Word%1 ").arg(i);
        if (i % 7 == 6) {
            line += QStringLiteral("End. ");
        }
        if (i % 1000 == 500) {
            line += QString(5000 + i % 3000, u'x') + u' ';
        }
    }
    view.append(line + QStringLiteral("\nnext"));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&view)->textInterface();
    for (const auto& [type, kind] : {std::pair(QAccessible::WordBoundary, QTextBoundaryFinder::Word),
                                     std::pair(QAccessible::SentenceBoundary, QTextBoundaryFinder::Sentence)}) {
        QTextBoundaryFinder whole(kind, line);
        for (int offset = 0; offset < line.size(); offset += 997) {
            whole.setPosition(offset);
            const qsizetype first = whole.isAtBoundary() ? offset : whole.toPreviousBoundary();
            whole.setPosition(offset);
            const qsizetype last = whole.toNextBoundary();
            int start = -1;
            int end = -1;
            const QString found = text->textAtOffset(offset, type, &start, &end);
            const std::pair<qsizetype, qsizetype> unit(start, end);
            ASSERT_EQ(unit, std::pair(first, last))
                << "offset " << offset << ", " << (type == QAccessible::WordBoundary ? "word" : "sentence");
            ASSERT_EQ(found, line.sliced(first, last - first));
        }
    }
}

TEST_F(ReceiveViewAccessibility, TellsInsertsAndCutsOnlyWhileActive)
{
    view.append(numbered(0, static_cast<int>(vellmar::kKeptLines) - 1));
    EXPECT_TRUE(s_Events.isEmpty());

    s_AssistiveTechnology = true;
    const int count = static_cast<int>(view.lines().characterCount());
    view.append(u"x\ny");
    view.append(u"z");
    view.append(u"\n");
    EXPECT_EQ(s_Events, (QStringList{QStringLiteral("insert %1 x\ny").arg(count),
                                     QStringLiteral("remove 0 0\n"),
                                     QStringLiteral("insert %1 z").arg(count + 1),
                                     QStringLiteral("insert %1 \n").arg(count + 2)}));
    s_Events.clear();
    const QString all = view.toPlainText();
    view.clear();
    EXPECT_EQ(s_Events, QStringList{"remove 0 " + all});
}

} // namespace
