// SPDX-License-Identifier: MIT
// The typing area's cursor stops blinking after kBlinkTimeout without a key
// and starts again with the next one (or when the area gets the focus
// again), so that a window left alone costs no more focused than not.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace vellmar {

inline constexpr std::chrono::milliseconds kBlinkTimeout{10000};

class CursorBlink : public QObject {
public:
    // Watches `area`'s keys; the blinking is the application's, so one
    // watcher serves.
    explicit CursorBlink(QObject* area);
    ~CursorBlink() override;

    bool blinking() const { return !m_Stopped; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stop();
    void resume();

    QTimer m_Timeout;
    // The flash time to go back to, as the desktop set it.
    int m_FlashTime = 0;
    bool m_Stopped = false;
};

} // namespace vellmar
