#pragma once

#include <QtWidgets/QWidget>

namespace quintrel {

// Shows its child at the compact density: the theme's style sheet shrinks the buttons and
// fields below it.
class DesktopDenseRegion final : public QWidget {
    Q_OBJECT
public:
    static const char *const property; // "desktopDense"

    explicit DesktopDenseRegion(QWidget *child, QWidget *parent = nullptr);
    QWidget *child() const { return m_child; }

private:
    QWidget *m_child;
};

} // namespace quintrel
