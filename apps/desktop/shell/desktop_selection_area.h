#pragma once

#include <QtCore/QObject>
#include <QtCore/QPoint>
#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/Qt>

#include <functional>
#include <vector>

class QLabel;
class QMouseEvent;
class QWidget;

namespace quintrel {

class LocalizationService;

// Makes the text beneath a widget selectable with the mouse, as in a document. A drag that
// starts on a label, with a press no control under it took (buttons, rows, grids and charts
// take theirs), turns that label's text selectable and selects from where it started; a drag
// that goes on over other labels selects across every selectable label between, in reading
// order. Ctrl+C copies the parts joined by line breaks, and so does Copy in the menu that a
// secondary click on selected text opens, beside Select all. Plain clicks pass as before, so
// whatever acts on a click or its release keeps working. A widget with the property "desktopSelectionOptOut" set keeps the
// text beneath it unselectable; an area inside another keeps its labels to itself. When the
// text holding either end of the selection goes away, the whole selection goes after it; a drag
// still going on then selects afresh from where the pointer is.
class DesktopSelectionArea final : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kOptOutProperty = "desktopSelectionOptOut";
    // Writes a selection where Ctrl+C and the menu's Copy put it.
    using CopySelection = std::function<void(const QString &text)>;
    // What the primary selection (X11) gets of a selected text.
    using PrimaryText = std::function<QString(const QString &text)>;

    // Watches `area` for the rest of its life; owned by it. Without `copy` the text goes to the
    // clipboard as it is; without `primary` a selection within one label is left to the label.
    static DesktopSelectionArea *install(
        QWidget *area, const LocalizationService &localization, CopySelection copy = {}, PrimaryText primary = {});

    // Whether a press on this label may start a text selection.
    static bool takesSelection(const QLabel *label, const QWidget *area);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    DesktopSelectionArea(QWidget *area, const LocalizationService &localization, CopySelection copy, PrimaryText primary);

    bool owns(const QObject *watched) const;
    void clearSelection();
    void makeSelectable(QLabel *label, Qt::TextInteractionFlags flags);
    std::vector<QLabel *> labelsInReadingOrder() const;
    void startAt(QLabel *label, QPointF pressGlobal, const QMouseEvent &move);
    void extendTo(QPoint global);
    void holdEdges(QLabel *start, QLabel *end);
    void edgeLeft(QObject *gone);
    void clearDroppedSelection();
    void endDrag();
    // What Ctrl+C on this label copies: the selection across labels it is part of, else its own.
    QString selectionHeldBy(const QLabel *label) const;
    QString selectedAcross() const;
    void copyOut(const QString &text);
    void publishPrimarySelection(const QPointer<QLabel> &holder);
    bool handOnThenPublish(QLabel *holder, QEvent *event);
    bool openMenu(QLabel *holder, QPoint global);
    void selectAll(QLabel *holder);

    QWidget *m_area;
    const LocalizationService &m_localization;
    CopySelection m_copy;
    PrimaryText m_primary;
    QPointer<QLabel> m_pressed; // the label a free press landed on, until the drag or release
    QPointF m_pressGlobal;
    QPointer<QLabel> m_anchor; // the label a selecting drag began on
    bool m_dragging = false;
    bool m_forwarding = false;
    // The labels holding the selection's start (where it began) and end (the pointer's side);
    // compared only, never followed, so that their destruction can be told.
    const QObject *m_startEdge = nullptr;
    const QObject *m_endEdge = nullptr;
    bool m_dropped = false; // an edge went; the selection waits to be cleared or a drag to restart
    bool m_clearScheduled = false;
    bool m_restarted = false; // the drag selects afresh from a label other than the one it pressed
    QPointer<QWidget> m_menu;
    std::vector<QPointer<QLabel>> m_order; // the area's labels when the drag began
    std::vector<QPointer<QLabel>> m_spanned; // labels other than the anchor holding selected text
    // Labels made selectable here, with what they had, given back when their selection goes.
    struct MadeSelectable {
        QPointer<QLabel> label;
        Qt::TextInteractionFlags flags;
        Qt::FocusPolicy focus;
    };
    std::vector<MadeSelectable> m_madeSelectable;
};

} // namespace quintrel
