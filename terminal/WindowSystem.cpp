// SPDX-License-Identifier: MIT
#include "WindowSystem.h"

#include "Console.h"
#include "ProcessEnd.h"

#include <QString>
#include <QtGlobal>

namespace vellmar {

namespace {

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

void installQuietMessageHandler() { qInstallMessageHandler(quietMessage); }

} // namespace vellmar
