// SPDX-License-Identifier: MIT
#include "ScratchFolder.h"

#include <system_error>

namespace vellmar::test {

// Enters the fresh folder once the base class has made it; going back ignores errors, so the
// destructor cannot throw.
ScratchFolder::ScratchFolder() : m_Previous(std::filesystem::current_path())
{
    std::filesystem::current_path(path());
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    std::filesystem::current_path(m_Previous, ignored);
}

} // namespace vellmar::test
