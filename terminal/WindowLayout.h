// SPDX-License-Identifier: MIT
// The split of the window between the two text areas, as plain arithmetic so
// that it can be checked without a window. Coordinates are relative to the
// frame's outer top-left corner; insets cover decorations and the menu bar.
#pragma once

#include <cstdint>

namespace vellmar {

struct Insets {
    std::int32_t top = 0;
    std::int32_t left = 0;
    std::int32_t bottom = 0;
    std::int32_t right = 0;
};

struct Bounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct AreaBounds {
    Bounds typing;  // upper half
    Bounds receive; // lower half
};

// Where a frame meant for `wanted` goes on a screen whose free area is
// `screen` (both outer bounds, decorations included, in one coordinate
// system): where it is, as long as it fits; else moved, and where moving
// is not enough shrunk, just enough that all of it is on the screen.
Bounds fitOnScreen(const Bounds& wanted, const Bounds& screen);

// Both areas span the inner width and get half the inner height, rounded
// toward zero, so an odd inner height leaves the lowest row uncovered. A
// frame smaller than its insets gives zero or negative sizes; the caller
// decides how to hand those on.
AreaBounds splitInHalves(std::int32_t outerWidth, std::int32_t outerHeight, const Insets& insets);

} // namespace vellmar
