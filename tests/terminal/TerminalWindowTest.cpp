// SPDX-License-Identifier: MIT
// The terminal window on the offscreen platform, over pseudo-terminal ports.
#include "ConsoleLines.h"
#include "Environment.h"
#include "Locks.h"
#include "Pty.h"
#include "SilentServer.h"
#include "StdoutCapture.h"
#include "TerminalWindowSupport.h"
#include "Text.h"

#include "Vellmar.h"
#include "io/Streams.h"
#include "text/ReceiveView.h"
#include "text/TypingArea.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

namespace {

using namespace vellmar::test;
using Lines = std::vector<std::string>;

Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class TerminalTest : public ::testing::Test {
protected:
    // Builds the terminal with the given ports available, collecting what it
    // prints while it starts.
    void start(const std::map<int, const Pty*>& ports)
    {
        mapPorts(ports);
        StdoutCapture capture;
        m_Terminal = std::make_unique<Vellmar>();
        m_StartupLines = capture.lines();
        m_Window = findWindow();
        ASSERT_NE(m_Window.frame, nullptr);
        ASSERT_NE(m_Window.typing, nullptr);
        ASSERT_NE(m_Window.receive, nullptr);
        ASSERT_NE(m_Window.clear, nullptr);
    }

    void TearDown() override { m_Terminal.reset(); }

    void runToEnd(const std::function<void(const Window&)>& act, int status = 0, const Prepare& prepare = {})
    {
        runTerminalToEnd(m_Folder, act, status, 20000, prepare);
    }

    Lines childLines() const { return vellmar::test::childLines(m_Folder); }

    ScratchFolder m_Folder;
    std::unique_ptr<Vellmar> m_Terminal;
    Lines m_StartupLines;
    Window m_Window;
};

// Start-up: the preferences file, else the search from Com 1.

struct StartupCase {
    const char* name;
    std::optional<std::string> prefs; // "<dir>" makes a folder of that name
    std::vector<int> available;
    Lines lines;
    int checked;
};

// Rows are named after their case, not dumped as bytes.
void PrintTo(const StartupCase& row, std::ostream* out) { *out << row.name; }

class StartupTest : public TerminalTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(StartupTest, OpensTheRightPortAndSaysSo)
{
    const StartupCase& row = GetParam();
    if (row.prefs == "<dir>") {
        std::filesystem::create_directory(m_Folder.path() / "Vellmar.pref");
    } else if (row.prefs) {
        m_Folder.write("Vellmar.pref", *row.prefs);
    }
    std::array<Pty, 5> ptys;
    std::map<int, const Pty*> ports;
    for (const int number : row.available) {
        ports[number] = &ptys[static_cast<std::size_t>(number - 1)];
    }
    start(ports);

    EXPECT_EQ(m_StartupLines, row.lines);
    EXPECT_EQ(m_Window.checkedPorts(), std::vector<int>{row.checked});
    // The checked port is the one in use.
    QTest::keyClick(m_Window.typing, 'x');
    EXPECT_EQ(ptys[static_cast<std::size_t>(row.checked - 1)].receive(1), "x");
}

const Lines kFail = kOpenFailureLines;

INSTANTIATE_TEST_SUITE_P(
    Terminal, StartupTest,
    ::testing::Values(
        StartupCase{"NoFileSearchesFromCom1", std::nullopt, {2, 4}, Lines{kSearchingLine} + kFail + Lines{openingLine(2)}, 2},
        StartupCase{"FileHolding3", bytes({0, 0, 0, 3}), {1, 3}, {}, 3},
        StartupCase{"FileHolding5", bytes({0, 0, 0, 5}), {1, 5}, {}, 5},
        StartupCase{"FileHolding0", bytes({0, 0, 0, 0}), {1, 2}, {kSearchingLine, openingLine(1)}, 1},
        StartupCase{"FileHolding6", bytes({0, 0, 0, 6}), {1, 2}, {kSearchingLine, openingLine(1)}, 1},
        StartupCase{"FileHoldingMinus1", bytes({0xFF, 0xFF, 0xFF, 0xFF}), {1}, {kSearchingLine, openingLine(1)}, 1},
        StartupCase{"FileHolding256Plus3", bytes({0, 0, 1, 3}), {1, 3}, {kSearchingLine, openingLine(1)}, 1},
        StartupCase{"TwoByteFile", bytes({0, 3}), {1, 3}, {kSearchingLine, openingLine(1)}, 1},
        StartupCase{"EmptyFile", std::string(), {1, 3}, {kSearchingLine, openingLine(1)}, 1},
        StartupCase{"SixByteFileCountsFirstFour", bytes({0, 0, 0, 4, 0, 1}), {1, 4}, {}, 4},
        StartupCase{"FolderOfThatName", std::string("<dir>"), {1}, {kSearchingLine, openingLine(1)}, 1},
        StartupCase{"SavedPortDoesNotOpen", bytes({0, 0, 0, 3}), {2},
                    kFail + Lines{kSearchingLine} + kFail + Lines{openingLine(2)}, 2},
        StartupCase{"SavedPortDoesNotOpenAndIsFoundLater", bytes({0, 0, 0, 1}), {4},
                    kFail + Lines{kSearchingLine} + kFail + kFail + kFail + Lines{openingLine(4)}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Receiving.

TEST_F(TerminalTest, ReceivedPiecesAppearInOrder)
{
    Pty com1;
    start({{1, &com1}});
    QString expected;
    for (const char* piece : {"one ", "two\r\n", "three ", "four"}) {
        com1.send(piece);
        expected += QString::fromLatin1(piece).replace("\r\n", "\n");
        EXPECT_TRUE(waitFor([&] { return m_Window.receive->toPlainText() == expected; }))
            << m_Window.receive->toPlainText().toStdString();
    }
    EXPECT_TRUE(m_Window.typing->toPlainText().isEmpty());
}

// What is copied is what arrived: no break where the device sent none.
TEST_F(TerminalTest, AMegabyteWithoutLineEndIsOneLine)
{
    Pty com1;
    start({{1, &com1}});
    std::string flood;
    for (int i = 0; flood.size() < (1 << 20); ++i) {
        flood += std::to_string(i) + ',';
    }
    com1.send(flood);
    const vellmar::TextLines& lines = m_Window.receive->lines();
    EXPECT_TRUE(waitFor([&] { return lines.characterCount() == static_cast<qsizetype>(flood.size()); }))
        << lines.characterCount();
    ASSERT_EQ(lines.lineCount(), 1);
    m_Window.receive->selectAll();
    EXPECT_TRUE(m_Window.receive->selectedText() == QString::fromLatin1(flood)) << "not what arrived";
}

// Through the whole path, port to screen: exactly the newest lines, none
// missing in between.
TEST_F(TerminalTest, KeepsTheNewestHundredThousandLines)
{
    Pty com1;
    start({{1, &com1}});
    const int sent = static_cast<int>(vellmar::kKeptLines) + 2345;
    std::string lines;
    for (int i = 0; i < sent; ++i) {
        lines += std::to_string(i) + "\r\n";
    }
    com1.send(lines);
    const vellmar::TextLines& shown = m_Window.receive->lines();
    const QString last = QString::number(sent - 1);
    ASSERT_TRUE(waitFor([&] { return shown.lineCount() > 1 && shown.line(shown.lineCount() - 2).toString() == last; }, 30000));
    // The empty line after the last line end is where the next text goes.
    ASSERT_EQ(shown.lineCount(), vellmar::kKeptLines + 1);
    for (qsizetype i = 0; i < vellmar::kKeptLines; ++i) {
        ASSERT_EQ(shown.line(i).toString(), QString::number(sent - vellmar::kKeptLines + i)) << "a gap in the kept lines";
    }
}

TEST_F(TerminalTest, ViewFollowsNewTextOnlyWhileAtTheBottom)
{
    Pty com1;
    start({{1, &com1}});
    QScrollBar* bar = m_Window.receive->verticalScrollBar();
    std::string page;
    for (int i = 0; i < 200; ++i) {
        page += "line " + std::to_string(i) + "\r\n";
    }
    com1.send(page);
    ASSERT_TRUE(waitFor([&] { return m_Window.receive->lines().lineCount() > 200; }));
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(10);
    com1.send(page + "end\r\n");
    ASSERT_TRUE(waitFor([&] { return m_Window.receive->toPlainText().endsWith("end\n"); }));
    EXPECT_EQ(bar->value(), 10);
}

// Typing.

struct KeyCase {
    const char* name;
    std::function<void(QWidget*)> type;
    std::string sent;
    QString shown;
};

// Rows are named after their case, not dumped as bytes.
void PrintTo(const KeyCase& row, std::ostream* out) { *out << row.name; }

void sendText(QWidget* area, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QApplication::sendEvent(area, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text);
    QApplication::sendEvent(area, &release);
}

void pressKey(QWidget* area, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(area, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(area, &release);
}

void commitText(QWidget* area, const QString& text)
{
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(area, &event);
}

class KeyTest : public TerminalTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTest, SendsEachCharacterAtOnce)
{
    Pty com1;
    start({{1, &com1}});
    GetParam().type(m_Window.typing);
    const std::string& sent = GetParam().sent;
    EXPECT_EQ(hex(com1.receive(sent.size())), hex(sent));
    EXPECT_EQ(m_Window.typing->toPlainText(), GetParam().shown);
    EXPECT_TRUE(m_Window.receive->toPlainText().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, KeyTest,
    ::testing::Values(
        KeyCase{"LetterA", [](QWidget* w) { QTest::keyClick(w, Qt::Key_A); }, "a", "a"},
        KeyCase{"EAcuteKey", [](QWidget* w) { sendText(w, QString(QChar(0xE9))); }, bytes({0xE9}), QString(QChar(0xE9))},
        KeyCase{"EAcuteFromInputMethod", [](QWidget* w) { commitText(w, QString(QChar(0xE9))); }, bytes({0xE9}), QString(QChar(0xE9))},
        KeyCase{"Enter", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }, bytes({0x0D, 0x0A}), "\n"},
        KeyCase{"LineFeedCharacter", [](QWidget* w) { sendText(w, "\n"); }, bytes({0x0A}), ""},
        KeyCase{"LastLatin1Character", [](QWidget* w) { sendText(w, QString(QChar(0xFF))); }, bytes({0xFF}), QString(QChar(0xFF))},
        // Beyond Latin-1 one '?', never the low byte: that would be CR (and
        // an added LF), Ctrl+C, end of transmission, Ctrl+Z, 0xAC.
        KeyCase{"CWithCaronIsAQuestionMarkOnly", [](QWidget* w) { sendText(w, QString(QChar(0x010D))); }, "?", QString(QChar(0x010D))},
        KeyCase{"ABreveIsNotCtrlC", [](QWidget* w) { sendText(w, QString(QChar(0x0103))); }, "?", QString(QChar(0x0103))},
        KeyCase{"AOgonekIsNotEndOfTransmission", [](QWidget* w) { sendText(w, QString(QChar(0x0104))); }, "?", QString(QChar(0x0104))},
        KeyCase{"ECaronIsNotCtrlZ", [](QWidget* w) { sendText(w, QString(QChar(0x011A))); }, "?", QString(QChar(0x011A))},
        KeyCase{"FirstCharacterBeyondLatin1", [](QWidget* w) { sendText(w, QString(QChar(0x0100))); }, "?", QString(QChar(0x0100))},
        KeyCase{"EuroInAWord", [](QWidget* w) { sendText(w, QString::fromUtf8("5\u20ac.")); }, "5?.", QString::fromUtf8("5\u20ac.")},
        KeyCase{"EmojiIsOneCharacter", [](QWidget* w) { sendText(w, QString::fromUtf8("\U0001F600")); }, "?", QString::fromUtf8("\U0001F600")},
        KeyCase{"EmojiFromInputMethod", [](QWidget* w) { commitText(w, QString::fromUtf8("a\U0001F600")); }, "a?", QString::fromUtf8("a\U0001F600")},
        KeyCase{"Backspace", [](QWidget* w) { QTest::keyClicks(w, "ab"); QTest::keyClick(w, Qt::Key_Backspace); }, bytes({'a', 'b', 0x08}), "a"},
        KeyCase{"BackspaceAcrossALineEnd", [](QWidget* w) { QTest::keyClick(w, Qt::Key_A); QTest::keyClick(w, Qt::Key_Return); QTest::keyClick(w, Qt::Key_Backspace); QTest::keyClick(w, Qt::Key_B); }, bytes({'a', 0x0D, 0x0A, 0x08, 'b'}), "ab"},
        KeyCase{"BackspaceTakesBackAWholePair", [](QWidget* w) { sendText(w, QString::fromUtf8("x\U0001F600")); QTest::keyClick(w, Qt::Key_Backspace); }, bytes({'x', '?', 0x08}), "x"},
        // Text only ever goes at the end, wherever the click.
        KeyCase{"TypingGoesAtTheEnd", [](QWidget* w) { QTest::keyClicks(w, "ab"); QTest::mouseClick(static_cast<vellmar::TypingArea*>(w)->viewport(), Qt::LeftButton, {}, QPoint(2, 2)); QTest::keyClick(w, Qt::Key_C); }, "abc", "abc"},
        KeyCase{"Tab", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Tab); }, bytes({0x09}), "\t"},
        KeyCase{"CtrlC", [](QWidget* w) { sendText(w, QString(QChar(0x03))); }, bytes({0x03}), ""},
        // As the window system delivers Ctrl+letter: the key, the modifier
        // and the control character.
        KeyCase{"CtrlDKey", [](QWidget* w) { pressKey(w, Qt::Key_D, Qt::ControlModifier, QString(QChar(0x04))); }, bytes({0x04}), ""},
        // Text only ever goes at the end: nothing is cut.
        KeyCase{"CtrlXKeySendsItsByteOnly", [](QWidget* w) { QTest::keyClicks(w, "ab"); static_cast<vellmar::TypingArea*>(w)->selectAll(); pressKey(w, Qt::Key_X, Qt::ControlModifier, QString(QChar(0x18))); }, bytes({'a', 'b', 0x18}), "ab"},
        KeyCase{"ArrowSendsNothing", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Left); QTest::keyClick(w, Qt::Key_A); }, "a", "a"}),
    [](const auto& info) { return std::string(info.param.name); });

// The receive area's keys, pressed where the focus is (the typing area):
// they copy or select the receive area's text and send nothing, while
// every other control key goes out as its byte and copies nothing.

struct ReceiveKeyCase {
    const char* name;
    std::function<void(const Window&)> press;
    std::string sent;
    QString clipboard;
};

// Rows are named after their case, not dumped as bytes.
void PrintTo(const ReceiveKeyCase& row, std::ostream* out) { *out << row.name; }

void ctrlShift(QWidget* area, Qt::Key key, char control)
{
    pressKey(area, key, Qt::ControlModifier | Qt::ShiftModifier, QString(QChar(control)));
}

class ReceiveKeyTest : public TerminalTest, public ::testing::WithParamInterface<ReceiveKeyCase> {};

TEST_P(ReceiveKeyTest, CopyKeysActOnTheReceiveAreaOthersSendTheirByte)
{
    const ReceiveKeyCase& row = GetParam();
    Pty com1;
    start({{1, &com1}});
    com1.send("first\r\nsecond");
    ASSERT_TRUE(waitFor([&] { return m_Window.receive->toPlainText() == "first\nsecond"; }));
    m_Window.receive->setSelection(6, 12);
    QGuiApplication::clipboard()->setText("before");
    row.press(m_Window);
    // A key after it: nothing else went out before it.
    QTest::keyClick(m_Window.typing, Qt::Key_K);
    const std::string expected = row.sent + "k";
    EXPECT_EQ(hex(com1.receive(expected.size())), hex(expected));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), row.clipboard);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, ReceiveKeyTest,
    ::testing::Values(
        ReceiveKeyCase{"CtrlShiftCCopies", [](const Window& w) { ctrlShift(w.typing, Qt::Key_C, 0x03); }, "", "second"},
        ReceiveKeyCase{"CtrlInsertCopies", [](const Window& w) { pressKey(w.typing, Qt::Key_Insert, Qt::ControlModifier, QString()); }, "", "second"},
        ReceiveKeyCase{"CtrlInsertOnTheKeypadCopies", [](const Window& w) { pressKey(w.typing, Qt::Key_Insert, Qt::ControlModifier | Qt::KeypadModifier, QString()); }, "", "second"},
        // The typing area would copy its own selection.
        ReceiveKeyCase{"CtrlInsertCopiesTheReceiveAreaNotTheTypingArea",
                       [](const Window& w) { w.typing->append(u"typed"); w.typing->selectAll(); pressKey(w.typing, Qt::Key_Insert, Qt::ControlModifier, QString()); }, "", "second"},
        ReceiveKeyCase{"CtrlShiftASelectsAllOfTheReceiveArea",
                       [](const Window& w) { ctrlShift(w.typing, Qt::Key_A, 0x01); ctrlShift(w.typing, Qt::Key_C, 0x03); }, "", "first\nsecond"},
        ReceiveKeyCase{"CopyWithoutASelectionLeavesTheClipboard",
                       [](const Window& w) { w.receive->setSelection(0, 0); ctrlShift(w.typing, Qt::Key_C, 0x03); }, "", "before"},
        ReceiveKeyCase{"CtrlCSendsItsByte", [](const Window& w) { pressKey(w.typing, Qt::Key_C, Qt::ControlModifier, QString(QChar(0x03))); }, bytes({0x03}), "before"},
        ReceiveKeyCase{"CtrlASendsItsByte", [](const Window& w) { pressKey(w.typing, Qt::Key_A, Qt::ControlModifier, QString(QChar(0x01))); }, bytes({0x01}), "before"},
        ReceiveKeyCase{"OtherCtrlShiftLettersSendTheirByte", [](const Window& w) { ctrlShift(w.typing, Qt::Key_X, 0x18); ctrlShift(w.typing, Qt::Key_V, 0x16); }, bytes({0x18, 0x16}), "before"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl+A and Ctrl+C are bytes for the far end in the typing area too: its
// own selection, the clipboard and the primary selection stay as they were.
TEST_F(TerminalTest, CtrlAAndCtrlCLeaveTheTypingAreasSelectionAndTheClipboard)
{
    Pty com1;
    start({{1, &com1}});
    QTest::keyClicks(m_Window.typing, "typed");
    EXPECT_EQ(com1.receive(5), "typed");
    m_Window.typing->setSelection(1, 4);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("before");
    if (clipboard->supportsSelection()) {
        clipboard->setText("primary", QClipboard::Selection);
    }
    pressKey(m_Window.typing, Qt::Key_A, Qt::ControlModifier, QString(QChar(0x01)));
    pressKey(m_Window.typing, Qt::Key_C, Qt::ControlModifier, QString(QChar(0x03)));
    EXPECT_EQ(hex(com1.receive(2)), hex(bytes({0x01, 0x03})));
    EXPECT_EQ(m_Window.typing->selection(), (std::pair<qsizetype, qsizetype>(1, 4)));
    EXPECT_EQ(clipboard->text(), "before");
    if (clipboard->supportsSelection()) {
        EXPECT_EQ(clipboard->text(QClipboard::Selection), "primary");
    }
}

// Pasting and dropping: what the typing area inserts goes out as typing
// would send it, and the paste keys send nothing of their own.

struct PasteCase {
    const char* name;
    // None: data without a single format, what the X clipboard offers when
    // no program owns it.
    std::optional<QString> clipboard;
    std::function<void(vellmar::TypingArea*)> insert;
    std::string sent;
    QString shown;
};

// Rows are named after their case, not dumped as bytes.
void PrintTo(const PasteCase& row, std::ostream* out) { *out << row.name; }

void ctrlV(vellmar::TypingArea* area) { pressKey(area, Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16))); }
void shiftInsert(vellmar::TypingArea* area) { pressKey(area, Qt::Key_Insert, Qt::ShiftModifier, QString()); }

// Paste from the context menu that a right click opens.
void contextMenuPaste(vellmar::TypingArea* area)
{
    bool pasted = false;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            if (action->objectName() == "edit-paste" && action->isEnabled()) {
                action->trigger();
                pasted = true;
            }
        }
        menu->close();
    });
    const QPoint at = area->viewport()->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, area->viewport()->mapToGlobal(at));
    QApplication::sendEvent(area->viewport(), &event);
    EXPECT_TRUE(pasted) << "no Paste that can be picked in the context menu";
}

// A drag from another program dropped in the middle of the area.
void drop(vellmar::TypingArea* area, const QString& text)
{
    QMimeData data;
    data.setText(text);
    QWidget* target = area->viewport();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    ASSERT_TRUE(dropped.isAccepted());
}

class PasteTest : public TerminalTest, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(PasteTest, SendsWhatItInsertsAndNothingElse)
{
    const PasteCase& row = GetParam();
    Pty com1;
    start({{1, &com1}});
    if (row.clipboard) {
        QGuiApplication::clipboard()->setText(*row.clipboard);
    } else {
        QGuiApplication::clipboard()->setMimeData(new QMimeData);
    }
    row.insert(m_Window.typing);
    // A key after it: nothing else went out before it, and it follows.
    QTest::keyClick(m_Window.typing, Qt::Key_K);
    const std::string expected = row.sent + "k";
    EXPECT_EQ(hex(com1.receive(expected.size())), hex(expected));
    EXPECT_EQ(m_Window.typing->toPlainText(), row.shown + "k");
}

const QString kCommand = QStringLiteral("ab\nc");
const std::string kCommandSent = bytes({0x61, 0x62, 0x0D, 0x0A, 0x63});

INSTANTIATE_TEST_SUITE_P(
    Terminal, PasteTest,
    ::testing::Values(
        PasteCase{"CtrlV", kCommand, ctrlV, kCommandSent, kCommand},
        PasteCase{"ShiftInsert", kCommand, shiftInsert, kCommandSent, kCommand},
        PasteCase{"ContextMenu", kCommand, contextMenuPaste, kCommandSent, kCommand},
        PasteCase{"Drop", QString(), [](vellmar::TypingArea* w) { drop(w, kCommand); }, kCommandSent, kCommand},
        PasteCase{"Latin1AndBeyond", QString::fromUtf8("\u00e9\u20ac"), ctrlV, bytes({0xE9, 0x3F}), QString::fromUtf8("\u00e9\u20ac")},
        PasteCase{"EmojiIsOneCharacter", QString::fromUtf8("\U0001F600!"), ctrlV, "?!", QString::fromUtf8("\U0001F600!")},
        PasteCase{"EveryLineBreakIsOneEnter", QStringLiteral("1\r\n2\r3\n4"), ctrlV,
                  "1\r\n2\r\n3\r\n4", QStringLiteral("1\n2\n3\n4")},
        PasteCase{"ControlCharactersAsTheirBytes", QStringLiteral("a\tb\x01"), ctrlV, "a\tb\x01", QStringLiteral("a\tb\x01")},
        PasteCase{"EmptyClipboardSendsNothing", QString(), ctrlV, "", ""},
        PasteCase{"UnownedClipboardCtrlV", std::nullopt, ctrlV, "", ""},
        PasteCase{"UnownedClipboardShiftInsert", std::nullopt, shiftInsert, "", ""},
        PasteCase{"AfterTypedText", QStringLiteral("yz"),
                  [](vellmar::TypingArea* w) { QTest::keyClick(w, Qt::Key_X); ctrlV(w); }, "xyz", "xyz"}),
    [](const auto& info) { return std::string(info.param.name); });

// Numbered lines, the way they would be pasted, of about `size` bytes.
std::pair<QString, std::string> longPaste(std::size_t size = 100 * 1024)
{
    QString text;
    std::string sent;
    for (int i = 0; sent.size() < size; ++i) {
        const std::string line = "line " + std::to_string(i) + " of a long paste \xe9";
        text += QString::fromLatin1(line) + u'\n';
        sent += line + "\r\n";
    }
    return {text, sent};
}

// The far end reads nothing until both the paste and the key typed after it
// have been handed over: the window never waits for the line.
TEST_F(TerminalTest, LongPasteArrivesWholeAndInOrderAndAKeyTypedAfterFollowsIt)
{
    Pty com1;
    start({{1, &com1}});
    const auto [text, sent] = longPaste();
    QGuiApplication::clipboard()->setText(text);
    ctrlV(m_Window.typing);
    QTest::keyClick(m_Window.typing, Qt::Key_Z);
    const std::string expected = sent + "z";
    const std::string got = com1.receive(expected.size(), 60s);
    ASSERT_EQ(got.size(), expected.size());
    const auto [mismatch, unused] = std::mismatch(got.begin(), got.end(), expected.begin());
    EXPECT_TRUE(got == expected) << "first difference at byte " << (mismatch - got.begin());
}

// Nobody reads the line, so most of the paste is still waiting when the
// window closes (a megabyte: far more than a pseudo-terminal holds): it is
// dropped, and the terminal ends at once.
TEST_F(TerminalTest, ClosingTheWindowDuringALongPasteEndsAtOnce)
{
    Pty com1;
    mapPorts({{1, &com1}});
    runToEnd([](const Window& window) {
        QGuiApplication::clipboard()->setText(longPaste(1024 * 1024).first);
        ctrlV(window.typing);
        window.frame->close();
    });
    EXPECT_EQ(hex(m_Folder.read("Vellmar.pref").value_or("missing")), "00 00 00 01");
}

// Focus, clearing and layout.

TEST_F(TerminalTest, FocusReturnsToTheTypingArea)
{
    Pty com1;
    start({{1, &com1}});
    m_Window.frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_Window.frame));
    EXPECT_TRUE(waitFor([&] { return m_Window.typing->hasFocus(); }));

    m_Window.receive->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(waitFor([&] { return m_Window.typing->hasFocus(); }));
    QTest::mouseClick(m_Window.receive->viewport(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return m_Window.typing->hasFocus(); }));
}

TEST_F(TerminalTest, ClearBuffersEmptiesBothAreasAndLaterTextStillArrives)
{
    Pty com1;
    start({{1, &com1}});
    com1.send("before");
    ASSERT_TRUE(waitFor([&] { return m_Window.receive->toPlainText() == "before"; }));
    QTest::keyClicks(m_Window.typing, "typed");
    ASSERT_EQ(com1.receive(5), "typed");

    pick(m_Window.clear);
    EXPECT_EQ(m_Window.receive->toPlainText(), "");
    EXPECT_EQ(m_Window.typing->toPlainText(), "");
    pick(m_Window.clear);
    EXPECT_EQ(m_Window.receive->toPlainText(), "");

    com1.send("after");
    EXPECT_TRUE(waitFor([&] { return m_Window.receive->toPlainText() == "after"; }));
    // Clearing sends nothing.
    EXPECT_EQ(com1.drain(), "");
}

// Text after a clear starts a line of its own: the long line before it does
// not count towards the line bound any more.
TEST_F(TerminalTest, TextAfterClearBuffersStartsAFreshLine)
{
    Pty com1;
    start({{1, &com1}});
    com1.send(std::string(1000, 'a'));
    ASSERT_TRUE(waitFor([&] { return m_Window.receive->toPlainText().size() == 1000; }));
    pick(m_Window.clear);
    com1.send(std::string(100, 'b'));
    EXPECT_TRUE(waitFor([&] { return m_Window.receive->toPlainText() == QString(100, u'b'); }))
        << m_Window.receive->toPlainText().toStdString();
}

// The bounds a user sees: the areas split what lies inside the decorations
// and below the menu bar. Widget positions are relative to that inside.
void expectHalves(const Window& window)
{
    const QSize inner = window.frame->size();
    const int menu = window.frame->menuBar()->height();
    const int half = (inner.height() - menu) / 2;
    EXPECT_EQ(window.typing->geometry(), QRect(0, menu, inner.width(), half));
    EXPECT_EQ(window.receive->geometry(), QRect(0, menu + half, inner.width(), half));
    EXPECT_TRUE(window.typing->hasFocus());
}

TEST_F(TerminalTest, AreasSplitTheWindowInHalvesAfterEveryResize)
{
    Pty com1;
    start({{1, &com1}});
    m_Window.frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_Window.frame));
    EXPECT_EQ(m_Window.frame->frameGeometry(), QRect(100, 100, 400, 600));
    EXPECT_GT(m_Window.frame->menuBar()->height(), 0);
    expectHalves(m_Window);

    for (const QSize size : {QSize(500, 701), QSize(300, 250)}) {
        m_Window.typing->clearFocus();
        m_Window.frame->resize(size);
        ASSERT_TRUE(waitFor([&] { return m_Window.typing->width() == size.width(); }));
        EXPECT_EQ(m_Window.frame->size(), size);
        expectHalves(m_Window);
    }
}

// The icon is built into the program: nothing to find at run time.
TEST_F(TerminalTest, TheWindowCarriesItsIconAndItsDesktopEntrysName)
{
    Pty com1;
    start({{1, &com1}});
    const QList<QSize> sizes = m_Window.frame->windowIcon().availableSizes();
    for (const int size : {48, 64, 128, 256}) {
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size << " pixels";
    }
    EXPECT_EQ(QGuiApplication::desktopFileName(), "org.vellmar.Vellmar");
}

// Port switching.

TEST_F(TerminalTest, SwitchingToAPortThatOpensMovesEverythingThere)
{
    Pty com2;
    Pty com4;
    m_Folder.write("Vellmar.pref", bytes({0, 0, 0, 2}));
    start({{2, &com2}, {4, &com4}});
    ASSERT_FALSE(flockIsFree(com2.slavePath()));

    StdoutCapture capture;
    pick(m_Window.ports[3]);
    EXPECT_EQ(capture.lines(), Lines{});
    EXPECT_EQ(m_Window.checkedPorts(), std::vector<int>{4});
    EXPECT_TRUE(flockIsFree(com2.slavePath()));

    QTest::keyClick(m_Window.typing, Qt::Key_Z);
    EXPECT_EQ(com4.receive(1), "z");
    com4.send("from four");
    EXPECT_TRUE(waitFor([&] { return m_Window.receive->toPlainText() == "from four"; }));
}

TEST_F(TerminalTest, PickingTheCheckedPortReopensItAndKeepsTheMark)
{
    Pty com2;
    start({{2, &com2}});
    pick(m_Window.ports[1]); // the toolkit has just unchecked it
    EXPECT_EQ(m_Window.checkedPorts(), std::vector<int>{2});
    QTest::keyClick(m_Window.typing, Qt::Key_Q);
    EXPECT_EQ(com2.receive(1), "q");
}

TEST_F(TerminalTest, SwitchingToAPortThatFailsFallsBack)
{
    Pty com2;
    start({{2, &com2}});

    StdoutCapture capture;
    pick(m_Window.ports[4]);
    EXPECT_EQ(capture.lines(), kFail + Lines{kRevertingLine});
    EXPECT_EQ(m_Window.checkedPorts(), std::vector<int>{2});

    QTest::keyClick(m_Window.typing, Qt::Key_W);
    EXPECT_EQ(com2.receive(1), "w");
    com2.send("still here");
    EXPECT_TRUE(waitFor([&] { return m_Window.receive->toPlainText() == "still here"; }));
}

TEST_F(TerminalTest, SwitchingWhenNeitherPortOpensEndsWithoutSaving)
{
    Pty com2;
    m_Folder.write("Vellmar.pref", bytes({0, 0, 0, 2}));
    mapPorts({{2, &com2}});
    // The terminal can no longer do its job: a failure.
    runToEnd(
        [](const Window& window) {
            unmapPort(2);
            pick(window.ports[4]);
        },
        1);
    EXPECT_EQ(childLines(), kFail + Lines{kRevertingLine} + kFail + Lines{kNotRestoredLine});
    EXPECT_EQ(hex(m_Folder.read("Vellmar.pref").value_or("")), "00 00 00 02");
}

// Com 2 is on a server that never answers, so a switch to it waits for the
// open's whole bound (3 s). Meanwhile the window goes on with its port
// items off, and an ending then ends the process at once, in order, without
// waiting for the server: nothing of the failed open and its fall-back.
// Closing the window saves the port picked; the event loop ended by anything
// else than the terminal's own endings saves nothing.
struct SwitchEndingCase {
    const char* name;
    // Runs in the window while the switch waits.
    void (*end)(const Window& window);
    std::string saved; // the preferences file afterwards, empty for none
};

void PrintTo(const SwitchEndingCase& row, std::ostream* out) { *out << row.name; }

class SwitchEndingTest : public TerminalTest, public ::testing::WithParamInterface<SwitchEndingCase> {};

TEST_P(SwitchEndingTest, DuringASwitchToAServerThatNeverAnswersEndsAtOnce)
{
    Pty com1;
    // The parent's server is the one the child's terminal reaches.
    SilentServer server;
    mapPorts({{1, &com1}});
    const ScopedEnv com2("DASHKIN_COM2", sharedWithChild("VELLMAR_TEST_COM2", server.mapping()));
    runToEnd([end = GetParam().end](const Window& window) {
        auto* during = new QTimer(window.frame);
        QObject::connect(during, &QTimer::timeout, during, [window, during, end] {
            if (!window.ports[0]->isEnabled()) {
                during->stop();
                end(window);
            }
        });
        during->start(10);
        pick(window.ports[1]);
        // The switch ended first.
        std::_Exit(6);
    });
    EXPECT_EQ(hex(m_Folder.read("Vellmar.pref").value_or("")), GetParam().saved);
    EXPECT_EQ(childLines(), (Lines{kSearchingLine, openingLine(1)}));
    const auto came = server.waitForClient();
    const auto gone = server.waitForClientGone();
    ASSERT_TRUE(came && gone);
    // Generous, and still well short of the open's own bound.
    EXPECT_LT(*gone - *came, 2s);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, SwitchEndingTest,
    ::testing::Values(SwitchEndingCase{"ClosingTheWindow",
                                       [](const Window& window) {
                                           QTest::keyClick(window.typing, Qt::Key_K);
                                           if (window.typing->toPlainText() != "k") {
                                               std::_Exit(5);
                                           }
                                           window.frame->close();
                                       },
                                       "00 00 00 02"},
                      SwitchEndingCase{"TheEventLoopEndedElsewhere", [](const Window&) { QCoreApplication::exit(0); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The four operations a subclass may override: the toolkit's notifications
// and the port menu reach the subclass's own.
class RecordingTerminal : public Vellmar {
public:
    std::vector<std::string> calls;
    bool refuseNextPort = false;

    void actionPerformed(QAction* source) override
    {
        calls.push_back("actionPerformed");
        Vellmar::actionPerformed(source);
    }
    void itemStateChanged(QAction* source) override
    {
        calls.push_back("itemStateChanged");
        Vellmar::itemStateChanged(source);
    }

private:
    // The terminal's own versions are its own: these only record, and
    // refuse a port when asked to.
    void initSerialPort() override
    {
        calls.push_back("initSerialPort");
        if (std::exchange(refuseNextPort, false)) {
            throw dashkin::io::IOException("refused");
        }
    }
    void updateWindowComponents() override { calls.push_back("updateWindowComponents"); }
};

TEST_F(TerminalTest, ASubclassOverridesTheFourOperations)
{
    Pty com1;
    mapPorts({{1, &com1}});
    StdoutCapture capture;
    RecordingTerminal terminal;
    const Window window = findWindow();
    ASSERT_NE(window.frame, nullptr);
    // Construction runs the terminal's own operations.
    EXPECT_EQ(terminal.calls, Lines{});

    terminal.refuseNextPort = true;
    pick(window.ports[2]);
    EXPECT_EQ(terminal.calls, (Lines{"itemStateChanged", "initSerialPort", "initSerialPort"}));
    EXPECT_EQ(window.checkedPorts(), std::vector<int>{1});

    terminal.calls.clear();
    pick(window.clear);
    EXPECT_EQ(terminal.calls, Lines{"actionPerformed"});

    terminal.calls.clear();
    window.frame->resize(window.frame->size() + QSize(20, 20));
    EXPECT_TRUE(waitFor([&] { return !terminal.calls.empty(); }));
    EXPECT_EQ(terminal.calls.front(), "updateWindowComponents");
    const Lines lines = capture.lines();
    EXPECT_EQ(lines.back(), kRevertingLine);
}

// Closing.

struct CloseCase {
    const char* name;
    std::vector<int> available;
    int pickBeforeClosing; // 0: none
    std::string saved;
};

// Rows are named after their case, not dumped as bytes.
void PrintTo(const CloseCase& row, std::ostream* out) { *out << row.name; }

class CloseTest : public TerminalTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, SavesTheCurrentPortAndEnds)
{
    std::array<Pty, 5> ptys;
    std::map<int, const Pty*> ports;
    for (const int number : GetParam().available) {
        ports[number] = &ptys[static_cast<std::size_t>(number - 1)];
    }
    mapPorts(ports);
    m_Folder.write("Vellmar.pref", bytes({0, 0, 0, 9, 9, 9, 9}));
    const int pickFirst = GetParam().pickBeforeClosing;
    runToEnd([pickFirst](const Window& window) {
        if (pickFirst != 0) {
            pick(window.ports[static_cast<std::size_t>(pickFirst - 1)]);
        }
        window.frame->close();
    });
    EXPECT_EQ(hex(m_Folder.read("Vellmar.pref").value_or("missing")), hex(GetParam().saved));
    EXPECT_EQ(childLines().back(), openingLine(GetParam().available.front()));
    // Nothing but the file itself is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_Folder.path()), {}), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, CloseTest,
    ::testing::Values(CloseCase{"OnPort5", {5}, 0, bytes({0, 0, 0, 5})},
                      CloseCase{"AfterSwitchingFrom2To4", {2, 4}, 4, bytes({0, 0, 0, 4})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalTest, ClosingWhereNoFileCanBeWrittenEndsSilently)
{
    Pty com1;
    mapPorts({{1, &com1}});
    // Root may write anywhere, but not into a folder that no longer exists.
    const std::filesystem::path gone = m_Folder.path() / "gone";
    std::filesystem::create_directory(gone);
    runToEnd([](const Window& window) { window.frame->close(); }, 0,
             [] {
                 std::filesystem::current_path("gone");
                 std::filesystem::remove(std::filesystem::current_path());
                 return nullptr;
             });
    // Start-up's own lines, and nothing from closing.
    EXPECT_EQ(childLines(), (Lines{kSearchingLine, openingLine(1)}));
    EXPECT_FALSE(std::filesystem::exists(gone));
}

} // namespace
