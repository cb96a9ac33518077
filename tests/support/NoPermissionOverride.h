// SPDX-License-Identifier: MIT
// File permissions that hold for root too, while the object lives.
#pragma once

#include <memory>

namespace vellmar::test {

// Root reads and writes any file whatever its mode. Capabilities belong to
// a thread, so this thread alone gives up the ones that override file
// permissions while the object lives, and takes them back afterwards.
class NoPermissionOverride {
public:
    NoPermissionOverride();
    ~NoPermissionOverride();
    NoPermissionOverride(const NoPermissionOverride&) = delete;
    NoPermissionOverride& operator=(const NoPermissionOverride&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> m_Saved;
};

} // namespace vellmar::test
