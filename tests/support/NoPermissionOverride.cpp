// SPDX-License-Identifier: MIT
#include "NoPermissionOverride.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>

namespace vellmar::test {

// Clears two capabilities of the calling thread and keeps the earlier sets for the destructor,
// which has to run on the same thread. If either system call fails, m_Saved stays empty and
// nothing is restored.
struct NoPermissionOverride::Saved {
    std::array<__user_cap_data_struct, 2> data{};
};

NoPermissionOverride::NoPermissionOverride()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    auto saved = std::make_unique<Saved>();
    if (::syscall(SYS_capget, &header, saved->data.data()) != 0) {
        return;
    }
    std::array<__user_cap_data_struct, 2> reduced = saved->data;
    // Only the effective set shrinks; the permitted set still holds both, which is what allows
    // taking them back.
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    if (::syscall(SYS_capset, &header, reduced.data()) == 0) {
        m_Saved = std::move(saved);
    }
}

NoPermissionOverride::~NoPermissionOverride()
{
    if (m_Saved) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &header, m_Saved->data.data());
    }
}

} // namespace vellmar::test
