// SPDX-License-Identifier: MIT
// Display probe for the benchmarks, loaded into the unchanged vellmar
// program through LD_PRELOAD. It wraps the toolkit's QTextCursor::insertText
// (the call through which received text lands in the receive area) and, once
// the real call has returned, appends one record to the file named by
// VELLMAR_PROBE_LOG:
//
//   <CLOCK_MONOTONIC ns> <document address> <insert duration ns> <bytes>\n<piece as UTF-8>
//
// The document address lets the bench tell the receive area from the typing
// area, whose typed characters go through the same call.
#include <QString>
#include <QTextCursor>
#include <QTextDocument>

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using InsertText = void (*)(QTextCursor*, const QString&);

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

} // namespace

// Same mangled name as the toolkit's member function, so the dynamic linker
// binds the program's calls here first.
extern "C" void vellmarProbeInsertText(QTextCursor* cursor, const QString& text)
    __asm__("_ZN11QTextCursor10insertTextERK7QString");

extern "C" void vellmarProbeInsertText(QTextCursor* cursor, const QString& text)
{
    static const auto real = reinterpret_cast<InsertText>(dlsym(RTLD_NEXT, "_ZN11QTextCursor10insertTextERK7QString"));
    const std::int64_t started = nowNs();
    real(cursor, text);
    const std::int64_t done = nowNs();
    const int fd = logFd();
    if (fd < 0) {
        return;
    }
    const QByteArray piece = text.toUtf8();
    char header[96];
    const int length = std::snprintf(header, sizeof header, "%lld %p %lld %lld\n", static_cast<long long>(done),
                                     static_cast<const void*>(cursor->document()),
                                     static_cast<long long>(done - started), static_cast<long long>(piece.size()));
    std::string record(header, static_cast<std::size_t>(length));
    record.append(piece.constData(), static_cast<std::size_t>(piece.size()));
    writeAll(fd, record.data(), record.size());
}
