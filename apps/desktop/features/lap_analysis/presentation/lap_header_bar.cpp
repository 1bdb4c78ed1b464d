#include "apps/desktop/features/lap_analysis/presentation/lap_header_bar.h"

#include "apps/desktop/theme/desktop_theme.h"

#include <QtCore/QEvent>
#include <QtWidgets/QStyle>

#include <algorithm>
#include <utility>

namespace quintrel {

namespace {

constexpr int kHeaderTop = 12;
constexpr int kHeaderBottom = 8;
constexpr int kDividerGap = 12;
constexpr int kDividerHeight = 20;
// Between the lead and the transport under it.
constexpr int kFoldGap = 8;

} // namespace

LapHeaderBar::LapHeaderBar(QWidget *lead, QWidget *transport, int foldIndent, QWidget *parent)
    : QWidget(parent)
    , m_lead(lead)
    , m_divider(new QWidget(this))
    , m_transport(transport)
    , m_foldIndent(foldIndent)
{
    m_lead->setParent(this);
    m_transport->setParent(this);
    m_divider->setAutoFillBackground(true);
    QPalette dividerPalette = m_divider->palette();
    dividerPalette.setColor(QPalette::Window, DesktopColors::of(DesktopColors::outlineVariant));
    m_divider->setPalette(dividerPalette);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int LapHeaderBar::arrange(int width, bool apply) const
{
    const QSize lead = m_lead->sizeHint();
    const QSize transport = m_transport->sizeHint();
    const int beside = 2 * kDividerGap + 1 + transport.width();
    const bool below = lead.width() + beside > width;
    // The divider parts nothing once the transport has a line of its own.
    if (apply)
        m_divider->setVisible(!below);
    // Placed left to right, then mirrored: the back arrow leads the reading side.
    const auto place = [this, width, apply](QWidget *w, const QRect &r) {
        if (apply)
            w->setGeometry(QStyle::visualRect(layoutDirection(), QRect(0, 0, width, height()), r));
    };
    if (!below) {
        const int row = std::max({lead.height(), transport.height(), kDividerHeight});
        const int leadWidth = std::max(0, std::min(lead.width(), width - beside));
        place(m_lead, QRect(0, kHeaderTop, leadWidth, row));
        place(m_divider, QRect(leadWidth + kDividerGap, kHeaderTop + (row - kDividerHeight) / 2, 1, kDividerHeight));
        place(m_transport, QRect(leadWidth + 2 * kDividerGap + 1, kHeaderTop, transport.width(), row));
        return kHeaderTop + row + kHeaderBottom;
    }
    const int indent = std::clamp(width - transport.width(), 0, m_foldIndent);
    place(m_lead, QRect(0, kHeaderTop, std::min(lead.width(), width), lead.height()));
    const int transportTop = kHeaderTop + lead.height() + kFoldGap;
    place(m_transport, QRect(indent, transportTop, std::min(transport.width(), width - indent), transport.height()));
    return transportTop + transport.height() + kHeaderBottom;
}

int LapHeaderBar::heightForWidth(int width) const { return arrange(width, false); }

QSize LapHeaderBar::sizeHint() const
{
    const int width = m_lead->sizeHint().width() + 2 * kDividerGap + 1 + m_transport->sizeHint().width();
    return QSize(width, arrange(width, false));
}

QSize LapHeaderBar::minimumSizeHint() const
{
    const int width = std::max(m_lead->minimumSizeHint().width(), m_foldIndent + m_transport->minimumSizeHint().width());
    return QSize(width, arrange(width, false));
}

bool LapHeaderBar::event(QEvent *event)
{
    // A part whose size changed (a new subtitle, another play label) asks for a new arrangement,
    // and the workbench above for the height it may now take; another direction mirrors the places.
    if (event->type() == QEvent::LayoutRequest) {
        arrange(width(), true);
        // The position's text changes on every tick of the clock, its size not: only a new size
        // asks the workbench for a new layout.
        const std::pair hints {m_lead->sizeHint(), m_transport->sizeHint()};
        if (hints != m_partHints) {
            m_partHints = hints;
            updateGeometry();
        }
    } else if (event->type() == QEvent::LayoutDirectionChange) {
        arrange(width(), true);
    }
    return QWidget::event(event);
}

void LapHeaderBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(width(), true);
}

} // namespace quintrel
