#pragma once

#include <QtWidgets/QWidget>

class QHBoxLayout;

namespace quintrel {

// At least 24, and at least the scaled small-body line height plus 8.
double desktopStatusBarHeight(double textScale);

// The bar across the bottom of the main window: leading segments take the free width,
// trailing ones sit at the end edge.
class DesktopStatusBar final : public QWidget {
    Q_OBJECT
public:
    explicit DesktopStatusBar(QWidget *parent = nullptr);

    // Takes ownership.
    void addLeading(QWidget *segment);
    void addTrailing(QWidget *segment);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *m_leading;
    QHBoxLayout *m_trailing;
};

} // namespace quintrel
