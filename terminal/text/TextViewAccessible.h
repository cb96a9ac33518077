// SPDX-License-Identifier: MIT
// What an assistive technology finds in a text area: a multi-line text,
// read-only or editable, with the text interface over the area's line
// store, so that a screen reader reads exactly the text on screen.
#pragma once

namespace vellmar {

// Makes the text areas' accessible interface known to the toolkit, for
// whoever builds a window of them to call before an assistive technology
// first asks for one; cheap to call again. Installed from above, as the
// interface is built on the view and not the view on it.
void installTextViewAccessibility();

} // namespace vellmar
