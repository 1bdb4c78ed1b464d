#include "apps/desktop/shell/desktop_selection_area.h"

#include <QtCore/QMetaObject>
#include <QtCore/QStringList>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QMouseEvent>
#include <QtGui/QTextDocument>
#include <QtGui/QTextOption>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <utility>

namespace quintrel {

namespace {

// A label's selected text keeps a rich text's non-breaking spaces and paragraph separators; its
// own copy gives plain spaces and line breaks, and so does a copy across labels.
QString plainSelectedText(const QLabel &label)
{
    QString text = label.selectedText();
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

// Another selection area owns what lies beneath this widget.
bool isOtherArea(const QWidget *widget, const QWidget *area)
{
    return widget != area && widget->findChild<DesktopSelectionArea *>(QString(), Qt::FindDirectChildrenOnly);
}

// The label's text laid out as the label lays it out, for finding the character under a point.
void layOut(const QLabel *label, QTextDocument &doc)
{
    doc.setDocumentMargin(0);
    doc.setDefaultFont(label->font());
    QTextOption option = doc.defaultTextOption();
    option.setAlignment(label->alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(label->wordWrap() ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setTextDirection(label->layoutDirection());
    doc.setDefaultTextOption(option);
    const bool rich = label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (rich)
        doc.setHtml(label->text());
    else
        doc.setPlainText(label->text());
    doc.setTextWidth(label->contentsRect().width());
}

int plainLength(const QLabel *label)
{
    QTextDocument doc;
    layOut(label, doc);
    return static_cast<int>(doc.toPlainText().size());
}

int textIndexAt(const QLabel *label, QPoint local)
{
    QTextDocument doc;
    layOut(label, doc);
    const QRect contents = label->contentsRect();
    const int spare = contents.height() - static_cast<int>(doc.size().height());
    int top = 0;
    if (label->alignment() & Qt::AlignVCenter)
        top = spare / 2;
    else if (label->alignment() & Qt::AlignBottom)
        top = spare;
    const int index = doc.documentLayout()->hitTest(local - contents.topLeft() - QPoint(0, top), Qt::FuzzyHit);
    return std::max(index, 0);
}

} // namespace

DesktopSelectionArea *DesktopSelectionArea::install(QWidget *area, CopySelection copy)
{
    auto *selection = new DesktopSelectionArea(area, std::move(copy));
    // Selectable labels take their own presses and drags, so the area hears them on their way in.
    QCoreApplication::instance()->installEventFilter(selection);
    return selection;
}

DesktopSelectionArea::DesktopSelectionArea(QWidget *area, CopySelection copy)
    : QObject(area)
    , m_area(area)
    , m_copy(std::move(copy))
{
}

bool DesktopSelectionArea::takesSelection(const QLabel *label, const QWidget *area)
{
    if (!label || label->text().isEmpty() || !label->pixmap().isNull())
        return false;
    for (const QWidget *w = label; w; w = w->parentWidget()) {
        if (w->property(kOptOutProperty).toBool())
            return false;
        if (w == area)
            return true;
        if (isOtherArea(w, area))
            return false;
    }
    return false;
}

bool DesktopSelectionArea::owns(const QWidget *widget) const
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w == m_area)
            return true;
        if (isOtherArea(w, m_area))
            return false;
    }
    return false;
}

void DesktopSelectionArea::makeSelectable(QLabel *label, Qt::TextInteractionFlags flags)
{
    const Qt::TextInteractionFlags had = label->textInteractionFlags();
    if ((had & flags) == flags)
        return;
    const bool known = std::any_of(m_madeSelectable.begin(), m_madeSelectable.end(),
        [label](const MadeSelectable &made) { return made.label == label; });
    if (!known)
        m_madeSelectable.push_back({label, had, label->focusPolicy()});
    label->setTextInteractionFlags(had | flags);
}

void DesktopSelectionArea::clearSelection()
{
    for (const QPointer<QLabel> &label : m_spanned)
        if (label)
            label->setSelection(0, 0);
    m_spanned.clear();
    if (m_anchor)
        m_anchor->setSelection(0, 0);
    // Given back, a label passes clicks on to what lies beneath it again.
    for (const MadeSelectable &made : std::exchange(m_madeSelectable, {})) {
        if (!made.label)
            continue;
        made.label->setTextInteractionFlags(made.flags);
        made.label->setFocusPolicy(made.focus);
    }
    m_anchor = nullptr;
    m_dragging = false;
    m_order.clear();
}

std::vector<QLabel *> DesktopSelectionArea::labelsInReadingOrder() const
{
    struct Placed {
        QLabel *label;
        QRect box;
    };
    std::vector<Placed> placed;
    for (QLabel *label : m_area->findChildren<QLabel *>())
        if (label->isVisible() && takesSelection(label, m_area))
            placed.push_back({label, QRect(label->mapTo(m_area, QPoint(0, 0)), label->size())});
    std::stable_sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) { return a.box.top() < b.box.top(); });
    // Labels whose middle lies within the first of a line's height share that line, read in the
    // writing direction.
    const bool rightToLeft = m_area->layoutDirection() == Qt::RightToLeft;
    std::vector<QLabel *> order;
    for (std::size_t begin = 0; begin < placed.size();) {
        const QRect first = placed[begin].box;
        std::size_t end = begin + 1;
        while (end < placed.size() && placed[end].box.center().y() <= first.bottom())
            ++end;
        std::stable_sort(placed.begin() + static_cast<std::ptrdiff_t>(begin), placed.begin() + static_cast<std::ptrdiff_t>(end),
            [rightToLeft](const Placed &a, const Placed &b) {
                return rightToLeft ? a.box.right() > b.box.right() : a.box.left() < b.box.left();
            });
        for (std::size_t i = begin; i < end; ++i)
            order.push_back(placed[i].label);
        begin = end;
    }
    return order;
}

// The anchor selects itself from the press towards the pointer; the label under the pointer
// from its near edge up to the pointer; those between whole.
void DesktopSelectionArea::extendTo(QPoint global)
{
    auto *under = qobject_cast<QLabel *>(m_area->childAt(m_area->mapFromGlobal(global)));
    if (!under)
        return;
    auto find = [this](const QLabel *label) {
        return std::find_if(m_order.begin(), m_order.end(), [label](const QPointer<QLabel> &l) { return l == label; });
    };
    if (find(under) == m_order.end()) {
        // Built since the drag began, as a list does while it scrolls.
        m_order.clear();
        for (QLabel *label : labelsInReadingOrder())
            m_order.emplace_back(label);
    }
    const auto anchorAt = find(m_anchor);
    const auto endAt = find(under);
    if (anchorAt == m_order.end() || endAt == m_order.end())
        return;
    const auto anchor = anchorAt - m_order.begin();
    const auto end = endAt - m_order.begin();
    std::vector<QPointer<QLabel>> spanned;
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(m_order.size()); ++i) {
        QLabel *label = m_order[static_cast<std::size_t>(i)];
        if (!label || i == anchor)
            continue;
        const bool between = std::min(anchor, end) < i && i < std::max(anchor, end);
        if (!between && i != end) {
            if (label->hasSelectedText())
                label->setSelection(0, 0);
            continue;
        }
        makeSelectable(label, Qt::TextSelectableByMouse);
        const int length = plainLength(label);
        if (between)
            label->setSelection(0, length);
        else if (end > anchor)
            label->setSelection(0, textIndexAt(label, label->mapFromGlobal(global)));
        else {
            const int from = textIndexAt(label, label->mapFromGlobal(global));
            label->setSelection(from, length - from);
        }
        if (label->hasSelectedText())
            spanned.emplace_back(label);
    }
    m_spanned = std::move(spanned);
}

QString DesktopSelectionArea::selectedAcross() const
{
    QStringList parts;
    for (const QPointer<QLabel> &label : m_order)
        if (label && label->hasSelectedText())
            parts << plainSelectedText(*label);
    return parts.join(QLatin1Char('\n'));
}

void DesktopSelectionArea::publishPrimarySelection()
{
    if (m_spanned.empty())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard && clipboard->supportsSelection())
        clipboard->setText(selectedAcross(), QClipboard::Selection);
}

bool DesktopSelectionArea::eventFilter(QObject *watched, QEvent *event)
{
    // The press and move handed on to a label that starts selecting are its own.
    if (m_forwarding)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() != Qt::LeftButton)
            return false;
        if (watched == m_area) {
            // Reaches the area only when nothing beneath it took it.
            m_pressed = nullptr;
            clearSelection();
            auto *label = qobject_cast<QLabel *>(m_area->childAt(m_area->mapFromGlobal(press->globalPosition()).toPoint()));
            if (takesSelection(label, m_area) && !label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse)) {
                m_pressed = label;
                m_pressGlobal = press->globalPosition();
            }
            return false;
        }
        auto *widget = qobject_cast<QWidget *>(watched);
        auto *label = qobject_cast<QLabel *>(watched);
        if (!widget || (!label && !(widget->focusPolicy() & Qt::ClickFocus)) || !owns(widget))
            return false;
        // A new press starts afresh (a field that takes the focus copies its own text); a label
        // made selectable here passes this one on again.
        clearSelection();
        if (label && takesSelection(label, m_area) && label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse)) {
            m_anchor = label;
            m_dragging = true;
            m_pressGlobal = press->globalPosition();
            for (QLabel *placed : labelsInReadingOrder())
                m_order.emplace_back(placed);
        }
        return false;
    }
    case QEvent::MouseMove: {
        auto *move = static_cast<QMouseEvent *>(event);
        if (!move->buttons().testFlag(Qt::LeftButton))
            return false;
        if (m_dragging && watched == m_anchor) {
            extendTo(move->globalPosition().toPoint());
            return false;
        }
        QLabel *label = m_pressed;
        if (watched != m_area || !label
            || (move->globalPosition() - m_pressGlobal).manhattanLength() < QApplication::startDragDistance())
            return false;
        m_pressed = nullptr;
        makeSelectable(label, Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Ctrl+C reaches the label that holds the selection.
        label->setFocus(Qt::MouseFocusReason);
        m_anchor = label;
        m_dragging = true;
        for (QLabel *placed : labelsInReadingOrder())
            m_order.emplace_back(placed);
        // The selection starts where the press was, then follows the drag.
        QMouseEvent pressAgain(QEvent::MouseButtonPress, label->mapFromGlobal(m_pressGlobal), m_pressGlobal, m_pressGlobal,
            Qt::LeftButton, Qt::LeftButton, move->modifiers());
        QMouseEvent drag(QEvent::MouseMove, label->mapFromGlobal(move->globalPosition()), move->scenePosition(),
            move->globalPosition(), Qt::NoButton, move->buttons(), move->modifiers());
        m_forwarding = true;
        QApplication::sendEvent(label, &pressAgain);
        QApplication::sendEvent(label, &drag);
        m_forwarding = false;
        extendTo(move->globalPosition().toPoint());
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (watched == m_area)
            m_pressed = nullptr;
        if (m_dragging && watched == m_anchor) {
            m_dragging = false;
            // The anchor's release sets the primary selection to its own part; the whole follows.
            if (!m_spanned.empty())
                QMetaObject::invokeMethod(this, [this] { publishPrimarySelection(); }, Qt::QueuedConnection);
        }
        return false;
    case QEvent::KeyPress: {
        const bool holder = watched == m_anchor
            || std::any_of(m_spanned.begin(), m_spanned.end(), [watched](const QPointer<QLabel> &l) { return l == watched; });
        if (m_spanned.empty() || !holder || !static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy))
            return false;
        const QString text = selectedAcross();
        if (m_copy)
            m_copy(text);
        else if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
        return true;
    }
    default:
        return false;
    }
}

} // namespace quintrel
