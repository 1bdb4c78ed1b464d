/*
 * Lays out and paints a bar whose minimum height follows the text scale. Two nested rows share one
 * outer row: the leading one takes the stretch and the trailing one keeps its own width, so adding
 * a segment touches just its nested row.
 */
#include "apps/desktop/shell/desktop_status_bar.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_text_scale.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>

#include <algorithm>

namespace quintrel {

double desktopStatusBarHeight(double textScale)
{
    const DesktopTextStyle small = DesktopTheme::textStyle(DesktopTextRole::bodySmall);
    // A style without a line height counts as 1.0: size 12 at scale 1 gives 20, so 24 wins, while
    // scale 2 gives 32.
    return std::max(24.0, small.size * small.lineHeight.value_or(1.0) * textScale + 8.0);
}

DesktopStatusBar::DesktopStatusBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktop-status-bar"));
    setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, DesktopColors::of(DesktopColors::onSurfaceVariant));
    setPalette(pal);
    auto *row = new QHBoxLayout(this);
    // The top margin of 1 keeps segments off the line that paintEvent draws there.
    row->setContentsMargins(12, 1, 12, 0);
    row->setSpacing(12);
    m_leading = new QHBoxLayout();
    m_leading->setSpacing(12);
    m_trailing = new QHBoxLayout();
    m_trailing->setSpacing(12);
    row->addLayout(m_leading, 1);
    row->addLayout(m_trailing);
    m_leading->addStretch(1);
    setMinimumHeight(qRound(desktopStatusBarHeight(desktopTextScale(this))));
}

void DesktopStatusBar::addLeading(QWidget *segment)
{
    segment->setParent(this);
    // Inserts before the closing stretch, which must stay last to keep segments packed at the
    // start.
    m_leading->insertWidget(m_leading->count() - 1, segment);
}

void DesktopStatusBar::addTrailing(QWidget *segment)
{
    segment->setParent(this);
    m_trailing->addWidget(segment);
}

void DesktopStatusBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), DesktopColors::of(DesktopColors::surface));
    p.fillRect(QRect(0, 0, width(), 1), DesktopColors::of(DesktopColors::outlineVariant));
}

} // namespace quintrel
