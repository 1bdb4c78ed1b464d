#include "apps/desktop/features/sessions/presentation/session_day_track_hero.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

namespace quintrel {
namespace {

constexpr double kHeroMargin = 12;
constexpr double kHeroRadius = 8;
constexpr double kHeroStartLineHalf = 6;
constexpr std::size_t kHeroFewestPoints = 4;

} // namespace

SessionDayTrackHero::SessionDayTrackHero(
    std::optional<SessionDayTrackOutline> outline, bool failed, const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent)
{
    if (failed) {
        m_state = State::failed;
        m_message = l10n.unavailable();
    } else if (!outline) {
        m_state = State::loading;
        m_message = l10n.loading();
    } else if (outline->outline.size() < kHeroFewestPoints) {
        m_state = State::empty;
        m_message = l10n.noGpsRoutePoints();
    } else {
        m_state = State::ready;
        m_outline = std::move(*outline);
    }
    static const char *const keys[] = {"session-day-track-hero-loading", "session-day-track-hero-error",
        "session-day-track-hero-empty", "session-day-track-hero"};
    setObjectName(QString::fromLatin1(keys[int(m_state)]));
    setAccessibleName(l10n.sessionTrackOutlineLabel());
    setAccessibleDescription(m_message);
    setMinimumHeight(120);
}

void SessionDayTrackHero::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(DesktopColors::of(DesktopColors::outlineVariant), 1));
    p.setBrush(DesktopColors::of(DesktopColors::surface));
    p.drawRoundedRect(card, kHeroRadius, kHeroRadius);
    if (m_state != State::ready) {
        p.setPen(DesktopColors::of(DesktopColors::onSurfaceVariant));
        p.drawText(card.adjusted(kHeroMargin, kHeroMargin, -kHeroMargin, -kHeroMargin), Qt::AlignCenter | Qt::TextWordWrap,
            m_message);
        return;
    }
    const auto fit = TrackOutlineBestFit::fromOutline(m_outline.outline).fitViewport(width(), height(), kHeroMargin);
    QPainterPath path;
    std::vector<QPointF> points;
    points.reserve(m_outline.outline.size());
    for (const TrackOutlinePoint &point : m_outline.outline) {
        const auto [x, y] = fit.project(point.latitude, point.longitude);
        points.emplace_back(x, y);
    }
    path.moveTo(points.front());
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    path.closeSubpath();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(DesktopColors::of(DesktopColors::tertiary), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    // The start line across the direction of travel at the first point.
    QPointF normal(0, 1);
    for (std::size_t i = 1; i < points.size(); ++i) {
        const QPointF d = points[i] - points.front();
        const double length = std::hypot(d.x(), d.y());
        if (length > 0.5) {
            normal = QPointF(-d.y() / length, d.x() / length);
            break;
        }
    }
    p.setPen(QPen(DesktopColors::of(DesktopColors::onSurface), 2, Qt::SolidLine, Qt::SquareCap));
    p.drawLine(points.front() - normal * kHeroStartLineHalf, points.front() + normal * kHeroStartLineHalf);
}

} // namespace quintrel
