// SPDX-License-Identifier: MIT
// What an assistive technology finds in a text area: a multi-line text,
// read-only or editable, with the text interface over the area's line
// store, so that a screen reader reads exactly the text on screen.
#pragma once

namespace vellmar {

// Makes the text areas' accessible interface known to the toolkit; cheap
// to call again.
void installTextViewAccessibility();

} // namespace vellmar
