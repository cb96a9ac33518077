// SPDX-License-Identifier: MIT
#include "TextViewAccessible.h"

#include "TextView.h"

#include <QAccessibleWidget>
#include <QScrollBar>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace vellmar {

namespace {

// A word or a sentence is looked for in this many characters either side
// of the offset, not in its whole line (which may hold millions): twice as
// many while the unit found reaches a place where the piece was cut (the
// finder takes it for a boundary, and the context of the characters next
// to it is missing), up to kMostAround. A longer unit is cut there.
constexpr qsizetype kAround = 2048;
// Tested after a pass has run, so the widest pass still counts: 2048 doubles five times to 65536,
// and the sixth pass returns whatever it found.
constexpr qsizetype kMostAround = 64 * 1024;
// A boundary nearer than this to a cut is not believed, as the finder judged it without the
// characters beyond the cut.
constexpr qsizetype kContext = 8;

// Returns columns of `line`, end exclusive. `column` must lie inside the line; unitAt answers for
// the line end itself before calling here.
std::pair<qsizetype, qsizetype> unitAround(QStringView line, qsizetype column, QTextBoundaryFinder::BoundaryType type)
{
    for (qsizetype around = kAround;; around *= 2) {
        qsizetype from = std::max<qsizetype>(0, column - around);
        qsizetype to = std::min(line.size(), column + around);
        // A pair stays whole.
        if (from > 0 && line[from].isLowSurrogate()) {
            --from;
        }
        if (to < line.size() && line[to].isLowSurrogate()) {
            ++to;
        }
        const QStringView piece = line.sliced(from, to - from);
        QTextBoundaryFinder finder(type, piece);
        const qsizetype at = column - from;
        finder.setPosition(at);
        // A column that starts a unit is kept, since toPreviousBoundary would step back into the
        // unit before it.
        const qsizetype first = finder.isAtBoundary() ? at : std::max<qsizetype>(finder.toPreviousBoundary(), 0);
        // The search backwards may have moved the finder, so it is put back before looking
        // forwards.
        finder.setPosition(at);
        const qsizetype next = finder.toNextBoundary();
        const qsizetype last = next < 0 ? piece.size() : next;
        // Only a real cut counts: a unit starting at column 0 of the line is accepted at once.
        // With 4096 characters cut at both ends, a start below 8 or an end above 4088 asks for a
        // wider piece.
        const bool cutBefore = from > 0 && first < kContext;
        const bool cutAfter = to < line.size() && last > piece.size() - kContext;
        if ((!cutBefore && !cutAfter) || around >= kMostAround) {
            return {from + first, from + last};
        }
    }
}

// Keeps no state of its own: each answer is read from the view when asked. The interface speaks in
// int offsets where the store uses qsizetype, hence the casts. The three text...Offset methods
// share unitAt to find a range and found to report it.
class TextViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TextViewAccessible(TextView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    // The text interface is the second base, so its address differs from that of the object; the
    // cast to it must come before the pointer turns into void*.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = view()->isReadOnly();
        state.editable = !view()->isReadOnly();
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        const auto [start, end] = view()->selection();
        // Both offsets are written on this path too, so the caller reads an empty range and not
        // leftovers.
        if (selectionIndex != 0 || start == end) {
            *startOffset = *endOffset = 0;
            return;
        }
        *startOffset = static_cast<int>(start);
        *endOffset = static_cast<int>(end);
    }

    int selectionCount() const override
    {
        const auto [start, end] = view()->selection();
        return start < end ? 1 : 0;
    }

    // The view holds one selection, so adding one replaces it.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }

    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0) {
            // An empty range at the cursor counts as no selection. In a view without a cursor of
            // its own, 10 to 20 collapses to 20.
            const int at = cursorPosition();
            view()->setSelection(at, at);
        }
    }

    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0) {
            view()->setSelection(startOffset, endOffset);
        }
    }

    int cursorPosition() const override { return static_cast<int>(view()->cursorOffset()); }
    void setCursorPosition(int position) override { view()->setSelection(position, position); }

    // The overload below would hide this one from callers using this class, so it is passed on by
    // hand.
    QString text(QAccessible::Text t) const override { return QAccessibleWidget::text(t); }

    QString text(int startOffset, int endOffset) const override
    {
        // A negative end means up to the end of the text.
        return lines().text(startOffset, endOffset < 0 ? lines().characterCount() : endOffset);
    }

    int characterCount() const override { return static_cast<int>(lines().characterCount()); }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset, int* endOffset) const override
    {
        const auto [start, end] = unitAt(offset, type);
        return found(start, end, startOffset, endOffset);
    }

    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override
    {
        // The character just before this unit belongs to the previous one. By line in "ab\ncd",
        // offset 4 is in 3 to 5, and looking up 2 gives 0 to 3.
        const qsizetype start = unitAt(offset, type).first;
        // Without this, -1 would be clamped to 0 and the first unit returned as the one before
        // itself.
        if (start <= 0) {
            return found(0, 0, startOffset, endOffset);
        }
        const auto [before, end] = unitAt(static_cast<int>(start - 1), type);
        return found(before, end, startOffset, endOffset);
    }

    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override
    {
        // Ends are exclusive, so the end of this unit is already an offset in the next.
        const qsizetype end = unitAt(offset, type).second;
        if (end >= lines().characterCount()) {
            return found(lines().characterCount(), lines().characterCount(), startOffset, endOffset);
        }
        const auto [after, last] = unitAt(static_cast<int>(end), type);
        return found(after, last, startOffset, endOffset);
    }

    QRect characterRect(int offset) const override
    {
        const QRect rect = view()->characterRect(offset);
        // An empty rectangle means off screen; mapping it would give it a place on the screen.
        if (rect.isEmpty()) {
            return {};
        }
        return {view()->viewport()->mapToGlobal(rect.topLeft()), rect.size()};
    }

    int offsetAtPoint(const QPoint& point) const override
    {
        // The reverse mapping of characterRect; -1 for no character passes through.
        return static_cast<int>(view()->offsetAt(view()->viewport()->mapFromGlobal(point)));
    }

    void scrollToSubstring(int startIndex, int) override { view()->scrollToOffset(startIndex); }

    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        // One plain style throughout.
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

private:
    // Holds because the constructor takes nothing but a TextView.
    TextView* view() const { return static_cast<TextView*>(widget()); }
    const TextLines& lines() const { return view()->lines(); }

    QString found(qsizetype start, qsizetype end, int* startOffset, int* endOffset) const
    {
        *startOffset = static_cast<int>(start);
        *endOffset = static_cast<int>(end);
        return lines().text(start, end);
    }

    // The unit of the given kind around `offset`: a character, a word or a
    // sentence within its line, a line with its line end, or everything.
    std::pair<qsizetype, qsizetype> unitAt(int offset, QAccessible::TextBoundaryType type) const
    {
        const qsizetype count = lines().characterCount();
        // The offset past the last character is allowed, as a cursor may stand there; a character
        // asked for there is an empty range.
        const qsizetype at = std::clamp<qsizetype>(offset, 0, count);
        if (type == QAccessible::NoBoundary) {
            return {0, count};
        }
        if (type == QAccessible::CharBoundary) {
            return {at, std::min(at + 1, count)};
        }
        const qsizetype index = lines().lineAtOffset(at);
        const qsizetype lineStart = lines().offsetOfLine(index);
        // The last line has no line after it to mark its end, so it runs to the end of the text.
        const qsizetype lineEnd = index + 1 < lines().lineCount() ? lines().offsetOfLine(index + 1) : count;
        if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
            return {lineStart, lineEnd};
        }
        const QStringView line = lines().line(index);
        const qsizetype column = at - lineStart;
        // Words and sentences thus never cross a line end: in "ab\ncd", offset 2 gives 2 to 3. At
        // the very end of the text the range is empty.
        if (column >= line.size()) {
            return {at, lineEnd}; // the line end on its own
        }
        const auto [first, last] = unitAround(
            line, column,
            type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Sentence);
        return {lineStart + first, lineStart + last};
    }
};

// The class name is ignored and the object itself tested, so classes derived from TextView get
// this interface too. Null leaves other objects to the toolkit's other factories.
QAccessibleInterface* textViewFactory(const QString&, QObject* object)
{
    // Asked once for each class the object is, most derived first.
    if (auto* view = qobject_cast<TextView*>(object)) {
        return new TextViewAccessible(view);
    }
    return nullptr;
}

} // namespace

void installTextViewAccessibility()
{
    // A static's initializer runs on the first call alone, even if threads race, which makes later
    // calls cheap.
    static const bool installed = [] {
        QAccessible::installFactory(&textViewFactory);
        return true;
    }();
    (void)installed;
}

} // namespace vellmar
