/*
 * Draws one day's sessions as blocks along an hour scale, with step buttons and a drop-down
 * picker, and reports the chosen session through a callback. The timeline holds the shared state:
 * the sorted sessions, the open, day-best and hovered ones, and the metrics. The track and its
 * blocks read that state by reference and by index. A hover goes from a block to the timeline,
 * then back through the track to each block, which moves to its new look. Clicks, arrow keys, step
 * buttons and picker rows all end in the same callback. Sorting has to come before the track is
 * built, and the metrics before anything is laid out.
 */
#include "apps/desktop/features/sessions/presentation/session_day_timeline.h"

#include "apps/desktop/features/sessions/session_day_timeline_layout.h"
#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "apps/desktop/platform/desktop_reduced_motion.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "apps/desktop/widgets/desktop_text_scale.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/features/session/domain/session_history_grouping.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/domain_labels.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtCore/QSet>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidgetAction>

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

// One duration serves height, colours and border alike, since a single motion drives the whole
// look.
constexpr int kBlockMotionMs = 140;

QString timelineTime(const QDateTime &at) { return at.time().toString(QStringLiteral("HH:mm")); }

// Empty when the session has no counting lap. Callers test for that before comparing, because two
// empty optionals are equal and would pass for a match.
std::optional<qint64> bestMsOf(const SessionRecordingSummary &session)
{
    if (const auto lap = bestCountingLap(session))
        return lap->durationMs;
    return std::nullopt;
}

} // namespace

// How a block is drawn; changes move from one look to the next.
struct SessionDayTimelineBlockLook {
    double height = 0;
    QColor fill;
    QColor border;
    double borderWidth = 0;

    // Blends every part linearly: t = 0 gives a, t = 1 gives b, and heights 10 and 20 at t = 0.25
    // give 12.5. The easing is already in the t passed in, so it must not be applied again here.
    static SessionDayTimelineBlockLook between(const SessionDayTimelineBlockLook &a, const SessionDayTimelineBlockLook &b, double t)
    {
        const auto mix = [t](const QColor &x, const QColor &y) {
            return QColor::fromRgbF(float(x.redF() + (y.redF() - x.redF()) * t), float(x.greenF() + (y.greenF() - x.greenF()) * t),
                float(x.blueF() + (y.blueF() - x.blueF()) * t), float(x.alphaF() + (y.alphaF() - x.alphaF()) * t));
        };
        return {a.height + (b.height - a.height) * t, mix(a.fill, b.fill), mix(a.border, b.border),
            a.borderWidth + (b.borderWidth - a.borderWidth) * t};
    }
    // Lets retarget() tell whether a change of state changes this block's look at all.
    bool operator==(const SessionDayTimelineBlockLook &) const = default;
};

// One session's block; the track lays it out, the block paints itself and takes the click.
class SessionDayTimelineBlock final : public QWidget {
public:
    // The index is a position in the timeline's sorted sessions, so the blocks can only be made
    // after the sort. target() also reads the open and day-best indices, which must be known by
    // then. The size taken here is provisional: the timeline's applyMetrics() settles every block
    // once the metrics are computed.
    SessionDayTimelineBlock(SessionDayTimeline &timeline, int index, QWidget *parent)
        : QWidget(parent), m_timeline(timeline), m_index(index), m_motion(new QVariantAnimation(this))
    {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        m_motion->setObjectName(QStringLiteral("session-day-timeline-motion"));
        m_motion->setDuration(kBlockMotionMs);
        m_motion->setEasingCurve(QEasingCurve::OutCubic);
        // The motion runs over a plain 0 to 1 and look() uses it as the blend factor, so the end
        // points need no change when the target does. With the cubic ease-out, half the time (70
        // of 140 ms) already gives 0.875.
        m_motion->setStartValue(0.0);
        m_motion->setEndValue(1.0);
        connect(m_motion, &QVariantAnimation::valueChanged, this, [this] { shown(); });
        m_from = m_to = target();
        shown();
    }

    // Moves towards the look of the block's state from wherever it stands now.
    void retarget()
    {
        // Compared with the look being moved to, not the one on screen. Every hover change calls
        // this on all blocks, and a block whose target stays the same must keep its running motion
        // rather than start it again.
        const SessionDayTimelineBlockLook next = target();
        if (next == m_to)
            return;
        // From where the block stands now, read before the motion stops.
        m_from = look();
        // Set only after look() has been read, as look() blends towards m_to; a stopped motion
        // would also report the end of the blend instead of the point reached.
        m_to = next;
        m_motion->stop();
        // With reduced motion no value change will arrive to publish the new height and repaint,
        // so shown() is called by hand.
        if (m_timeline.m_reducedMotion && m_timeline.m_reducedMotion->reduced()) {
            m_from = next;
            shown();
            return;
        }
        m_motion->start();
    }

    // Takes the state's look at once: sizes that change with the text scale do not move.
    void settle()
    {
        // Stopping first matters: a motion still running would go on blending and publishing after
        // the new look is set.
        m_motion->stop();
        m_from = m_to = target();
        shown();
    }

    // A motion that is not running counts as finished, so m_to alone decides the look at rest,
    // including before the first run.
    SessionDayTimelineBlockLook look() const
    {
        const double t = m_motion->state() == QAbstractAnimation::Running ? m_motion->currentValue().toDouble() : 1.0;
        return SessionDayTimelineBlockLook::between(m_from, m_to, t);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const SessionRecordingSummary &session = m_timeline.m_sessions[std::size_t(m_index)];
        const SessionDayTimelineBlockLook now = look();
        const double h = now.height;
        // One pixel is left free on each side so that neighbouring blocks stay apart, but not on
        // blocks of 4 pixels or less, which would almost vanish: a width of 5 draws 3, a width of
        // 4 draws all 4.
        const int margin = width() > 4 ? 1 : 0;
        // The widget fills the whole block band and the shape is centred in it, so the height can
        // change without moving the widget, and the band above and below a low block still takes
        // hover and clicks.
        const QRectF box(margin, (height() - h) / 2.0, std::max(1, width() - 2 * margin), h);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(now.borderWidth > 0 ? QPen(now.border, now.borderWidth) : QPen(Qt::NoPen));
        p.setBrush(now.fill);
        p.drawRoundedRect(box, h / 2.0, h / 2.0);
        const auto best = bestMsOf(session);
        // Only the open session's block carries its best lap, and only when the text fits with 7
        // pixels to spare on each side: a text 50 wide needs a box of at least 64. Otherwise it is
        // left out rather than cut.
        if (m_index == m_timeline.m_current && best) {
            const QString text = formatLapDurationMs(*best);
            p.setFont(DesktopTheme::monospaceFont(m_timeline.m_metrics.textSize, QFont::Bold));
            if (p.fontMetrics().horizontalAdvance(text) + 14 <= box.width()) {
                p.setPen(DesktopColors::of(DesktopColors::onPrimary));
                p.drawText(box, Qt::AlignCenter, text);
            }
        }
    }
    void enterEvent(QEnterEvent *event) override
    {
        QWidget::enterEvent(event);
        m_timeline.setHovered(m_timeline.m_sessions[std::size_t(m_index)].id);
        // At once, not after the style's hover delay; it goes when the pointer leaves the block.
        QToolTip::showText(event->globalPosition().toPoint(), toolTip(), this, rect());
    }
    void leaveEvent(QEvent *event) override
    {
        QWidget::leaveEvent(event);
        // Clears the hover only while it is still this block's, so that one already passed to
        // another block is not wiped out.
        if (m_timeline.m_hoveredId == m_timeline.m_sessions[std::size_t(m_index)].id)
            m_timeline.setHovered({});
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A release outside the block drops the click, so a press can be abandoned by dragging
        // away.
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
            return;
        // Focus goes to the timeline, not the block, because the timeline is what handles the
        // arrow keys.
        m_timeline.setFocus();
        if (m_timeline.m_onSelect)
            m_timeline.m_onSelect(m_timeline.m_sessions[std::size_t(m_index)]);
    }

private:
    // Works out the look at rest from the timeline's state, without touching the motion. Being
    // open outranks being hovered for the height.
    SessionDayTimelineBlockLook target() const
    {
        const SessionRecordingSummary &session = m_timeline.m_sessions[std::size_t(m_index)];
        const SessionDayTimelineMetrics &m = m_timeline.m_metrics;
        const bool current = m_index == m_timeline.m_current;
        const bool hovered = !m_timeline.m_hoveredId.isEmpty() && m_timeline.m_hoveredId == session.id;
        const auto best = bestMsOf(session);
        std::optional<QRgb> accent;
        // The all-time best outranks the day's best when a session holds both. A day-best index of
        // -1 matches no block.
        if (best && m_timeline.m_allTimeBestLapMs == best)
            accent = kTimingAllTimeBest;
        else if (m_index == m_timeline.m_dayBestIndex)
            accent = kTimingSessionBest;
        SessionDayTimelineBlockLook next;
        next.height = current ? m.currentBlock : hovered ? m.hoveredBlock : m.otherBlock;
        // The open block is always filled with the primary colour, so its best-lap accent moves to
        // a 1.5 pixel border. Other blocks show the accent as their fill, at 0.8 opacity or 1.0
        // when hovered; without an accent these are 0.55 and 0.85.
        if (current) {
            next.fill = DesktopColors::of(DesktopColors::primary);
        } else {
            next.fill = DesktopColors::of(accent.value_or(DesktopColors::onSurfaceVariant));
            next.fill.setAlphaF(accent ? (hovered ? 1.0f : 0.8f) : (hovered ? 0.85f : 0.55f));
        }
        // Without a border it fades out in the fill's colour.
        next.border = current && accent ? DesktopColors::of(*accent) : next.fill;
        next.borderWidth = current && accent ? 1.5 : 0;
        return next;
    }
    // Publishes the height drawn, for automation, and repaints.
    void shown()
    {
        setProperty("blockHeight", look().height);
        update();
    }

    // Blocks keep no copy of session or state; everything is looked up here at the moment of use,
    // so a change in the timeline needs only a retarget or settle to show.
    SessionDayTimeline &m_timeline;
    int m_index;
    QVariantAnimation *m_motion;
    // The two ends of the current blend; settle() makes them equal, which leaves nothing to move.
    SessionDayTimelineBlockLook m_from;
    SessionDayTimelineBlockLook m_to;
};

// The picker's button is as wide as what it holds: the position and the expand icon.
class SessionDayPickerButton final : public QToolButton {
public:
    using QToolButton::QToolButton;
    // A tool button's own hint knows its text and icon but not a layout placed on it. The width
    // therefore comes from the layout, and the height stays the button's own.
    QSize sizeHint() const override
    {
        const QSize own = QToolButton::sizeHint();
        return layout() ? QSize(layout()->sizeHint().width(), own.height()) : own;
    }
    // The same as the preferred size, so a narrow row takes space from the track and does not
    // squeeze the position text.
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// The scale with its hour ticks, labels and baseline; lays the blocks out on every resize.
class SessionDayTimelineTrack final : public QWidget {
public:
    // Derives the scale from the sessions once, here, and makes one block per session in the same
    // order, so a session index is also an index into m_blocks.
    SessionDayTimelineTrack(SessionDayTimeline &timeline, const AppLocalizations &l10n, QWidget *parent)
        : QWidget(parent), m_timeline(timeline), m_scale(SessionDayTimelineScale::of(timeline.m_sessions))
    {
        setObjectName(QStringLiteral("session-day-timeline"));
        for (int i = 0; i < int(timeline.m_sessions.size()); ++i) {
            const SessionRecordingSummary &session = timeline.m_sessions[std::size_t(i)];
            auto *block = new SessionDayTimelineBlock(timeline, i, this);
            block->setObjectName(QStringLiteral("session-sibling-") + session.id);
            const QString start = timelineTime(session.startedAt);
            const auto best = bestMsOf(session);
            // A session without a counting lap gets the text that has no lap time in it.
            block->setToolTip(best ? l10n.desktopSessionTimelineEntry(start, sessionCarDisplayName(session.carName, l10n), formatLapDurationMs(*best))
                                   : l10n.desktopSessionTimelineEntryNoLap(start, sessionCarDisplayName(session.carName, l10n)));
            m_blocks.push_back(block);
        }
        // The start time over the shown block; screen readers have the blocks' own texts.
        m_label = new QLabel(this);
        m_label->setObjectName(QStringLiteral("session-day-timeline-label"));
        m_label->setTextFormat(Qt::PlainText);
        m_label->setAlignment(Qt::AlignCenter);
        // The pointer passes through the label, so it cannot take hover or clicks from what lies
        // beneath.
        m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_label->setAccessibleName(QString());
    }

    // After a change of text scale: the bands' heights and every block's look.
    void applyMetrics()
    {
        const SessionDayTimelineMetrics &m = m_timeline.m_metrics;
        setMinimumHeight(int(std::ceil(m.labelBand + m.blockBand + m.tickBand)));
        layOut();
        for (SessionDayTimelineBlock *block : m_blocks)
            block->settle();
        update();
    }
    // For changes of hover: the blocks keep their geometry, and only their looks and the label's
    // place and text change.
    void retargetBlocks()
    {
        for (SessionDayTimelineBlock *block : m_blocks)
            block->retarget();
        placeLabel();
        update();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        layOut();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const double w = width();
        // Mirrors the position for right-to-left layouts, matching the mirrored blocks and the
        // hour texts.
        const auto xOf = [&](const QDateTime &t) {
            const double x = m_scale.fraction(t) * w;
            return isRightToLeft() ? w - x : x;
        };
        const SessionDayTimelineMetrics &m = m_timeline.m_metrics;
        QColor baseline = DesktopColors::of(DesktopColors::outlineVariant);
        baseline.setAlphaF(0.7);
        p.fillRect(QRectF(0, m.labelBand + m.blockBand / 2.0, w, 1), baseline);
        // The timeline's paintEvent() asks for the same step with the same scale, width and label
        // width. Both must stay alike, or the stronger ticks would no longer stand over the hour
        // texts.
        const int step = sessionTimelineLabelStepHours(m_scale, w, m.labelWidth);
        QColor tick = DesktopColors::of(DesktopColors::onSurfaceVariant);
        const double tickTop = m.labelBand + m.blockBand;
        int hour = 0;
        // Counts hours from the scale's start, not from midnight: with a start of 09:00 and a step
        // of 2, the strong ticks are 09:00, 11:00 and 13:00, and those between are fainter.
        for (QDateTime at = m_scale.start; at <= m_scale.end; at = at.addSecs(3600), ++hour) {
            const bool labelled = hour % step == 0;
            // A tick is one pixel wide, so one at the far end would fall just outside: in a track
            // 600 wide, 600 becomes 599. The inner max keeps the upper bound from dropping below 0
            // when the track has no width yet.
            const double x = std::clamp(xOf(at), 0.0, std::max(w - 1, 0.0));
            tick.setAlphaF(labelled ? 0.7 : 0.3);
            p.fillRect(QRectF(x, tickTop, 1, m.tickMark), tick);
            // Labelled hours also get a very faint line through the block band, which the blocks
            // cover because child widgets paint over their parent.
            if (labelled) {
                QColor line = DesktopColors::of(DesktopColors::onSurface);
                line.setAlphaF(0.06);
                p.fillRect(QRectF(x, m.labelBand, 1, m.blockBand), line);
            }
        }
    }

public:
    const SessionDayTimelineScale &scale() const { return m_scale; }

private:
    // Places the blocks for the present width and metrics. Packing works left to right, and
    // right-to-left layouts mirror its result. A block is kept at least 1 pixel wide after the cut
    // to whole pixels, so a very short session does not disappear.
    void layOut()
    {
        const SessionDayTimelineMetrics &m = m_timeline.m_metrics;
        const double w = width();
        const auto packed = packSessionTimelineBlocks(m_timeline.m_sessions, m_scale, w);
        for (std::size_t i = 0; i < m_blocks.size() && i < packed.size(); ++i) {
            const SessionTimelineBlock block = isRightToLeft() ? mirroredTimelineBlock(packed[i], w) : packed[i];
            m_blocks[i]->setGeometry(int(block.left), int(m.labelBand), std::max(1, int(block.width)), int(std::ceil(m.blockBand)));
        }
        // Comes last because the label is placed from the block geometry just set.
        placeLabel();
    }

    // The hovered session's start above its block, else the open one's.
    void placeLabel()
    {
        const SessionDayTimelineMetrics &m = m_timeline.m_metrics;
        const int shown = m_timeline.labelledIndex();
        // There is nothing to label when no session is hovered and none is open.
        if (shown < 0 || std::size_t(shown) >= m_blocks.size()) {
            m_label->hide();
            return;
        }
        const QRect block = m_blocks[std::size_t(shown)]->geometry();
        const double w = width();
        // Centres the label on its block but keeps it inside the track: a label 40 wide over a
        // block centred at 10 would start at -10 and is moved to 0. In a track narrower than the
        // label it starts at 0.
        const double left = std::clamp(block.center().x() - m.labelWidth / 2.0, 0.0, std::max(w - m.labelWidth, 0.0));
        m_label->setFont(DesktopTheme::monospaceFont(m.textSize, QFont::Bold));
        QPalette palette = m_label->palette();
        // The colour tells the two cases apart: primary for the open session, the plain text
        // colour for one that is only hovered.
        palette.setColor(QPalette::WindowText,
            DesktopColors::of(shown == m_timeline.m_current ? DesktopColors::primary : DesktopColors::onSurface));
        m_label->setPalette(palette);
        m_label->setText(timelineTime(m_timeline.m_sessions[std::size_t(shown)].startedAt));
        m_label->setGeometry(QRectF(left, 0, m.labelWidth, m.labelBand).toAlignedRect());
        m_label->show();
    }

    SessionDayTimeline &m_timeline;
    SessionDayTimelineScale m_scale;
    std::vector<SessionDayTimelineBlock *> m_blocks;
    QLabel *m_label = nullptr;
};

// The sessions may come in any order. If the given id is not among them no session is open, which
// the code reads from a negative m_current: both step buttons are off, the arrow keys do nothing
// and the position is hidden.
SessionDayTimeline::SessionDayTimeline(std::vector<SessionRecordingSummary> sessions, QString currentSessionId,
    std::optional<qint64> allTimeBestLapMs, const AppLocalizations &l10n, Select onSelect, QWidget *parent)
    : QWidget(parent)
    , m_sessions(std::move(sessions))
    , m_currentId(std::move(currentSessionId))
    , m_allTimeBestLapMs(allTimeBestLapMs)
    , m_onSelect(std::move(onSelect))
    , m_l10n(l10n)
{
    setObjectName(QStringLiteral("session-day-strip"));
    // Focused by a click on a block only, never by Tab.
    setFocusPolicy(Qt::ClickFocus);
    setProperty("focusLabel", QStringLiteral("session day timeline"));
    setAccessibleName(l10n.desktopSessionTimelineLabel());
    // Stable, so sessions with the same start time keep the order they were given in. Every index
    // used later refers to this order.
    std::stable_sort(m_sessions.begin(), m_sessions.end(),
        [](const SessionRecordingSummary &a, const SessionRecordingSummary &b) { return a.startedAt < b.startedAt; });
    for (int i = 0; i < int(m_sessions.size()); ++i) {
        if (m_sessions[std::size_t(i)].id == m_currentId)
            m_current = i;
        // The earlier session wins a tie for the day's best.
        const auto best = bestMsOf(m_sessions[std::size_t(i)]);
        // The index only ever points at a session that has a best lap, which is what makes the
        // inner dereference valid. Bests of 92000, none, 91500 and 91500 give index 2, as only a
        // strictly faster lap replaces it.
        if (best && (m_dayBestIndex < 0 || *best < *bestMsOf(m_sessions[std::size_t(m_dayBestIndex)])))
            m_dayBestIndex = i;
    }
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // The buttons stand below the label band, level with the blocks.
    const auto placed = [this, row](QWidget *control, int stretch = 0) {
        auto *column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(control);
        column->addStretch(1);
        m_controlColumns.push_back(column);
        row->addLayout(column, stretch);
    };
    const auto stepButton = [this](const QString &icon, const QString &tip, const QString &key, int by, bool enabled) {
        auto *button = new QToolButton(this);
        button->setObjectName(key);
        // The icon's name is stored on the button because the icon itself is drawn in
        // applyMetrics(), anew for each size.
        button->setProperty("iconName", icon);
        button->setToolTip(tip);
        button->setAutoRaise(true);
        button->setEnabled(enabled);
        connect(button, &QToolButton::clicked, this, [this, by] { step(by); });
        return button;
    };
    const int count = int(m_sessions.size());
    // The arrows point the way the strip runs.
    const bool mirrored = isRightToLeft();
    // Off at the first session and when none is open; the next button is likewise off at the last
    // one. With three sessions and the first open, only next is on.
    m_previous = stepButton(mirrored ? QStringLiteral("chevron_right") : QStringLiteral("chevron_left"), l10n.desktopSessionTimelinePrevious(),
        QStringLiteral("session-day-timeline-previous"), -1, m_current >= 1);
    m_next = stepButton(mirrored ? QStringLiteral("chevron_left") : QStringLiteral("chevron_right"), l10n.desktopSessionTimelineNext(), QStringLiteral("session-day-timeline-next"),
        1, m_current >= 0 && m_current < count - 1);
    // Its constructor reads the sorted sessions and both indices, so it cannot move above the loop
    // that finds them.
    m_track = new SessionDayTimelineTrack(*this, l10n, this);
    placed(m_previous);
    row->addWidget(m_track, 1);
    placed(m_next);
    row->addSpacing(4);

    m_picker = new SessionDayPickerButton(this);
    m_picker->setObjectName(QStringLiteral("session-day-picker"));
    m_picker->setToolTip(l10n.desktopSessionTimelineLabel());
    m_picker->setAutoRaise(true);
    // The position, then the expand icon: elements of their own over the bare button.
    auto *content = new QHBoxLayout(m_picker);
    content->setContentsMargins(6, 0, 2, 0);
    content->setSpacing(2);
    m_position = new QLabel(m_picker);
    m_position->setObjectName(QStringLiteral("session-day-timeline-position"));
    m_position->setTextFormat(Qt::PlainText);
    // Both labels let the mouse through, as they cover the button and would otherwise keep its
    // clicks from it.
    m_position->setAttribute(Qt::WA_TransparentForMouseEvents);
    setDesktopTextColour(m_position, DesktopColors::of(DesktopColors::onSurfaceVariant));
    m_expand = new QLabel(m_picker);
    m_expand->setAttribute(Qt::WA_TransparentForMouseEvents);
    content->addWidget(m_position);
    content->addWidget(m_expand);
    // Shown counting from 1: index 1 of 4 sessions is passed as position 2 of 4.
    if (m_current >= 0)
        m_position->setText(l10n.desktopSessionPickerPosition(m_current + 1, count));
    m_position->setVisible(m_current >= 0);
    m_picker->setAccessibleName(m_current >= 0 ? m_position->text() : l10n.desktopSessionTimelineLabel());
    connect(m_picker, &QToolButton::clicked, this, [this] { openPicker(); });
    placed(m_picker);
    // Must stay last: it touches the step buttons, the picker with its labels, the control columns
    // and the track, and gives all of them their first real size.
    applyMetrics();
}

// An empty value returns to the screen's scale.
void SessionDayTimeline::setTextScale(std::optional<double> scale)
{
    m_textScale = scale;
    applyMetrics();
}

void SessionDayTimeline::applyMetrics()
{
    // Stored before anything else because the track and the blocks read the metrics from here
    // while they are resized below.
    m_metrics = SessionDayTimelineMetrics::of(m_textScale.value_or(desktopTextScale(this)));
    const SessionDayTimelineMetrics &m = m_metrics;
    const int button = int(std::round(m.stepButton));
    const int icon = int(std::round(m.stepIcon));
    for (QToolButton *step : {m_previous, m_next}) {
        step->setFixedSize(button, button);
        step->setIconSize(QSize(icon, icon));
        step->setIcon(desktopIcon(step->property("iconName").toString(), DesktopColors::of(DesktopColors::onSurface), icon));
    }
    m_picker->setFixedHeight(button);
    m_expand->setPixmap(desktopIcon(QStringLiteral("expand_more"), DesktopColors::of(DesktopColors::onSurfaceVariant), icon).pixmap(icon, icon));
    m_expand->setFixedSize(icon, icon);
    m_position->setFont(DesktopTheme::monospaceFont(m.scaled(12)));
    // Pushes the controls down by the label band, which only the track uses.
    for (QVBoxLayout *column : m_controlColumns)
        column->setContentsMargins(0, int(std::round(m.labelBand)), 0, 0);
    // The cast holds because the constructor assigns nothing but a SessionDayTimelineTrack to
    // m_track.
    static_cast<SessionDayTimelineTrack *>(m_track)->applyMetrics();
    updateGeometry();
    // The hour texts are painted by this widget, so repainting the track alone would leave them at
    // the old size.
    update();
}

// A hovered id that matches no session falls back to the open one, so the result may still be
// negative.
int SessionDayTimeline::labelledIndex() const
{
    if (!m_hoveredId.isEmpty()) {
        for (int i = 0; i < int(m_sessions.size()); ++i) {
            if (m_sessions[std::size_t(i)].id == m_hoveredId)
                return i;
        }
    }
    return m_current;
}

// An empty id means no hover. An unchanged id returns early, which spares a pass over all blocks.
void SessionDayTimeline::setHovered(const QString &id)
{
    if (id == m_hoveredId)
        return;
    m_hoveredId = id;
    static_cast<SessionDayTimelineTrack *>(m_track)->retargetBlocks();
}

void SessionDayTimeline::paintEvent(QPaintEvent *)
{
    // The hour labels may reach a quarter of their width past either end of the track, so they
    // are drawn here, under the track and the step buttons.
    auto *track = static_cast<SessionDayTimelineTrack *>(m_track);
    const SessionDayTimelineScale &scale = track->scale();
    const double w = m_track->width();
    // Positions are worked out in the track's coordinates and shifted by its left edge only when
    // drawn, as this painter covers the whole strip.
    const double origin = m_track->x();
    const SessionDayTimelineMetrics &m = m_metrics;
    const int step = sessionTimelineLabelStepHours(scale, w, m.labelWidth);
    QPainter p(this);
    QFont tickFont = DesktopTheme::monospaceFont(m.textSize);
    tickFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
    p.setFont(tickFont);
    QColor text = DesktopColors::of(DesktopColors::onSurfaceVariant);
    text.setAlphaF(0.85);
    p.setPen(text);
    const double top = m_track->y() + m.labelBand + m.blockBand + m.scaled(4) + 1;
    int hour = 0;
    for (QDateTime at = scale.start; at <= scale.end; at = at.addSecs(3600), ++hour) {
        if (hour % step != 0)
            continue;
        double x = scale.fraction(at) * w;
        if (isRightToLeft())
            x = w - x;
        // The same limit as for the tick mark, so text and tick share one position at the ends.
        x = std::clamp(x, 0.0, std::max(w - 1, 0.0));
        // With 12 and 36 as the scaled values and a track 600 wide, the left edge stays between
        // -12 and 564. The inner max keeps the upper limit from falling below the lower one on a
        // very narrow track.
        const double left = std::clamp(x - m.labelWidth / 2.0, -m.scaled(12), std::max(-m.scaled(12), w - m.scaled(36)));
        p.drawText(QRectF(origin + left, top, m.labelWidth, m.tickBand - m.scaled(4) - 1), Qt::AlignHCenter | Qt::AlignTop,
            timelineTime(at));
    }
}

void SessionDayTimeline::openPicker()
{
    // The button works as a toggle: a click while the menu is open only closes it.
    if (m_menu && m_menu->isVisible()) {
        m_menu->close();
        return;
    }
    // The menu is built anew for each opening, so its rows always follow the current text scale.
    delete m_menu;
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("session-day-picker-menu"));
    m_menu->installEventFilter(this);
    const SessionDayTimelineMetrics &m = m_metrics;
    m_menu->setMaximumHeight(int(m.scaled(420)));
    QSet<QString> cars;
    for (const SessionRecordingSummary &session : m_sessions)
        cars.insert(session.carId);
    // The car column appears only when the day holds more than one car id, as it would otherwise
    // repeat the same name on every row.
    const bool showCars = cars.size() > 1;
    // Fixed, scaled widths make the columns line up, since each row is a separate widget with its
    // own layout.
    const auto label = [&m](const QString &text, double width, QRgb colour, bool bold, Qt::Alignment align = Qt::AlignLeading) {
        auto *l = new QLabel(text);
        l->setTextFormat(Qt::PlainText);
        l->setFont(DesktopTheme::monospaceFont(m.scaled(12), bold ? QFont::Bold : QFont::Normal));
        l->setFixedWidth(int(m.scaled(width)));
        l->setAlignment(align | Qt::AlignVCenter);
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, DesktopColors::of(colour));
        l->setPalette(palette);
        return l;
    };
    QAction *currentAction = nullptr;
    for (int index = 0; index < int(m_sessions.size()); ++index) {
        const SessionRecordingSummary &session = m_sessions[std::size_t(index)];
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("session-day-picker-") + session.id);
        row->setMinimumHeight(int(m.scaled(32)));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(8, 0, 8, 0);
        line->setSpacing(8);
        const bool current = session.id == m_currentId;
        if (current)
            row->setProperty("focusLabel", QStringLiteral("open session row"));
        auto *check = new QLabel;
        check->setFixedWidth(16);
        if (current)
            check->setPixmap(desktopIcon(QStringLiteral("check"), DesktopColors::of(DesktopColors::primary), 16).pixmap(16, 16));
        line->addWidget(check);
        line->addWidget(label(timelineTime(session.startedAt), 52, DesktopColors::onSurface, true));
        if (showCars) {
            auto *car = label(QString(), 160, DesktopColors::onSurface, false);
            car->setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
            // Cut with an ellipsis to the fixed column width, measured in the font set just
            // before; the order of these lines matters.
            car->setText(QFontMetrics(car->font()).elidedText(sessionCarDisplayName(session.carName, m_l10n), Qt::ElideRight, car->width()));
            line->addWidget(car);
        }
        // Counts timed laps with a positive duration. The best lap beside it comes from its own
        // rule, so a row can show laps and still have a dash for the best.
        const auto laps = std::count_if(session.laps.begin(), session.laps.end(),
            [](const SessionLapSummary &lap) { return lap.type == SessionLapType::timed && lap.durationMs > 0; });
        line->addWidget(label(m_l10n->lapCount(int(laps)), 72, DesktopColors::onSurfaceVariant, false));
        const auto best = bestMsOf(session);
        QRgb colour = DesktopColors::onSurfaceVariant;
        // The same ranking as on the blocks: all-time best, then day's best, then an ordinary lap.
        // Without a best lap the dash keeps the muted colour.
        if (best) {
            if (m_allTimeBestLapMs == best)
                colour = kTimingAllTimeBest;
            else
                colour = index == m_dayBestIndex ? kTimingSessionBest : kTimingOtherLap;
        }
        line->addWidget(label(best ? formatLapDurationMs(*best) : QStringLiteral("—"), 72, colour, true, Qt::AlignTrailing));
        auto *action = new QWidgetAction(m_menu);
        // The action takes ownership of the row, and the menu owns the action, so deleting the
        // menu frees both.
        action->setDefaultWidget(row);
        // The session is captured by copy, so the action does not depend on an element of
        // m_sessions.
        connect(action, &QAction::triggered, this, [this, session] {
            if (m_onSelect)
                m_onSelect(session);
        });
        row->installEventFilter(this);
        // Stored as a plain QObject pointer, the type eventFilter() reads back to find which
        // action a clicked row stands for.
        row->setProperty("pickerAction", QVariant::fromValue(static_cast<QObject *>(action)));
        m_menu->addAction(action);
        if (current)
            currentAction = action;
    }
    m_menu->popup(m_picker->mapToGlobal(QPoint(0, m_picker->height())));
    // A menu taller than its room scrolls to its active item: the open session's row.
    if (currentAction)
        m_menu->setActiveAction(currentAction);
}

bool SessionDayTimeline::eventFilter(QObject *watched, QEvent *event)
{
    // A press on the picker's button closes its open menu, and only closes it: the press is not
    // handed on to the button, which would open the menu again.
    if (watched == m_menu && event->type() == QEvent::MouseButtonPress) {
        const QPoint at = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        // Set afresh on each press, so a press elsewhere turns replay back on. Returning false
        // leaves the closing to the menu itself.
        m_menu->setAttribute(Qt::WA_NoMouseReplay, QRect(m_picker->mapToGlobal(QPoint()), m_picker->size()).contains(at));
        return false;
    }
    // A row's widget takes the click itself; it triggers its action as a menu item would.
    if (event->type() == QEvent::MouseButtonRelease) {
        // Only picker rows carry this property; for other watched objects the cast gives null and
        // the event goes on as usual.
        if (auto *action = qobject_cast<QAction *>(watched->property("pickerAction").value<QObject *>())) {
            // Closed before the action runs, so the callback does not start under an open menu.
            // Closing does not delete the menu, and the action stays valid for the trigger.
            if (m_menu)
                m_menu->close();
            action->trigger();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Only reports the neighbour and leaves m_current as it is. The range is checked here because the
// arrow keys reach this without passing through the disabled buttons.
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
    // Other keys, and the arrows while no session is open, go to the base class so that a parent
    // can still use them.
    if ((!left && event->key() != Qt::Key_Right) || m_current < 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Right to left, the earlier session lies to the right.
    const bool earlier = left != isRightToLeft();
    // Left to right, the left key gives -1; right to left the same key gives +1, and the right key
    // is the reverse in both.
    step(earlier ? -1 : 1);
}

} // namespace quintrel
