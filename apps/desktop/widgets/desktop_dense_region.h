#pragma once

#include <QtWidgets/QWidget>

namespace quintrel {

// Heights of controls and list rows at the standard and at the compact density.
struct DesktopDensity {
    int buttonHeight = 30;
    int iconButtonSize = 30;
    int fieldHeight = 30;
    int listRowHeight = 48;

    bool operator==(const DesktopDensity &) const = default;
};

// Compact density takes two steps of 4 from every control's height; dense list rows are 8
// shorter again.
DesktopDensity desktopDensity(bool compact);

// True when the widget lies inside a dense region.
bool isInDesktopDenseRegion(const QWidget *widget);
// The density in force where the widget is.
DesktopDensity desktopDensityAt(const QWidget *widget);

// Shows its child at the compact density: the theme's style sheet shrinks the buttons and
// fields below it, and painted lists take their row heights from desktopDensityAt.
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
