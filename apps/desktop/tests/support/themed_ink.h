#pragma once

#include "apps/desktop/theme/desktop_theme.h"

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdlib>

namespace quintrel::testing {

// The program's palette and sheet for one test's length, as the running program applies them.
class AppThemeScope {
public:
    AppThemeScope()
    {
        qApp->setPalette(DesktopTheme::palette());
        qApp->setStyleSheet(DesktopTheme::styleSheet());
    }
    ~AppThemeScope()
    {
        qApp->setStyleSheet(m_sheet);
        qApp->setPalette(m_palette);
    }
    AppThemeScope(const AppThemeScope &) = delete;
    AppThemeScope &operator=(const AppThemeScope &) = delete;

private:
    QString m_sheet = qApp->styleSheet();
    QPalette m_palette = qApp->palette();
};

// The colour a widget's text is drawn in: its brightest, most saturated pixel, near enough at
// a label's small size.
inline QColor drawnInk(QWidget &widget)
{
    const QImage shot = widget.grab().toImage();
    QColor ink;
    int best = -1;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.value() + c.saturation() > best) {
                best = c.value() + c.saturation();
                ink = c;
            }
        }
    return ink;
}

inline bool inkIs(const QColor &drawn, QRgb want)
{
    const QColor w = QColor::fromRgba(want);
    return std::abs(drawn.red() - w.red()) + std::abs(drawn.green() - w.green()) + std::abs(drawn.blue() - w.blue()) < 30;
}

} // namespace quintrel::testing
