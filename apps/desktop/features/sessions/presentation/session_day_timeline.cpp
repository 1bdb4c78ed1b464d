#include "apps/desktop/features/sessions/presentation/session_day_timeline.h"

#include "apps/desktop/features/sessions/session_day_timeline_layout.h"
#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/features/session/domain/session_history_grouping.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>

#include <algorithm>

namespace quintrel {

namespace {

constexpr int kTimelineLabelBand = 15;
constexpr int kTimelineBlockBand = 28;
constexpr int kTimelineTickBand = 19;
constexpr int kTimelineLabelWidth = 48;
constexpr int kTimelineStepButton = 28;
constexpr int kCurrentBlockHeight = 24;
constexpr int kOtherBlockHeight = 12;

QString timelineTime(const QDateTime &at) { return at.time().toString(QStringLiteral("HH:mm")); }

std::optional<qint64> bestMsOf(const SessionRecordingSummary &session)
{
    if (const auto lap = bestCountingLap(session))
        return lap->durationMs;
    return std::nullopt;
}

} // namespace

// One session's block; the track lays it out, the block paints itself and takes the click.
class SessionDayTimelineBlock final : public QWidget {
public:
    SessionDayTimelineBlock(SessionDayTimeline &timeline, int index, QWidget *parent)
        : QWidget(parent), m_timeline(timeline), m_index(index)
    {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const SessionRecordingSummary &session = m_timeline.m_sessions[std::size_t(m_index)];
        const bool current = m_index == m_timeline.m_current;
        const auto best = bestMsOf(session);
        std::optional<QRgb> accent;
        if (best && m_timeline.m_allTimeBestLapMs == best)
            accent = kTimingAllTimeBest;
        else if (best && m_timeline.m_dayBestMs == best)
            accent = kTimingSessionBest;
        const bool hovered = underMouse();
        const int h = current ? kCurrentBlockHeight : hovered ? 18 : kOtherBlockHeight;
        const int margin = width() > 4 ? 1 : 0;
        const QRectF box(margin, (height() - h) / 2.0, std::max(1, width() - 2 * margin), h);
        QColor fill = DesktopColors::of(accent.value_or(DesktopColors::onSurfaceVariant));
        if (current)
            fill = DesktopColors::of(DesktopColors::primary);
        else
            fill.setAlphaF(accent ? (hovered ? 1.0 : 0.8) : (hovered ? 0.85 : 0.55));
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(current && accent ? QPen(DesktopColors::of(*accent), 1.5) : Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, h / 2.0, h / 2.0);
        if (current && best) {
            const QString text = formatLapDurationMs(*best);
            p.setFont(DesktopTheme::monospaceFont(11, QFont::Bold));
            if (p.fontMetrics().horizontalAdvance(text) + 14 <= box.width()) {
                p.setPen(DesktopColors::of(DesktopColors::onPrimary));
                p.drawText(box, Qt::AlignCenter, text);
            }
        }
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
            return;
        m_timeline.setFocus();
        if (m_timeline.m_onSelect)
            m_timeline.m_onSelect(m_timeline.m_sessions[std::size_t(m_index)]);
    }

private:
    SessionDayTimeline &m_timeline;
    int m_index;
};

// The scale with its hour ticks, labels and baseline; lays the blocks out on every resize.
class SessionDayTimelineTrack final : public QWidget {
public:
    SessionDayTimelineTrack(SessionDayTimeline &timeline, const AppLocalizations &l10n, QWidget *parent)
        : QWidget(parent), m_timeline(timeline), m_scale(SessionDayTimelineScale::of(timeline.m_sessions))
    {
        setObjectName(QStringLiteral("session-day-timeline"));
        setMinimumHeight(kTimelineLabelBand + kTimelineBlockBand + kTimelineTickBand);
        for (int i = 0; i < int(timeline.m_sessions.size()); ++i) {
            const SessionRecordingSummary &session = timeline.m_sessions[std::size_t(i)];
            auto *block = new SessionDayTimelineBlock(timeline, i, this);
            block->setObjectName(QStringLiteral("session-sibling-") + session.id);
            const QString start = timelineTime(session.startedAt);
            const auto best = bestMsOf(session);
            block->setToolTip(best ? l10n.desktopSessionTimelineEntry(start, session.carName, formatLapDurationMs(*best))
                                   : l10n.desktopSessionTimelineEntryNoLap(start, session.carName));
            m_blocks.push_back(block);
        }
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        const double w = width();
        const auto packed = packSessionTimelineBlocks(m_timeline.m_sessions, m_scale, w);
        for (std::size_t i = 0; i < m_blocks.size() && i < packed.size(); ++i) {
            const SessionTimelineBlock block = isRightToLeft() ? mirroredTimelineBlock(packed[i], w) : packed[i];
            m_blocks[i]->setGeometry(int(block.left), kTimelineLabelBand, std::max(1, int(block.width)), kTimelineBlockBand);
        }
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const double w = width();
        const auto xOf = [&](const QDateTime &t) {
            const double x = m_scale.fraction(t) * w;
            return isRightToLeft() ? w - x : x;
        };
        QColor baseline = DesktopColors::of(DesktopColors::outlineVariant);
        baseline.setAlphaF(0.7);
        p.fillRect(QRectF(0, kTimelineLabelBand + kTimelineBlockBand / 2.0, w, 1), baseline);
        const int step = sessionTimelineLabelStepHours(m_scale, w, kTimelineLabelWidth);
        p.setFont(DesktopTheme::monospaceFont(11));
        QColor tick = DesktopColors::of(DesktopColors::onSurfaceVariant);
        const int tickTop = kTimelineLabelBand + kTimelineBlockBand;
        int hour = 0;
        for (QDateTime at = m_scale.start; at <= m_scale.end; at = at.addSecs(3600), ++hour) {
            const bool labelled = hour % step == 0;
            const double x = std::clamp(xOf(at), 0.0, std::max(w - 1, 0.0));
            tick.setAlphaF(labelled ? 0.7 : 0.3);
            p.fillRect(QRectF(x, tickTop, 1, 4), tick);
            if (!labelled)
                continue;
            const double left = std::clamp(x - kTimelineLabelWidth / 2.0, -12.0, std::max(-12.0, w - 36));
            tick.setAlphaF(0.85);
            p.setPen(tick);
            p.drawText(QRectF(left, tickTop + 5, kTimelineLabelWidth, kTimelineTickBand - 5), Qt::AlignHCenter | Qt::AlignTop,
                timelineTime(at));
        }
        // The open session's start above its block.
        if (m_timeline.m_current >= 0 && std::size_t(m_timeline.m_current) < m_blocks.size()) {
            const QRect block = m_blocks[std::size_t(m_timeline.m_current)]->geometry();
            const double left = std::clamp(block.center().x() - kTimelineLabelWidth / 2.0, 0.0, std::max(w - kTimelineLabelWidth, 0.0));
            p.setFont(DesktopTheme::monospaceFont(11, QFont::Bold));
            p.setPen(DesktopColors::of(DesktopColors::primary));
            p.drawText(QRectF(left, 0, kTimelineLabelWidth, kTimelineLabelBand), Qt::AlignCenter,
                timelineTime(m_timeline.m_sessions[std::size_t(m_timeline.m_current)].startedAt));
        }
    }

private:
    SessionDayTimeline &m_timeline;
    SessionDayTimelineScale m_scale;
    std::vector<SessionDayTimelineBlock *> m_blocks;
};

SessionDayTimeline::SessionDayTimeline(std::vector<SessionRecordingSummary> sessions, QString currentSessionId,
    std::optional<qint64> allTimeBestLapMs, const AppLocalizations &l10n, Select onSelect, QWidget *parent)
    : QWidget(parent)
    , m_sessions(std::move(sessions))
    , m_currentId(std::move(currentSessionId))
    , m_allTimeBestLapMs(allTimeBestLapMs)
    , m_onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("session-day-strip"));
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(l10n.desktopSessionTimelineLabel());
    std::stable_sort(m_sessions.begin(), m_sessions.end(),
        [](const SessionRecordingSummary &a, const SessionRecordingSummary &b) { return a.startedAt < b.startedAt; });
    for (int i = 0; i < int(m_sessions.size()); ++i) {
        if (m_sessions[std::size_t(i)].id == m_currentId)
            m_current = i;
        // The earlier session wins a tie for the day's best.
        if (const auto best = bestMsOf(m_sessions[std::size_t(i)]); best && (!m_dayBestMs || *best < *m_dayBestMs))
            m_dayBestMs = best;
    }
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const auto stepButton = [this](const QString &icon, const QString &tip, const QString &key, int by, bool enabled) {
        auto *button = new QToolButton(this);
        button->setObjectName(key);
        button->setIcon(desktopIcon(icon, DesktopColors::of(DesktopColors::onSurface), 18));
        button->setToolTip(tip);
        button->setFixedSize(kTimelineStepButton, kTimelineStepButton);
        button->setAutoRaise(true);
        button->setEnabled(enabled);
        connect(button, &QToolButton::clicked, this, [this, by] { step(by); });
        return button;
    };
    const int count = int(m_sessions.size());
    // The arrows point the way the strip runs.
    const bool mirrored = isRightToLeft();
    m_previous = stepButton(mirrored ? QStringLiteral("chevron_right") : QStringLiteral("chevron_left"), l10n.desktopSessionTimelinePrevious(),
        QStringLiteral("session-day-timeline-previous"), -1, m_current >= 1);
    m_next = stepButton(mirrored ? QStringLiteral("chevron_left") : QStringLiteral("chevron_right"), l10n.desktopSessionTimelineNext(), QStringLiteral("session-day-timeline-next"),
        1, m_current >= 0 && m_current < count - 1);
    row->addWidget(m_previous, 0, Qt::AlignTop);
    row->addWidget(new SessionDayTimelineTrack(*this, l10n, this), 1);
    row->addWidget(m_next, 0, Qt::AlignTop);
}

void SessionDayTimeline::step(int by)
{
    const int target = m_current + by;
    if (m_current < 0 || target < 0 || target >= int(m_sessions.size()) || !m_onSelect)
        return;
    m_onSelect(m_sessions[std::size_t(target)]);
}

void SessionDayTimeline::keyPressEvent(QKeyEvent *event)
{
    const bool left = event->key() == Qt::Key_Left;
    if ((!left && event->key() != Qt::Key_Right) || m_current < 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Right to left, the earlier session lies to the right.
    const bool earlier = left != isRightToLeft();
    step(earlier ? -1 : 1);
}

} // namespace quintrel
