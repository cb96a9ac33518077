// SPDX-License-Identifier: MIT
// The handle table behind the exported operations. Handles count up from 1
// and are not reused, so a stale handle can never reach another port. An
// entry is shared: a transfer that looked its port up keeps it alive even if
// another thread closes the handle meanwhile.
#pragma once

#include "Port.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

namespace dashkin::native {

class HandleTable {
public:
    // 0 when the table has run out of handles.
    std::int32_t add(std::shared_ptr<Port> port)
    {
        const std::lock_guard lock(m_Mutex);
        if (m_Next == std::numeric_limits<std::int32_t>::max()) {
            return 0;
        }
        const std::int32_t handle = m_Next++;
        m_Ports.emplace(handle, std::move(port));
        return handle;
    }

    std::shared_ptr<Port> find(std::int32_t handle) const
    {
        const std::lock_guard lock(m_Mutex);
        const auto found = m_Ports.find(handle);
        return found == m_Ports.end() ? nullptr : found->second;
    }

    std::shared_ptr<Port> remove(std::int32_t handle)
    {
        const std::lock_guard lock(m_Mutex);
        const auto found = m_Ports.find(handle);
        if (found == m_Ports.end()) {
            return nullptr;
        }
        auto port = std::move(found->second);
        m_Ports.erase(found);
        return port;
    }

private:
    mutable std::mutex m_Mutex;
    std::map<std::int32_t, std::shared_ptr<Port>> m_Ports;
    std::int32_t m_Next = 1;
};

} // namespace dashkin::native
