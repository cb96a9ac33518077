// SPDX-License-Identifier: MIT
// The receive area: a read-only view of what arrived.
#pragma once

#include "TextView.h"

namespace vellmar {

class ReceiveView : public TextView {
    Q_OBJECT

public:
    explicit ReceiveView(QWidget* parent = nullptr);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

} // namespace vellmar
