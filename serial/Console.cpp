// SPDX-License-Identifier: MIT
#include "Console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace dashkin {

void printLine(std::string_view line)
{
    static std::mutex mutex;
    // The newline is joined on before locking, so one fwrite carries both and the lock covers only
    // the output.
    std::string text(line);
    text += '\n';
    const std::lock_guard lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace dashkin
