// SPDX-License-Identifier: MIT
#include "Vellmar.h"

#include "Console.h"
#include "Preferences.h"
#include "ProcessEnd.h"
#include "WindowLayout.h"
#include "WindowSystem.h"
#include "text/CopyKeys.h"
#include "text/CursorBlink.h"
#include "text/ReceiveView.h"
#include "text/TextViewAccessible.h"
#include "text/TypedBytes.h"
#include "text/TypingArea.h"

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QEvent>
#include <QEventLoop>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QIcon>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include <algorithm>
#include <string>

using dashkin::io::IOException;

const std::string Vellmar::m_PrefsFileName = "Vellmar.pref";

namespace {

// The frame's outer bounds, in the toolkit's pixels, wherever they fit.
constexpr vellmar::Bounds kFrame{.x = 100, .y = 100, .width = 400, .height = 600};

// What the toolkit is given as the command line, kept for the
// application's whole life: the program's name alone.
int s_Argc = 1;
char s_DefaultName[] = "vellmar";
char* s_Argv[] = {s_DefaultName, nullptr};

// The frame is sized before the window manager has decorated it. Once the
// decorations are known, the inner size is corrected once so that the outer
// size, decorations included, is the intended one.
class OuterSizeFit : public QObject {
public:
    OuterSizeFit(QMainWindow* frame, QSize outer) : QObject(frame), m_Frame(frame), m_Outer(outer) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) {
            const QSize outer = m_Frame->frameGeometry().size();
            const QSize inner = m_Frame->geometry().size();
            if (outer != inner) {
                m_Frame->removeEventFilter(this);
                m_Frame->resize(m_Outer - (outer - inner));
                deleteLater();
            }
        }
        return false;
    }

private:
    QMainWindow* m_Frame;
    QSize m_Outer;
};

// Where the frame goes: on the screen that shows its intended corner, off
// the panels and whole, however large the toolkit's pixels are there
// (scaled twice, a screen 1000 pixels high is 500 of them).
vellmar::Bounds framePlace()
{
    const QScreen* screen = QGuiApplication::screenAt(QPoint(kFrame.x, kFrame.y));
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return kFrame;
    }
    const QRect free = screen->availableGeometry();
    return vellmar::fitOnScreen(kFrame, {free.x(), free.y(), free.width(), free.height()});
}

// The icon in every size the build rendered from the desktop's SVG.
QIcon windowIcon()
{
    QIcon icon;
    QDirIterator sizes(QStringLiteral(":/icons"), {QStringLiteral("vellmar.png")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (sizes.hasNext()) {
        icon.addFile(sizes.next());
    }
    return icon;
}

void place(QWidget* area, const vellmar::Bounds& bounds, QPoint innerOrigin)
{
    // Frames smaller than their decorations give negative sizes here.
    area->resize(std::max(0, bounds.width), std::max(0, bounds.height));
    area->move(bounds.x - innerOrigin.x(), bounds.y - innerOrigin.y());
}

} // namespace

// The listeners observe their component and consume no event but the
// receive area's keys, so the toolkit's own handling (inserting the typed
// character, moving the focus, closing, resizing) goes on as usual.
class Vellmar::KeyListener : public QObject {
public:
    explicit KeyListener(Vellmar& owner) : m_Owner(owner) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // The receive area's own keys act there and send nothing; taken
            // here, where the focus always is, and kept from the typing
            // area, which would copy its own selection on Ctrl+Insert.
            if (vellmar::isOneOf(*key, vellmar::copyKeys())) {
                m_Owner.m_TextInput->copy();
                return true;
            }
            if (vellmar::isOneOf(*key, vellmar::selectAllKeys())) {
                m_Owner.m_TextInput->selectAll();
                return true;
            }
            // The paste keys send what they paste (the typing area reports
            // it), not their own control character.
            if (!key->matches(QKeySequence::Paste)) {
                keyTypedText(key->text());
            }
        } else if (event->type() == QEvent::InputMethod) {
            // Characters composed by an input method arrive here, not as keys.
            keyTypedText(static_cast<QInputMethodEvent*>(event)->commitString());
        }
        return false;
    }

    void keyTyped(char32_t character)
    {
        std::string tempBytes;
        vellmar::appendTypedCharacter(character, tempBytes);
        m_Owner.send(tempBytes);
    }

private:
    void keyTypedText(const QString& text)
    {
        for (const char32_t character : vellmar::charactersOf(text)) {
            keyTyped(character);
        }
    }

    Vellmar& m_Owner;
};

class Vellmar::FocusListener : public QObject {
public:
    explicit FocusListener(Vellmar& owner) : m_Owner(owner) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn) {
            focusGained();
        }
        return false;
    }

    void focusGained() { m_Owner.m_TextOutput->setFocus(); }

private:
    Vellmar& m_Owner;
};

class Vellmar::WindowListener : public QObject {
public:
    explicit WindowListener(Vellmar& owner) : m_Owner(owner) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            windowClosing();
        }
        return false;
    }

    void windowClosing()
    {
        if (m_Owner.m_Ending) {
            return;
        }
        try {
            vellmar::writePreferredPort(m_PrefsFileName, m_Owner.m_PortIndex);
        } catch (const IOException&) {
            // Not saved; the next start-up searches for a port.
        }
        m_Owner.endProcess(0);
    }

private:
    Vellmar& m_Owner;
};

class Vellmar::ComponentListener : public QObject {
public:
    explicit ComponentListener(Vellmar& owner) : m_Owner(owner) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            componentResized();
        }
        return false;
    }

    void componentResized() { m_Owner.updateWindowComponents(); }

private:
    Vellmar& m_Owner;
};

int Vellmar::main(int argc, char** argv)
{
    if (argc > 0 && argv[0] != nullptr) {
        s_Argv[0] = argv[0];
    }
    // From the very start, so that a signal ends the process in order at
    // any time: in the middle of an open at start-up or of a port switch,
    // which may wait seconds on the network, too.
    dashkin::endProcessOnSignals();
    try {
        Vellmar terminal;
        // The terminal's destructor stops the receive loop and closes the
        // port before the status is returned.
        return QApplication::exec();
    } catch (const ProcessEnd& end) {
        return end.status;
    }
}

Vellmar::Vellmar()
    : m_Session([this](const QString& text) {
          if (!m_Ending && m_TextInput != nullptr) {
              m_TextInput->append(text);
          }
      })
{
    choosePort();
    createWindow();
    buildMenus();
    createTextAreas();
    attachListeners();
    m_Session.start();
}

Vellmar::~Vellmar()
{
    // The window goes first, at once; stopping the session may wait for a
    // write that the line does not take, within its bound.
    delete m_Frame;
    m_Frame = nullptr;
    m_TextInput = nullptr;
    m_TextOutput = nullptr;
    if (QGuiApplication::instance() != nullptr) {
        QGuiApplication::sync();
    }
    m_Session.stop();
}

void Vellmar::choosePort()
{
    try {
        m_PortIndex = vellmar::readPreferredPort(m_PrefsFileName);
        if (m_PortIndex < 1 || m_PortIndex > static_cast<std::int32_t>(m_PortMenuItem.size())) {
            throw IOException(m_PrefsFileName + " is corrupt");
        }
        initSerialPort();
        return;
    } catch (const IOException&) {
        // Whatever went wrong, the search below takes over.
    }

    dashkin::printLine("preferences file 'Vellmar.pref' not found / didn't open or there was a "
                       "problem opening serial port.  Searching for serial port");
    for (std::size_t k = 0; k < m_PortMenuItem.size(); ++k) {
        m_PortIndex = static_cast<std::int32_t>(k + 1);
        try {
            initSerialPort();
            dashkin::printLine("Opening serial port Comm" + std::to_string(m_PortIndex));
            return;
        } catch (const IOException&) {
            if (k + 1 == m_PortMenuItem.size()) {
                dashkin::printLine("Couldn't open any serial ports");
                // The terminal cannot do its job: a failure.
                throw ProcessEnd{1};
            }
        }
    }
}

void Vellmar::initSerialPort()
{
    if (!openPort(m_PortIndex)) {
        throw IOException("Serial port not opened");
    }
}

bool Vellmar::openPort(std::int32_t number)
{
    // Start-up: there is no window to keep going yet.
    if (m_Frame == nullptr) {
        return m_Session.open(number);
    }
    // The old port's close and the new one's open, which may take seconds
    // on the network, run on the session's own thread; meanwhile the window
    // goes on, its port items off. The session's word that the switch has
    // ended comes through this loop, so it cannot be missed.
    QEventLoop switching;
    m_SwitchWait = &switching;
    m_Session.beginOpen(number, [this] {
        if (m_SwitchWait != nullptr) {
            m_SwitchWait->quit();
        }
    });
    const int status = switching.exec();
    m_SwitchWait = nullptr;
    if (m_Session.switching()) {
        // The event loop was told to end (the terminal's own endings never
        // get here): the process ends now, every port closed in order, and
        // leaves the switch behind rather than wait for a server.
        m_Ending = true;
        dashkin::endProcess(status);
    }
    return m_Session.opened();
}

void Vellmar::createWindow()
{
    // The toolkit is first touched here, once a port is open: without one
    // the program never needs a display.
    if (QApplication::instance() == nullptr) {
        if (!vellmar::windowSystemReachable()) {
            dashkin::printLine(vellmar::kNoWindowLine);
            throw ProcessEnd{1};
        }
        m_Application = std::make_unique<QApplication>(s_Argc, s_Argv);
    }

    // So that a dock matches the window to its launcher.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vellmar.Vellmar"));

    m_Frame = new QMainWindow;
    m_Frame->setWindowTitle(QStringLiteral("Vellmar"));
    m_Frame->setWindowIcon(windowIcon());
    const vellmar::Bounds frame = framePlace();
    m_Frame->installEventFilter(new OuterSizeFit(m_Frame, QSize(frame.width, frame.height)));
    m_Frame->resize(frame.width, frame.height);
    m_Frame->move(frame.x, frame.y);
    m_Frame->show();
}

void Vellmar::buildMenus()
{
    auto* menuBar = new QMenuBar;
    QMenu* portMenu = menuBar->addMenu(QStringLiteral("Port"));
    for (std::size_t k = 0; k < m_PortMenuItem.size(); ++k) {
        QAction* item = portMenu->addAction(QStringLiteral("Com %1").arg(k + 1));
        item->setCheckable(true);
        m_PortMenuItem[k] = item;
        // triggered is the user's activation only; setChecked() raises none.
        QObject::connect(item, &QAction::triggered, item, [this, item] { itemStateChanged(item); });
    }
    m_PortMenuItem[static_cast<std::size_t>(m_PortIndex - 1)]->setChecked(true);

    QMenu* clearMenu = menuBar->addMenu(QStringLiteral("Clear"));
    m_ClearMenuItem = clearMenu->addAction(QStringLiteral("Clear Buffers"));
    QObject::connect(m_ClearMenuItem, &QAction::triggered, m_ClearMenuItem,
                     [this] { actionPerformed(m_ClearMenuItem); });
    m_Frame->setMenuBar(menuBar);
    // The frame is already on screen, so its new child must be shown too.
    menuBar->show();
}

void Vellmar::createTextAreas()
{
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    vellmar::installTextViewAccessibility();
    m_TextInput = new vellmar::ReceiveView(m_Frame);
    m_TextInput->setAccessibleName(QStringLiteral("Receive area"));
    m_TextInput->setFont(fixed);
    m_TextInput->show();

    m_TextOutput = new vellmar::TypingArea(m_Frame);
    m_TextOutput->setAccessibleName(QStringLiteral("Typing area"));
    m_TextOutput->onInserted([this](const QString& text) { textInserted(text); });
    m_TextOutput->setFont(fixed);
    new vellmar::CursorBlink(m_TextOutput);
    m_TextOutput->show();

    updateWindowComponents();
}

void Vellmar::attachListeners()
{
    m_KeyListener = std::make_unique<KeyListener>(*this);
    m_TextOutput->installEventFilter(m_KeyListener.get());
    m_FocusListener = std::make_unique<FocusListener>(*this);
    m_TextInput->installEventFilter(m_FocusListener.get());
    m_WindowListener = std::make_unique<WindowListener>(*this);
    m_Frame->installEventFilter(m_WindowListener.get());
    m_ComponentListener = std::make_unique<ComponentListener>(*this);
    m_Frame->installEventFilter(m_ComponentListener.get());
}

void Vellmar::updateWindowComponents()
{
    if (m_Frame == nullptr || m_TextInput == nullptr || m_TextOutput == nullptr) {
        return;
    }
    // Places the menu bar now rather than on the next pass of the event loop.
    m_Frame->layout()->activate();
    const QRect outer = m_Frame->frameGeometry();
    const QRect inner = m_Frame->geometry();
    const auto* menuBar = qobject_cast<const QMenuBar*>(m_Frame->menuWidget());
    const int menuHeight = menuBar != nullptr && !menuBar->isNativeMenuBar() ? menuBar->height() : 0;

    const vellmar::Insets frameInsets{
        .top = inner.top() - outer.top() + menuHeight,
        .left = inner.left() - outer.left(),
        .bottom = outer.bottom() - inner.bottom(),
        .right = outer.right() - inner.right(),
    };
    const vellmar::AreaBounds areas = vellmar::splitInHalves(outer.width(), outer.height(), frameInsets);
    // Children are placed relative to the inner area, the bounds relative to
    // the outer corner.
    const QPoint innerOrigin = inner.topLeft() - outer.topLeft();
    place(m_TextInput, areas.receive, innerOrigin);
    place(m_TextOutput, areas.typing, innerOrigin);
    m_TextOutput->setFocus();
}

void Vellmar::actionPerformed(QAction* source)
{
    if (source != m_ClearMenuItem || m_TextInput == nullptr || m_TextOutput == nullptr) {
        return;
    }
    m_TextInput->clear();
    m_TextOutput->clear();
}

void Vellmar::itemStateChanged(QAction* source)
{
    if (m_Ending || m_SwitchWait != nullptr) {
        return;
    }
    // No second switch begins while this one waits for its ports.
    for (QAction* item : m_PortMenuItem) {
        item->setEnabled(false);
    }
    const std::int32_t prevSerialPort = m_PortIndex;
    for (std::size_t i = 0; i < m_PortMenuItem.size(); ++i) {
        if (source != m_PortMenuItem[i]) {
            continue;
        }
        m_PortIndex = static_cast<std::int32_t>(i + 1);
        try {
            initSerialPort();
        } catch (const IOException&) {
            // The event loop ended meanwhile, and so does the process.
            if (m_Ending) {
                return;
            }
            dashkin::printLine("Requsted serial port couldn't be opened -- reverting");
            m_PortIndex = prevSerialPort;
            try {
                initSerialPort();
            } catch (const IOException&) {
                if (m_Ending) {
                    return;
                }
                dashkin::printLine("Couldn't restore previous serial port.  You're hosed");
                endProcess(1);
                return;
            }
        }
    }
    for (std::size_t i = 0; i < m_PortMenuItem.size(); ++i) {
        m_PortMenuItem[i]->setChecked(static_cast<std::int32_t>(i + 1) == m_PortIndex);
        m_PortMenuItem[i]->setEnabled(true);
    }
}

void Vellmar::textInserted(const QString& text)
{
    // One queued run for the whole text: a long paste goes out in order from
    // the session's sending side while the window carries on.
    std::string bytes;
    vellmar::appendInsertedText(text, bytes);
    send(bytes);
}

void Vellmar::send(const std::string& bytes)
{
    // Through the session, which writes each byte to the port current when
    // it was typed without holding up the window.
    if (!m_Ending && !bytes.empty()) {
        m_Session.send(bytes);
    }
}

void Vellmar::endProcess(int status)
{
    m_Ending = true;
    if (m_Session.switching()) {
        // Its open or close may wait seconds for a server: the process ends
        // now, every port closed in order, and leaves the switch behind.
        dashkin::endProcess(status);
    }
    QCoreApplication::exit(status);
}
