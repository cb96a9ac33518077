// SPDX-License-Identifier: MIT
#include "WindowLayout.h"

namespace vellmar {

AreaBounds splitInHalves(std::int32_t outerWidth, std::int32_t outerHeight, const Insets& insets)
{
    const std::int32_t width = outerWidth - (insets.right + insets.left);
    const std::int32_t height = outerHeight - (insets.bottom + insets.top);
    const std::int32_t half = height / 2;
    return {
        .typing = {insets.left, insets.top, width, half},
        .receive = {insets.left, insets.top + half, width, half},
    };
}

} // namespace vellmar
