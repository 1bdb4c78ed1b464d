#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

namespace quintrel {

// A filled circle of one colour, for status and lap markers; it lets the pointer through.
class DesktopDot final : public QWidget {
public:
    explicit DesktopDot(int diameter, QWidget *parent = nullptr);

    void present(int diameter, QColor colour);
    void setColour(QColor colour);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_colour;
};

} // namespace quintrel
