// SPDX-License-Identifier: MIT
// A fresh folder made the current working folder for the object's life,
// where the terminal keeps its preferences file.
#pragma once

#include "TempFolder.h"

#include <filesystem>

namespace vellmar::test {

class ScratchFolder : public TempFolder {
public:
    ScratchFolder();
    // Back to the folder the test was in, before the folder goes.
    ~ScratchFolder();

private:
    std::filesystem::path m_Previous;
};

} // namespace vellmar::test
