// SPDX-License-Identifier: MIT
#include "WindowSystem.h"

#include "Console.h"
#include "ProcessEnd.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdlib>
#include <string_view>

namespace vellmar {

namespace {

bool isSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

void quietMessage(QtMsgType type, const QMessageLogContext&, const QString&)
{
    if (type == QtFatalMsg) {
        dashkin::printLine(kNoWindowLine);
        // The toolkit is half set up and would abort on return, so the
        // process ends here, but in order: no port operation begins any
        // more (the receive loop stops at its next read), the ports are
        // closed and their settings put back, their locks let go.
        dashkin::endProcess(1);
    }
}

} // namespace

bool windowSystemReachable()
{
#if defined(_WIN32) || defined(__APPLE__)
    return true;
#else
    // Only the desktop platforms need a display server; offscreen, vnc,
    // eglfs and friends do not.
    const QString platforms = QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM"));
    if (!platforms.isEmpty()) {
        for (const QString& platform : platforms.split(u';', Qt::SkipEmptyParts)) {
            const QString name = platform.section(u':', 0, 0);
            if (name != u"xcb" && !name.startsWith(u"wayland")) {
                return true;
            }
        }
    }
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
#endif
}

void installQuietMessageHandler() { qInstallMessageHandler(quietMessage); }

} // namespace vellmar
