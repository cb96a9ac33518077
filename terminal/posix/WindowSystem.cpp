// SPDX-License-Identifier: MIT
#include "WindowSystem.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdlib>

namespace vellmar {

bool windowSystemReachable()
{
#if defined(__APPLE__)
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
    const auto isSet = [](const char* variable) {
        const char* value = std::getenv(variable);
        return value != nullptr && *value != '\0';
    };
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
#endif
}

} // namespace vellmar
