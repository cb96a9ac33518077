// SPDX-License-Identifier: MIT
// Display probe for the benchmarks, loaded into the unchanged vellmar program
// through LD_PRELOAD. It plays an assistive technology: it answers yes when
// the program asks whether one is active, and takes the accessibility
// updates that the program then sends (its calls reach the toolkit's
// functions through the dynamic linker, which binds them here first). Each
// text change of the receive area is appended to the file named by
// VELLMAR_PROBE_LOG, stamped when the receive area has taken the text:
//
//   <CLOCK_MONOTONIC ns> <I|R> <bytes>\n<text as UTF-8>
//
// I is text inserted at the end, R text removed from the start (the oldest
// lines cut). The typing area's updates are not written.
//
// With VELLMAR_PROBE_STALLS set, it also times the event thread: a 5 ms
// timer started there at the first update, and each gap between two of its
// ticks longer than 20 ms is written as S, stamped at the tick that ended
// it, its text the gap in nanoseconds. Only then, as the timer's wake-ups
// would spoil an idle figure.
#include <QAccessible>
#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

int logFd()
{
    static const int fd = [] {
        const char* path = std::getenv("VELLMAR_PROBE_LOG");
        return path ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }();
    return fd;
}

void writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void record(std::int64_t stamp, char kind, const QString& text)
{
    const int fd = logFd();
    if (fd < 0) {
        return;
    }
    const QByteArray piece = text.toUtf8();
    char header[64];
    const int length = std::snprintf(header, sizeof header, "%lld %c %lld\n", static_cast<long long>(stamp), kind,
                                     static_cast<long long>(piece.size()));
    std::string out(header, static_cast<std::size_t>(length));
    out.append(piece.constData(), static_cast<std::size_t>(piece.size()));
    writeAll(fd, out.data(), out.size());
}

// Started on the thread of the first update, which is the event thread.
void startStallTimer()
{
    static const bool started = [] {
        if (std::getenv("VELLMAR_PROBE_STALLS") == nullptr) {
            return false;
        }
        auto* timer = new QTimer;
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [last = nowNs()]() mutable {
            const std::int64_t now = nowNs();
            if (now - last > 20000000) {
                record(now, 'S', QString::number(now - last));
            }
            last = now;
        });
        timer->start();
        return true;
    }();
    (void)started;
}

bool fromReceiveArea(const QAccessibleEvent* event)
{
    const QObject* object = event->object();
    return object != nullptr && std::strcmp(object->metaObject()->className(), "vellmar::ReceiveView") == 0;
}

} // namespace

bool QAccessible::isActive() { return true; }

void QAccessible::updateAccessibility(QAccessibleEvent* event)
{
    const std::int64_t stamp = nowNs();
    startStallTimer();
    if (event->type() == QAccessible::TextInserted && fromReceiveArea(event)) {
        record(stamp, 'I', static_cast<QAccessibleTextInsertEvent*>(event)->textInserted());
    } else if (event->type() == QAccessible::TextRemoved && fromReceiveArea(event)) {
        record(stamp, 'R', static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved());
    }
}
