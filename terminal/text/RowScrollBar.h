// SPDX-License-Identifier: MIT
// The text areas' scroll bar. It moves with every append while the text
// grows, mostly by less than a pixel, and the style draws it (and the
// window under it) again each time. So a change of range or value repaints
// it only when what it shows has changed, once the append that made it is
// over: an append moves the range first and the value after.
#pragma once

#include <QScrollBar>

#include <optional>

namespace vellmar {

class RowScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        QRect slider;
        bool atStart = false;
        bool atEnd = false;
        bool operator==(const Look&) const = default;
    };

    Look look() const;

    bool m_CheckPosted = false;
    std::optional<Look> m_Painted;
};

} // namespace vellmar
