// SPDX-License-Identifier: MIT
#include "WindowLayout.h"

#include <algorithm>

namespace vellmar {

namespace {

// One axis: the length kept if it fits, then the start moved back inside.
void fitAxis(std::int32_t& start, std::int32_t& length, std::int32_t screenStart, std::int32_t screenLength)
{
    // The length goes first, because the limit for the start depends on it; the inner max keeps
    // the bounds of clamp in order when the screen length is negative.
    length = std::clamp(length, 0, std::max(0, screenLength));
    // On a screen from 0 to 1000, a length of 300 at 900 moves back to 700, and at -50 up to 0.
    start = std::max(std::min(start, screenStart + screenLength - length), screenStart);
}

} // namespace

Bounds fitOnScreen(const Bounds& wanted, const Bounds& screen)
{
    Bounds fitted = wanted;
    fitAxis(fitted.x, fitted.width, screen.x, screen.width);
    fitAxis(fitted.y, fitted.height, screen.y, screen.height);
    return fitted;
}

AreaBounds splitInHalves(std::int32_t outerWidth, std::int32_t outerHeight, const Insets& insets)
{
    const std::int32_t width = outerWidth - (insets.right + insets.left);
    const std::int32_t height = outerHeight - (insets.bottom + insets.top);
    // An outer height of 600 with 41 of insets leaves 559 and halves of 279.
    const std::int32_t half = height / 2;
    return {
        .typing = {insets.left, insets.top, width, half},
        .receive = {insets.left, insets.top + half, width, half},
    };
}

} // namespace vellmar
