#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/Qt>

#include <functional>
#include <vector>

class QLabel;
class QWidget;

namespace quintrel {

// Makes the text beneath a widget selectable with the mouse, as in a document. A drag that
// starts on a label, with a press no control under it took (buttons, rows, grids and charts
// take theirs), turns that label's text selectable and selects from where it started; a drag
// that goes on over other labels selects across every selectable label between, in reading
// order, and Ctrl+C copies the parts joined by line breaks. Plain clicks pass as before, so
// whatever acts on a click or its release keeps working. A widget with the property
// "desktopSelectionOptOut" set keeps the text beneath it unselectable; an area inside another
// keeps its labels to itself.
class DesktopSelectionArea final : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kOptOutProperty = "desktopSelectionOptOut";
    // Writes a selection across labels where Ctrl+C puts it.
    using CopySelection = std::function<void(const QString &text)>;

    // Watches `area` for the rest of its life; owned by it. Without `copy` the text goes to the
    // clipboard as it is.
    static DesktopSelectionArea *install(QWidget *area, CopySelection copy = {});

    // Whether a press on this label may start a text selection.
    static bool takesSelection(const QLabel *label, const QWidget *area);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    DesktopSelectionArea(QWidget *area, CopySelection copy);

    bool owns(const QWidget *widget) const;
    void clearSelection();
    void makeSelectable(QLabel *label, Qt::TextInteractionFlags flags);
    std::vector<QLabel *> labelsInReadingOrder() const;
    void extendTo(QPoint global);
    QString selectedAcross() const;
    void publishPrimarySelection();

    QWidget *m_area;
    CopySelection m_copy;
    QPointer<QLabel> m_pressed; // the label a free press landed on, until the drag or release
    QPointF m_pressGlobal;
    QPointer<QLabel> m_anchor; // the label a selecting drag began on
    bool m_dragging = false;
    bool m_forwarding = false;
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
