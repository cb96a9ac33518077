// SPDX-License-Identifier: MIT
// The typing area on its own: what it shows, its cursor, and what it tells
// of pasted, dropped and composed text.
#include "text/TextViewAccessible.h"
#include "text/TypingArea.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Each test gets a shown, focused area and drives it with synthetic key, input method and drop
// events. Whatever the area reports through onInserted collects in inserted, while toPlainText,
// lines and the input method queries tell what it shows. Comparing the two separates pasted text,
// which must be reported, from typed or composed text, which must not.
class TypingAreaTest : public ::testing::Test {
protected:
    TypingAreaTest()
    {
        area.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        area.resize(300, 200);
        area.onInserted([this](const QString& text) { inserted << text; });
        area.show();
        area.activateWindow();
        area.setFocus();
    }

    // The flash time belongs to the whole application, so a test that changes it would otherwise
    // change the blinking for the tests after it.
    ~TypingAreaTest() override { QGuiApplication::styleHints()->setCursorFlashTime(m_FlashTime); }

    // Whether the cursor's place shows the text colour now.
    bool cursorDrawn()
    {
        // Lets due timers and repaints run first, so that the picture shows the state of this
        // moment.
        QCoreApplication::processEvents();
        // The query answers in the area's coordinates, the picture is in the viewport's. With the
        // viewport at (1, 1), a cursor at x = 5 is found at x = 4 in the picture.
        const QRect cursor = area.inputMethodQuery(Qt::ImCursorRectangle).toRect().translated(-area.viewport()->pos());
        const QImage shown = area.viewport()->grab().toImage();
        const QColor ink = area.palette().color(QPalette::Text);
        return shown.pixelColor(cursor.left(), cursor.center().y()) == ink;
    }

    vellmar::TypingArea area;
    QStringList inserted;

private:
    // Read while the fixture is constructed, before a test body can change it.
    const int m_FlashTime = QGuiApplication::styleHints()->cursorFlashTime();
};

TEST_F(TypingAreaTest, AOneLinePasteIsShownWholeWithTheCursorAfterIt)
{
    // Builds "0,1,2,..." up to at least 1,048,576 characters without a line break. The running
    // numbers make a lost, repeated or swapped slice show up in the comparison.
    QString line;
    for (int i = 0; line.size() < 1 << 20; ++i) {
        line += QString::number(i) + u',';
    }
    QGuiApplication::clipboard()->setText(line);
    QTest::keyClick(&area, Qt::Key_V, Qt::ControlModifier);
    // Checked right after the key: the paste is reported once and whole, however much of it is
    // still to be shown.
    EXPECT_EQ(inserted, QStringList{line});
    // Shown a slice at a time; what is typed meanwhile, after it, and
    // Backspace takes back the last character typed.
    QTest::keyClick(&area, Qt::Key_Y);
    QTest::keyClick(&area, Qt::Key_Backspace);
    QTest::keyClick(&area, Qt::Key_Backspace);
    QTest::keyClick(&area, Qt::Key_Z);
    // The first Backspace removes the y, the second the paste's final comma, and z takes its
    // place, so the length stays that of the paste.
    line = line.chopped(1) + u'z';
    ASSERT_TRUE(QTest::qWaitFor([&] { return area.lines().characterCount() == line.size(); }, 10000));
    EXPECT_EQ(area.lines().lineCount(), 1);
    // EXPECT_TRUE rather than EXPECT_EQ, which would print both million-character strings on a
    // failure.
    EXPECT_TRUE(area.toPlainText() == line);
    const QRect cursor = area.inputMethodQuery(Qt::ImCursorRectangle).toRect().translated(-area.viewport()->pos());
    EXPECT_TRUE(area.viewport()->rect().contains(cursor)) << "the cursor is off screen";
    // Equal tops put the cursor on the same visual row as the final z.
    EXPECT_EQ(area.characterRect(line.size() - 1).top(), cursor.top()) << "not after the last character";
}

TEST_F(TypingAreaTest, DataWithoutTextInsertsNothing)
{
    // The clipboard takes ownership of the new object, whereas the drop below only borrows image
    // from the stack.
    QGuiApplication::clipboard()->setMimeData(new QMimeData);
    QTest::keyClick(&area, Qt::Key_V, Qt::ControlModifier);
    QMimeData image;
    image.setData("image/png", "not text");
    QDropEvent dropped(QPointF(area.viewport()->rect().center()), Qt::CopyAction, &image, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area.viewport(), &dropped);
    EXPECT_TRUE(inserted.isEmpty());
    EXPECT_EQ(area.toPlainText(), "");
}

TEST_F(TypingAreaTest, TakesAnInputMethodsTextAtTheEnd)
{
    QTest::keyClicks(&area, "ab");
    // Carries composing text only and no commit string, so the area must keep "ab".
    QInputMethodEvent composing(QStringLiteral("e"), {});
    QApplication::sendEvent(&area, &composing);
    EXPECT_EQ(area.toPlainText(), "ab") << "what is being composed is not text yet";
    QInputMethodEvent done;
    done.setCommitString(QString::fromUtf16(u"\u00e9\u4e2d"));
    QApplication::sendEvent(&area, &done);
    EXPECT_EQ(area.toPlainText(), QString::fromUtf16(u"ab\u00e9\u4e2d"));
    // What has gone out cannot be taken back by a replacement: the input
    // method is offered no text to replace.
    EXPECT_EQ(area.inputMethodQuery(Qt::ImSurroundingText).toString(), "");
    // With no surrounding text offered, 0 is the only position that fits, though the area holds
    // four characters.
    EXPECT_EQ(area.inputMethodQuery(Qt::ImCursorPosition).toInt(), 0);
    EXPECT_EQ(area.inputMethodQuery(Qt::ImAnchorPosition).toInt(), 0);
    EXPECT_TRUE(inserted.isEmpty()) << "typed, not inserted";
}

TEST_F(TypingAreaTest, TheCursorBlinksAsTheFlashTimeSaysAndStaysOnWithoutOne)
{
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    // The flash time covers one full cycle: 100 ms means about 50 ms on and 50 ms off.
    QGuiApplication::styleHints()->setCursorFlashTime(100);
    QTest::keyClick(&area, Qt::Key_X);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !cursorDrawn(); }, 5000)) << "never off";
    EXPECT_TRUE(QTest::qWaitFor([&] { return cursorDrawn(); }, 5000)) << "never on again";
    // Leaves the cursor off, so that the check after the change to 0 proves it was switched on and
    // not merely found on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !cursorDrawn(); }, 5000));
    // No flash time: on at once, steadily.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    EXPECT_TRUE(cursorDrawn());
    area.clearFocus();
    EXPECT_FALSE(cursorDrawn()) << "a cursor without the focus";
}

TEST_F(TypingAreaTest, IsAnEditableTextForAScreenReader)
{
    // Comes before the query below, as Qt keeps the interface it first makes for an object.
    vellmar::installTextViewAccessibility();
    area.setAccessibleName("Typing area");
    QTest::keyClicks(&area, "one");
    QTest::keyClick(&area, Qt::Key_Return);
    QTest::keyClicks(&area, "two");
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&area);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Typing area");
    EXPECT_TRUE(accessible->state().editable);
    EXPECT_FALSE(accessible->state().readOnly);
    QAccessibleTextInterface* text = accessible->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(0, text->characterCount()), "one\ntwo");
    // Three characters, one line end and three more put the cursor at 7, after the last one.
    EXPECT_EQ(text->cursorPosition(), 7);
}

} // namespace
