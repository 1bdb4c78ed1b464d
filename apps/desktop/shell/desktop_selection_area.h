#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointF>
#include <QtCore/QPointer>

class QLabel;
class QWidget;

namespace quintrel {

// Makes the text beneath a widget selectable with the mouse, as in a document. A drag that
// starts on a label, with a press no control under it took (buttons, rows, grids and charts
// take theirs), turns that label's text selectable and selects from where it started. Plain
// clicks pass as before, so whatever acts on a click or its release keeps working. A widget
// with the property "desktopSelectionOptOut" set keeps the text beneath it unselectable.
class DesktopSelectionArea final : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kOptOutProperty = "desktopSelectionOptOut";

    // Watches `area` for the rest of its life; owned by it.
    static DesktopSelectionArea *install(QWidget *area);

    // Whether a press on this label may start a text selection.
    static bool takesSelection(const QLabel *label, const QWidget *area);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit DesktopSelectionArea(QWidget *area);

    QWidget *m_area;
    QPointer<QLabel> m_pressed; // the label a free press landed on, until the drag or release
    QPointF m_pressGlobal;
};

} // namespace quintrel
