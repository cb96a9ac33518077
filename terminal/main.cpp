// SPDX-License-Identifier: MIT
#include "Console.h"
#include "NativeLibrary.h"
#include "ProcessEnd.h"
#include "Vellmar.h"
#include "WindowSystem.h"

#include <string>

int main(int argc, char** argv)
{
    // Before anything else, so that no toolkit message reaches the console.
    vellmar::installQuietMessageHandler();
    dashkin::ignoreBrokenPipe();
    try {
        return Vellmar::main(argc, argv);
    } catch (const dashkin::LibraryLoadError& error) {
        dashkin::printLine(std::string("vellmar: ") + error.what());
        return 1;
    }
}
