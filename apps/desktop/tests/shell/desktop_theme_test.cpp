#include "apps/desktop/theme/desktop_scroll_behavior.h"
#include "apps/desktop/theme/desktop_theme.h"

#include "quintrel_core/platform/fake_time.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Applies the theme for one test and puts the previous look back.
struct ThemeTestScope {
    ThemeTestScope() : palette(qApp->palette()), sheet(qApp->styleSheet()) { applyDesktopTheme(*qApp); }
    ~ThemeTestScope()
    {
        qApp->setStyleSheet(sheet);
        qApp->setPalette(palette);
    }
    QPalette palette;
    QString sheet;
};

TEST(DesktopTheme, RolesTypeScaleAndTimings)
{
    ThemeTestScope theme;
    const QPalette p = qApp->palette();
    EXPECT_EQ(p.color(QPalette::Window).rgba(), DesktopColors::surface);
    EXPECT_EQ(p.color(QPalette::WindowText).rgba(), DesktopColors::onSurface);
    EXPECT_EQ(p.color(QPalette::ToolTipBase).rgba(), DesktopColors::surfaceContainer);
    EXPECT_EQ(DesktopColors::tint(DesktopColors::primary, 0.2).alpha(), 51);
    EXPECT_EQ(DesktopTheme::textStyle(DesktopTextRole::bodyMedium), (DesktopTextStyle{14.5, std::nullopt, 1.45, 0}));
    EXPECT_EQ(DesktopTheme::textStyle(DesktopTextRole::labelSmall), (DesktopTextStyle{11, 400, std::nullopt, 0.9}));
    EXPECT_EQ(DesktopTheme::textStyle(DesktopTextRole::displayLarge).weight, 500);
    EXPECT_EQ(qApp->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 400);
    EXPECT_EQ(qApp->style()->pixelMetric(QStyle::PM_ScrollBarExtent), 9);
    EXPECT_TRUE(QFontInfo(DesktopTheme::monospaceFont(14)).family().contains(QStringLiteral("JetBrains Mono")));
}

QColor themeTestThumbColour(QScrollBar *bar)
{
    const QImage image = bar->grab().toImage();
    return image.pixelColor(image.width() / 2, 12);
}

TEST(DesktopScrollBehavior, VerticalShowsTheThumbAtRestAndLightensItWhileDragged)
{
    ThemeTestScope theme;
    QScrollArea area;
    auto *content = new QLabel(QStringLiteral("tall"));
    content->setMinimumSize(100, 2000);
    area.setWidget(content);
    area.resize(300, 300);
    DesktopScrollBehavior::apply(area, Qt::Vertical);
    area.show();
    drainPostedEvents();
    QScrollBar *bar = area.verticalScrollBar();
    EXPECT_TRUE(bar->isVisible()); // before any scrolling
    EXPECT_EQ(bar->width(), 9);
    // The viewport ends 13 before the right edge: 9 of bar and 4 of margin.
    EXPECT_EQ(area.width() - (area.viewport()->geometry().right() + 1), 13);
    EXPECT_EQ(themeTestThumbColour(bar).rgba(), DesktopColors::outlineVariant);

    const QPoint onThumb(4, 12);
    QMouseEvent press(QEvent::MouseButtonPress, onThumb, bar->mapToGlobal(onThumb), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &press);
    EXPECT_EQ(themeTestThumbColour(bar).rgba(), DesktopColors::onSurfaceVariant);
    QMouseEvent release(QEvent::MouseButtonRelease, onThumb, bar->mapToGlobal(onThumb), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &release);

    QScrollArea strip;
    auto *wide = new QLabel(QStringLiteral("wide"));
    wide->setMinimumSize(2000, 40);
    strip.setWidget(wide);
    strip.resize(300, 60);
    DesktopScrollBehavior::apply(strip, Qt::Horizontal);
    strip.show();
    EXPECT_FALSE(strip.horizontalScrollBar()->isVisible());
    EXPECT_EQ(strip.viewport()->width(), strip.width() - 2 * strip.frameWidth());
}

} // namespace
} // namespace quintrel
