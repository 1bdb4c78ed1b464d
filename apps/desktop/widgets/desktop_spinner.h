#pragma once

#include <QtWidgets/QWidget>

#include <functional>

class QVariantAnimation;

namespace quintrel {

// The spinners' one turn a second, endless, handing each angle (degrees) on; owned by `owner`.
QVariantAnimation *desktopSpinnerTurn(QObject *owner, std::function<void(double)> onAngle);

// A small circular progress indicator: a turning arc in the primary colour.
class DesktopSpinner final : public QWidget {
    Q_OBJECT
public:
    DesktopSpinner(int diameter, double stroke, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    double m_stroke;
    double m_angle = 0;
    QVariantAnimation *m_turn;
};

} // namespace quintrel
