/*
 * Draws the day's track as one closed line fitted into a small card, or a status in its place. The
 * constructor settles on one of four states and never changes it afterwards; the ready state
 * paints, the other three build child widgets for an icon or spinner and a message. Painting goes
 * through a free function that takes its painter and size from outside, so it needs no widget. The
 * corner button flips one flag, and the next paint reads it to decide whether corners are passed
 * on at all.
 */
#include "apps/desktop/features/sessions/presentation/session_day_track_hero.h"

#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_spinner.h"
#include "apps/desktop/widgets/desktop_wrapped_label.h"
#include "quintrel_core/features/tracks/domain/corner_label_placement.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_ui/features/session/presentation/track_travel_arrow.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QToolButton>

#include <QtGui/QPaintDevice>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

namespace quintrel {
namespace {

// Serves as the gap round the fitted line, the inset of the placeholder frame and the margins of
// the status column.
constexpr double kHeroMargin = 12;
constexpr double kHeroRadius = 8;
constexpr double kHeroStartLineHalf = 6;
// Shared by the constructor and the painter, so both draw the border in the same place: 3 points
// count as empty, 4 are drawn.
constexpr std::size_t kHeroFewestPoints = 4;
constexpr int kHeroToggleSize = 18;
constexpr int kHeroToggleInset = 4;

} // namespace

// A turn of "5" gives "T5"; a turn that is unset or an empty text falls back to the name.
QString sessionDayCornerLabel(const TrackNamedCorner &corner)
{
    if (corner.turn && !corner.turn->isEmpty())
        return QStringLiteral("T") + *corner.turn;
    return corner.name;
}

// One fit projects both the line and the corners, so the labels land on the track as drawn. The
// returned texts keep the order of the corners; the list is empty for a placeholder or when no
// corners were passed.
QStringList paintSessionDayTrackOutline(QPainter &p, const QSizeF &size, const std::vector<TrackOutlinePoint> &outline,
    const std::vector<TrackNamedCorner> &corners)
{
    p.setRenderHint(QPainter::Antialiasing);
    if (outline.size() < kHeroFewestPoints) {
        QColor placeholder = DesktopColors::of(DesktopColors::outlineVariant);
        placeholder.setAlphaF(0.4);
        p.setPen(QPen(placeholder, 1.5));
        p.setBrush(Qt::NoBrush);
        // A card narrower or lower than 24 pixels would give a negative size here, so each side
        // stops at zero.
        p.drawRoundedRect(QRectF(kHeroMargin, kHeroMargin, std::max(0.0, size.width() - 2 * kHeroMargin),
                              std::max(0.0, size.height() - 2 * kHeroMargin)),
            kHeroRadius, kHeroRadius);
        return {};
    }
    const auto fit = TrackOutlineBestFit::fromOutline(outline).fitViewport(size.width(), size.height(), kHeroMargin);
    QPainterPath path;
    std::vector<QPointF> points;
    points.reserve(outline.size());
    for (const TrackOutlinePoint &point : outline) {
        const auto [x, y] = fit.project(point.latitude, point.longitude);
        points.emplace_back(x, y);
    }
    path.moveTo(points.front());
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    // Joins the last point to the first, so the outline need not repeat its starting point.
    path.closeSubpath();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(DesktopColors::of(DesktopColors::tertiary), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    // The start line across the direction of travel at the first point, and the arrow along it.
    const std::optional<QPointF> travel = trackTravelUnitAt(points, points.front());
    // A quarter turn of the travel direction: travel (1, 0) gives (0, 1), an upright line across a
    // track running sideways. With no direction to be had, the line is upright as well and the
    // arrow is left out.
    const QPointF normal = travel ? QPointF(-travel->y(), travel->x()) : QPointF(0, 1);
    const QColor ink = DesktopColors::of(DesktopColors::onSurface);
    p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::SquareCap));
    // Six pixels to either side of the first point; the square caps of the 2-pixel pen add one
    // more at each end.
    p.drawLine(points.front() - normal * kHeroStartLineHalf, points.front() + normal * kHeroStartLineHalf);
    if (travel)
        paintTrackTravelArrow(p, points.front(), ink, *travel);

    if (corners.empty())
        return {};
    // At 96 dots per inch the size below comes to 9.5 * 72 / 96 = 7.125 points.
    QFont font = p.font();
    // 9.5 px whatever the text scale: a pixel size must be whole, a point size need not.
    font.setPointSizeF(9.5 * 72.0 / (p.device() ? p.device()->logicalDpiY() : 96));
    font.setWeight(QFont::Bold);
    const QFontMetricsF metrics(font, p.device());
    std::vector<CornerLabelRequest> requests;
    QStringList texts;
    for (const TrackNamedCorner &corner : corners) {
        const QString text = sessionDayCornerLabel(corner);
        const auto [x, y] = fit.project(corner.latitude, corner.longitude);
        texts << text;
        // The box leaves 4 pixels on either side of the text and 1.5 above and below. The drawing
        // below uses the same 4 and 1.5, so the two must change together.
        requests.push_back({metrics.horizontalAdvance(text) + 8, metrics.height() + 3, x, y});
    }
    std::vector<OutlinePixel> pixels;
    pixels.reserve(points.size());
    for (const QPointF &point : points)
        pixels.push_back({point.x(), point.y()});
    const auto placed = placeCornerLabels({size.height(), size.width(), 0, 0}, requests, pixels);
    QColor background = DesktopColors::of(DesktopColors::surface);
    background.setAlphaF(0.82);
    p.setFont(font);
    QStringList shown;
    // Placements answer the requests by index, which is why the texts were collected in the same
    // loop. An unset entry is a label that found no room.
    for (std::size_t i = 0; i < placed.size() && i < std::size_t(texts.size()); ++i) {
        if (!placed[i])
            continue;
        const QRectF box(placed[i]->x, placed[i]->y, placed[i]->width, placed[i]->height);
        p.setPen(Qt::NoPen);
        p.setBrush(background);
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        p.setPen(ink);
        // Drawing at a point sets the baseline, not the top of the text, hence the added ascent.
        p.drawText(QPointF(box.x() + 4, box.y() + 1.5 + metrics.ascent()), texts[int(i)]);
        shown << texts[int(i)];
    }
    return shown;
}

// Failure is tested first, so it wins even when an outline came with it. The outline is kept only
// in the ready state; in the others the member stays as default-built.
SessionDayTrackHero::SessionDayTrackHero(
    std::optional<SessionDayTrackOutline> outline, bool failed, const AppLocalizations &l10n, QWidget *parent)
    : QWidget(parent)
    , m_l10n(l10n)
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
    // Indexed by the state's number: the order must follow the enum (loading, failed, empty,
    // ready), or a card carries another state's name.
    static const char *const keys[] = {"session-day-track-hero-loading", "session-day-track-hero-error",
        "session-day-track-hero-empty", "session-day-track-hero"};
    setObjectName(QString::fromLatin1(keys[int(m_state)]));
    setAccessibleName(l10n.sessionTrackOutlineLabel());
    // The message is empty in the ready state, so the description is then empty too.
    setAccessibleDescription(m_message);
    setMinimumHeight(120);
    if (m_state != State::ready)
        buildStatus();
    // The button exists only for a ready card with corners to name. Code that can run without it,
    // such as the resize handler, has to test the pointer.
    if (m_state == State::ready && !m_outline.namedCorners.empty()) {
        m_cornerToggle = new QToolButton(this);
        m_cornerToggle->setObjectName(QStringLiteral("session-day-track-hero-corner-names"));
        m_cornerToggle->setAutoRaise(true);
        // An icon button of the dense kind: the 18-pixel icon fills it, with no text button's
        // padding to push it out of view.
        setProperty("desktopDense", true);
        setDesktopButtonVariant(m_cornerToggle, "icon");
        m_cornerToggle->setCheckable(true);
        m_cornerToggle->setFixedSize(kHeroToggleSize + 4, kHeroToggleSize + 4);
        m_cornerToggle->setIconSize(QSize(kHeroToggleSize, kHeroToggleSize));
        connect(m_cornerToggle, &QToolButton::clicked, this, [this] { toggleCornerNames(); });
        showCornerToggle();
    }
}

// Reads the state and the message, so the constructor calls it after both are set.
void SessionDayTrackHero::buildStatus()
{
    // The spinner or the state's icon, and the message under it, centred in the card.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kHeroMargin, kHeroMargin, kHeroMargin, kHeroMargin);
    column->setSpacing(0);
    column->addStretch(1);
    const QColor secondary = DesktopColors::of(DesktopColors::onSurfaceVariant);
    if (m_state == State::loading) {
        auto *spinner = new DesktopSpinner(16, 2, this);
        spinner->setObjectName(QStringLiteral("session-day-track-hero-spinner"));
        column->addWidget(spinner, 0, Qt::AlignHCenter);
    } else {
        const QString name = m_state == State::failed ? QStringLiteral("warning") : QStringLiteral("route");
        auto *icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("session-day-track-hero-icon-") + name);
        icon->setFixedSize(18, 18);
        icon->setPixmap(desktopIconPixmap(name, secondary, 18));
        column->addWidget(icon, 0, Qt::AlignHCenter);
    }
    column->addSpacing(8);
    auto *message = new DesktopWrappedLabel(m_message, this, 2);
    message->setObjectName(QStringLiteral("session-day-track-hero-message"));
    message->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    message->setAlignment(Qt::AlignCenter);
    QPalette palette = message->palette();
    palette.setColor(QPalette::WindowText, secondary);
    message->setPalette(palette);
    column->addWidget(message);
    column->addStretch(1);
}

void SessionDayTrackHero::toggleCornerNames()
{
    m_showCorners = !m_showCorners;
    AppLog::of("desktop_sessions").debug(QStringLiteral("Day hero corner names toggled."), {{"shown", m_showCorners}});
    showCornerToggle();
    update();
}

void SessionDayTrackHero::showCornerToggle()
{
    // A click has already flipped the checkable button; setting it from the flag keeps the look,
    // icon and tooltip tied to one value.
    m_cornerToggle->setChecked(m_showCorners);
    m_cornerToggle->setIcon(desktopIcon(m_showCorners ? QStringLiteral("label") : QStringLiteral("label_outline"),
        DesktopColors::of(DesktopColors::onSurface), kHeroToggleSize));
    m_cornerToggle->setToolTip(m_showCorners ? m_l10n->analysisMapCornerNamesHide() : m_l10n->analysisMapCornerNamesShow());
    m_cornerToggle->setAccessibleName(m_cornerToggle->toolTip());
}

// In a card 300 wide the 22-pixel button starts at 300 - 4 - 22 = 274; right to left, the mirrored
// box starts at 4.
void SessionDayTrackHero::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_cornerToggle) {
        const QRect box(width() - kHeroToggleInset - m_cornerToggle->width(), kHeroToggleInset, m_cornerToggle->width(),
            m_cornerToggle->height());
        m_cornerToggle->setGeometry(QStyle::visualRect(layoutDirection(), rect(), box));
    }
}

void SessionDayTrackHero::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the 1-pixel border on pixel centres, where it stays sharp and
    // inside the widget.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(DesktopColors::of(DesktopColors::outlineVariant), 1));
    p.setBrush(DesktopColors::of(DesktopColors::surface));
    p.drawRoundedRect(card, kHeroRadius, kHeroRadius);
    if (m_state != State::ready)
        return; // the status's own widgets show it
    // An empty list for hidden names makes the painter return before any label work.
    paintSessionDayTrackOutline(p, size(), m_outline.outline, m_showCorners ? m_outline.namedCorners : std::vector<TrackNamedCorner>{});
}

} // namespace quintrel
