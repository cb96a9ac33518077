// SPDX-License-Identifier: MIT
#include "ReceiveView.h"

#include "CopyKeys.h"

#include <QContextMenuEvent>
#include <QMenu>

namespace vellmar {

// Gives the text view a context menu for copying and selecting all, each entry enabled only when
// it has something to act on.
ReceiveView::ReceiveView(QWidget* parent) : TextView(parent) {}

void ReceiveView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("&Copy"), this, &ReceiveView::copy);
    copyAction->setShortcuts(copyKeys());
    const auto [start, end] = selection();
    copyAction->setEnabled(start < end);
    QAction* selectAllAction = menu.addAction(tr("Select All"), this, &ReceiveView::selectAll);
    selectAllAction->setShortcuts(selectAllKeys());
    selectAllAction->setEnabled(lines().characterCount() > 0);
    // Returns only once the menu has closed, so the menu can live on the stack.
    menu.exec(event->globalPos());
}

} // namespace vellmar
