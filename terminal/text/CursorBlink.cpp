// SPDX-License-Identifier: MIT
#include "CursorBlink.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

namespace vellmar {

// Filters the area's events beside a single-shot timer: when it fires, the application-wide flash
// time becomes 0, and the next key, input method event or focus restores the saved one and
// restarts the timer. The saved value is read here, before stop can overwrite it.
CursorBlink::CursorBlink(QObject* area) : QObject(area), m_FlashTime(QGuiApplication::styleHints()->cursorFlashTime())
{
    m_Timeout.setSingleShot(true);
    m_Timeout.setInterval(kBlinkTimeout);
    connect(&m_Timeout, &QTimer::timeout, this, &CursorBlink::stop);
    area->installEventFilter(this);
    m_Timeout.start();
}

// The flash time outlives this object, so a stopped blink is undone here.
CursorBlink::~CursorBlink() { resume(); }

bool CursorBlink::eventFilter(QObject*, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::InputMethod || type == QEvent::FocusIn) {
        resume();
        m_Timeout.start();
    }
    // False lets the event go on to the area.
    return false;
}

void CursorBlink::stop()
{
    // A flash time of 0 is "steady": text areas stop their blink timers.
    m_Stopped = true;
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}

void CursorBlink::resume()
{
    if (m_Stopped) {
        m_Stopped = false;
        QGuiApplication::styleHints()->setCursorFlashTime(m_FlashTime);
    }
}

} // namespace vellmar
