// SPDX-License-Identifier: MIT
// What an assistive technology finds in the receive area: a read-only
// multi-line text with the text interface over the area's line store, so
// that a screen reader reads exactly the text on screen.
#pragma once

namespace vellmar {

// Makes the receive area's accessible interface known to the toolkit;
// cheap to call again.
void installReceiveViewAccessibility();

} // namespace vellmar
