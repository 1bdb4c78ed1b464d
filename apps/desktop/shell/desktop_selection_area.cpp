#include "apps/desktop/shell/desktop_selection_area.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QMetaObject>
#include <QtCore/QStringList>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QClipboard>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QMouseEvent>
#include <QtGui/QTextDocument>
#include <QtGui/QTextOption>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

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
    const bool rich = label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    // Text runs the way its own words do, as the label draws it: Latin in an Arabic window too.
    doc.setDefaultTextOption(option);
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

DesktopSelectionArea *DesktopSelectionArea::install(
    QWidget *area, const LocalizationService &localization, CopySelection copy, PrimaryText primary)
{
    auto *selection = new DesktopSelectionArea(area, localization, std::move(copy), std::move(primary));
    // Selectable labels take their own presses and drags, so the area hears them on their way in.
    QCoreApplication::instance()->installEventFilter(selection);
    return selection;
}

DesktopSelectionArea::DesktopSelectionArea(
    QWidget *area, const LocalizationService &localization, CopySelection copy, PrimaryText primary)
    : QObject(area)
    , m_area(area)
    , m_localization(localization)
    , m_copy(std::move(copy))
    , m_primary(std::move(primary))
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

bool DesktopSelectionArea::owns(const QObject *watched) const
{
    for (const QWidget *w = qobject_cast<const QWidget *>(watched); w; w = w->parentWidget()) {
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
    m_restarted = false;
    m_startEdge = nullptr;
    m_endEdge = nullptr;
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

// The label takes a press where the selection is to start and the move that follows it, so that
// it selects from there as its own drag would.
void DesktopSelectionArea::startAt(QLabel *label, QPointF pressGlobal, const QMouseEvent &move)
{
    makeSelectable(label, Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Ctrl+C reaches the label that holds the selection.
    label->setFocus(Qt::MouseFocusReason);
    m_anchor = label;
    m_dragging = true;
    m_order.clear();
    for (QLabel *placed : labelsInReadingOrder())
        m_order.emplace_back(placed);
    QMouseEvent pressAgain(QEvent::MouseButtonPress, label->mapFromGlobal(pressGlobal), pressGlobal, pressGlobal,
        Qt::LeftButton, Qt::LeftButton, move.modifiers());
    QMouseEvent drag(QEvent::MouseMove, label->mapFromGlobal(move.globalPosition()), move.scenePosition(),
        move.globalPosition(), Qt::NoButton, move.buttons(), move.modifiers());
    m_forwarding = true;
    QApplication::sendEvent(label, &pressAgain);
    QApplication::sendEvent(label, &drag);
    m_forwarding = false;
    extendTo(move.globalPosition().toPoint());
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
    holdEdges(m_anchor, under);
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

void DesktopSelectionArea::holdEdges(QLabel *start, QLabel *end)
{
    for (QLabel *label : {start, end})
        connect(label, &QObject::destroyed, this, &DesktopSelectionArea::edgeLeft, Qt::UniqueConnection);
    m_startEdge = start;
    m_endEdge = end;
}

// A list that builds only its rows in view deletes them as they scroll out; a page rebuilds.
// What is left of the selection goes too, on the next turn of the loop, so nothing half of it
// stays to be copied.
void DesktopSelectionArea::edgeLeft(QObject *gone)
{
    const bool start = gone == m_startEdge;
    const bool end = gone == m_endEdge;
    if (!start && !end)
        return;
    m_startEdge = nullptr;
    m_endEdge = nullptr;
    m_dropped = true;
    AppLog::of("desktop.selection")
        .debug(QStringLiteral("Dropped the text selection: the text holding its edge was removed."),
            {{"edge", start && end ? "both" : start ? "start" : "end"}});
    if (std::exchange(m_clearScheduled, true))
        return;
    QMetaObject::invokeMethod(this, [this] { clearDroppedSelection(); }, Qt::QueuedConnection);
}

void DesktopSelectionArea::clearDroppedSelection()
{
    m_clearScheduled = false;
    if (!m_dropped)
        return;
    const bool dragging = m_dragging;
    clearSelection();
    // A drag still going on selects afresh from the text the pointer reaches next.
    m_dragging = dragging;
    m_dropped = dragging;
}

void DesktopSelectionArea::endDrag()
{
    m_dragging = false;
    m_restarted = false;
    if (!m_clearScheduled)
        m_dropped = false;
}

QString DesktopSelectionArea::selectionHeldBy(const QLabel *label) const
{
    const bool spanning = !m_spanned.empty()
        && (label == m_anchor
            || std::any_of(m_spanned.begin(), m_spanned.end(), [label](const QPointer<QLabel> &l) { return l == label; }));
    if (spanning)
        return selectedAcross();
    return label->hasSelectedText() ? plainSelectedText(*label) : QString();
}

QString DesktopSelectionArea::selectedAcross() const
{
    QStringList parts;
    for (const QPointer<QLabel> &label : m_order)
        if (label && label->hasSelectedText())
            parts << plainSelectedText(*label);
    return parts.join(QLatin1Char('\n'));
}

void DesktopSelectionArea::copyOut(const QString &text)
{
    if (m_copy)
        m_copy(text);
    else if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

void DesktopSelectionArea::publishPrimarySelection(const QPointer<QLabel> &holder)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!holder || !clipboard || !clipboard->supportsSelection())
        return;
    const QString text = selectionHeldBy(holder);
    if (!text.isEmpty())
        clipboard->setText(m_primary ? m_primary(text) : text, QClipboard::Selection);
}

// The label's own handling of a release or key sets the primary selection to its own part, as it
// is; the whole, or what the area's owner lets out of it, replaces it before the event loop can
// hand the label's part to another program.
bool DesktopSelectionArea::handOnThenPublish(QLabel *holder, QEvent *event)
{
    if (!holder || (m_spanned.empty() && !m_primary))
        return false;
    const QPointer<QLabel> guard(holder);
    m_forwarding = true;
    QApplication::sendEvent(holder, event);
    m_forwarding = false;
    publishPrimarySelection(guard);
    return true;
}

bool DesktopSelectionArea::openMenu(QLabel *holder, QPoint global)
{
    const std::shared_ptr<const AppLocalizations> l10n = m_localization.of();
    if (!l10n)
        return false;
    delete m_menu.data();
    auto *menu = new QMenu(holder);
    menu->setObjectName(QStringLiteral("desktop-selection-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<QLabel> guard(holder);
    connect(menu->addAction(l10n->selectionCopy()), &QAction::triggered, this, [this, guard] {
        if (guard)
            copyOut(selectionHeldBy(guard));
    });
    connect(menu->addAction(l10n->selectionSelectAll()), &QAction::triggered, this, [this, guard] {
        if (guard)
            selectAll(guard);
    });
    m_menu = menu;
    menu->popup(global);
    return true;
}

void DesktopSelectionArea::selectAll(QLabel *holder)
{
    clearSelection();
    m_dropped = false;
    for (QLabel *label : labelsInReadingOrder()) {
        m_order.emplace_back(label);
        makeSelectable(label, Qt::TextSelectableByMouse);
        label->setSelection(0, plainLength(label));
        if (m_order.size() > 1)
            m_spanned.emplace_back(label);
    }
    if (m_order.empty())
        return;
    m_anchor = m_order.front();
    holdEdges(m_order.front(), m_order.back());
    // Ctrl+C reaches the label the menu was opened on.
    makeSelectable(holder, Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    holder->setFocus(Qt::PopupFocusReason);
    publishPrimarySelection(holder);
}

bool DesktopSelectionArea::eventFilter(QObject *watched, QEvent *event)
{
    // The press and move handed on to a label that starts selecting are its own, and the menu's
    // clicks are the menu's.
    if (m_forwarding || (m_menu && watched == m_menu.data()))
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
            m_dropped = false;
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
        m_dropped = false;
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
        if (m_dragging && m_dropped) {
            // The text holding an edge went during the drag: it selects afresh from the text the
            // pointer is over.
            if (!owns(watched))
                return false;
            auto *label = qobject_cast<QLabel *>(m_area->childAt(m_area->mapFromGlobal(move->globalPosition()).toPoint()));
            if (!takesSelection(label, m_area))
                return false;
            clearSelection();
            m_dropped = false;
            m_restarted = true;
            startAt(label, move->globalPosition(), *move);
            return true;
        }
        if (m_dragging && watched == m_anchor) {
            extendTo(move->globalPosition().toPoint());
            return false;
        }
        if (m_dragging && m_restarted && m_anchor && owns(watched)) {
            // The pointer's grab went with the text that left: its moves reach the new start here.
            QMouseEvent drag(QEvent::MouseMove, m_anchor->mapFromGlobal(move->globalPosition()), move->scenePosition(),
                move->globalPosition(), Qt::NoButton, move->buttons(), move->modifiers());
            m_forwarding = true;
            QApplication::sendEvent(m_anchor, &drag);
            m_forwarding = false;
            extendTo(move->globalPosition().toPoint());
            return true;
        }
        QLabel *label = m_pressed;
        if (watched != m_area || !label
            || (move->globalPosition() - m_pressGlobal).manhattanLength() < QApplication::startDragDistance())
            return false;
        m_pressed = nullptr;
        // The selection starts where the press was, then follows the drag.
        startAt(label, m_pressGlobal, *move);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (watched == m_area)
            m_pressed = nullptr;
        if (!m_dragging || static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
            return false;
        if (watched == m_anchor) {
            endDrag();
            return handOnThenPublish(m_anchor, event);
        }
        if (!owns(watched))
            return false;
        // The drag lost the text it pressed: the release ends it here, and a row that never had
        // the press does not take it for a click.
        const QPointer<QLabel> holder = m_anchor;
        if (holder && m_restarted) {
            auto *release = static_cast<QMouseEvent *>(event);
            QMouseEvent moved(QEvent::MouseButtonRelease, holder->mapFromGlobal(release->globalPosition()),
                release->scenePosition(), release->globalPosition(), Qt::LeftButton, release->buttons(), release->modifiers());
            m_forwarding = true;
            QApplication::sendEvent(holder, &moved);
            m_forwarding = false;
        }
        endDrag();
        publishPrimarySelection(holder);
        return true;
    }
    case QEvent::KeyPress: {
        auto *label = qobject_cast<QLabel *>(watched);
        if (!label || !owns(label))
            return false;
        // Keys that move a selection within the label set the primary selection too.
        if (!static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy))
            return m_primary && handOnThenPublish(label, event);
        // A selection within one label is copied as one across labels is, through the area's copy.
        const QString text = selectionHeldBy(label);
        if (text.isEmpty())
            return false;
        copyOut(text);
        return true;
    }
    case QEvent::ContextMenu: {
        auto *label = qobject_cast<QLabel *>(watched);
        if (!label || !owns(label) || selectionHeldBy(label).isEmpty())
            return false;
        return openMenu(label, static_cast<QContextMenuEvent *>(event)->globalPos());
    }
    default:
        return false;
    }
}

} // namespace quintrel
