/*
 * Makes the heading bands of the layout list: an elided label with its font, colours and height
 * set once, which draws a divider over its bottom pixel row.
 */
#include "apps/desktop/features/video_overlay/presentation/layout_section_band.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_elided_label.h"

#include <QtGui/QPainter>

namespace quintrel {

namespace {

// A section heading of the list: one line cut with an ellipsis, a divider along its bottom.
class LayoutSectionBand final : public DesktopElidedLabel {
public:
    using DesktopElidedLabel::DesktopElidedLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The base paints first, so the divider lies on top.
        DesktopElidedLabel::paintEvent(event);
        QPainter p(this);
        p.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
    }
};

} // namespace

DesktopElidedLabel *makeLayoutSectionBand(const QString &label, QWidget *parent)
{
    auto *band = new LayoutSectionBand(label, parent);
    band->setFixedHeight(28);
    // The left inset equals that of the row contents.
    band->setContentsMargins(10, 0, 10, 0);
    QFont font = DesktopTheme::font(DesktopTextRole::labelSmall);
    font.setWeight(QFont::DemiBold);
    band->setFont(font);
    band->setForegroundRole(QPalette::PlaceholderText);
    // Without this the background role set next would not be painted.
    band->setAutoFillBackground(true);
    band->setBackgroundRole(QPalette::AlternateBase);
    return band;
}

} // namespace quintrel
