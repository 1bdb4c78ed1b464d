#pragma once

#include <QtCore/QObject>
#include <QtGui/QColor>

class QAbstractButton;
class QVariantAnimation;

namespace quintrel {

// Turns a button's icon into a turning progress ring while its work runs. The ring is the
// icon itself, so it takes the icon's place beside the text in either direction, and it stays
// clear while the busy button is disabled. It turns only while the button shows.
class DesktopButtonSpinner final : public QObject {
    Q_OBJECT
public:
    DesktopButtonSpinner(QAbstractButton *button, QColor colour, int size = 16, double stroke = 2);

    // Shows the ring, or gives the button back no icon of its own: the caller sets the rest icon.
    void setSpinning(bool spinning);
    bool spinning() const { return m_spinning; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void draw();

    QAbstractButton *m_button;
    QColor m_colour;
    int m_size;
    double m_stroke;
    QVariantAnimation *m_turn;
    double m_angle = 0;
    bool m_spinning = false;
};

} // namespace quintrel
