// SPDX-License-Identifier: MIT
#include "RowScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace vellmar {

// The first change of range or value queues a check, and later ones until it runs add nothing; the
// check compares the slider's rectangle and end flags with those saved by the latest paint, and
// calls the base class only if they differ.
void RowScrollBar::sliderChange(SliderChange change)
{
    if (change != SliderRangeChange && change != SliderValueChange) {
        QScrollBar::sliderChange(change);
        return;
    }
    if (!m_CheckPosted) {
        m_CheckPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this, change] {
                // Reset first, so later changes can queue again.
                m_CheckPosted = false;
                if (look() != m_Painted) {
                    QScrollBar::sliderChange(change);
                }
            },
            Qt::QueuedConnection);
    }
}

void RowScrollBar::paintEvent(QPaintEvent* event)
{
    m_Painted = look();
    QScrollBar::paintEvent(event);
}

RowScrollBar::Look RowScrollBar::look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum()};
}

} // namespace vellmar
