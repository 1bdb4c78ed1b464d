/*
 * Ties a play button, a scrub bar and a clock to two notifiers, with rebuild() redrawing the three
 * whenever either changes. Moves of the bar run through dragStart(), dragUpdate() and dragEnd() to
 * seek(), which addresses the file directly or, with a recording timeline, an entry and a position
 * in it. While m_dragMs is set, the clock follows the hand instead of the playhead. m_pendingMs
 * holds a seek into another entry until the drag ends.
 */
#include "quintrel_ui/features/session/presentation/session_video_playback_controls.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionSlider>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <climits>
#include <cmath>

namespace quintrel {

// Part seconds are dropped and negative times count as 0. 65000 gives 1:05, 3725000 gives 1:02:05
// and 1999 gives 0:01; the minutes are padded only when hours are shown.
QString sessionVideoClockText(qint64 ms)
{
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    const qint64 hours = seconds / 3600;
    const QString ss = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (hours == 0)
        return QString::number(seconds / 60) + QLatin1Char(':') + ss;
    return QString::number(hours) + QLatin1Char(':') + QStringLiteral("%1").arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        + QLatin1Char(':') + ss;
}

SessionVideoPlaybackControls::SessionVideoPlaybackControls(ValueNotifier<SessionVideoStageSnapshot> &stage,
    ValueNotifier<SessionVideoPlayheadSnapshot> &playhead, Operations operations, const AppLocalizations &l10n,
    QWidget *parent)
    : QWidget(parent)
    , m_stage(stage)
    , m_playhead(playhead)
    , m_operations(std::move(operations))
    , m_l10n(l10n)
{
    setObjectName(QStringLiteral("session-video-playback-controls"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("session-video-play-pause"));
    m_button->setAutoRaise(true);
    m_scrubber = new QSlider(Qt::Horizontal, this);
    m_scrubber->setObjectName(QStringLiteral("session-video-scrubber"));
    // With tracking on, the value changes during a drag and not just at its end, so the video
    // follows the handle.
    m_scrubber->setTracking(true);
    m_clock = new QLabel(this);
    m_clock->setObjectName(QStringLiteral("session-video-clock"));
    m_clock->setTextFormat(Qt::PlainText);
    m_clock->setTextInteractionFlags(Qt::NoTextInteraction);
    row->addWidget(m_button);
    row->addWidget(m_scrubber, 1);
    row->addWidget(m_clock);

    connect(m_button, &QToolButton::clicked, this, [this] {
        if (m_stage.value().playing) {
            if (m_operations.pause)
                m_operations.pause();
        } else if (m_operations.play) {
            m_operations.play();
        }
    });
    m_scrubber->installEventFilter(this);
    connect(m_scrubber, &QSlider::sliderPressed, this, [this] { dragStart(m_scrubber->value()); });
    // Keyboard and wheel steps also arrive here, without a press before them. Changes made by
    // rebuild() itself are skipped, or each playhead update would be taken for a user's move and
    // seek.
    connect(m_scrubber, &QSlider::valueChanged, this, [this](int value) {
        if (!m_rebuilding)
            dragUpdate(value);
    });
    connect(m_scrubber, &QSlider::sliderReleased, this, [this] { dragEnd(m_scrubber->value()); });
    m_stageListening = m_stage.addListener([this] { rebuild(); });
    m_playheadListening = m_playhead.addListener([this] { rebuild(); });
    rebuild();
}

// An empty timeline returns the bar and the clock to the file's own time.
void SessionVideoPlaybackControls::setRecordingTimeline(std::optional<SessionVideoRecordingTimeline> timeline)
{
    m_timeline = std::move(timeline);
    rebuild();
}

void SessionVideoPlaybackControls::setLocalizations(const AppLocalizations &l10n)
{
    m_l10n = l10n;
    rebuild();
}

QString SessionVideoPlaybackControls::clockText() const
{
    return m_clock->text();
}

void SessionVideoPlaybackControls::rebuild()
{
    const SessionVideoStageSnapshot &stage = m_stage.value();
    const SessionVideoPlayheadSnapshot &playhead = m_playhead.value();
    qint64 lengthMs = playhead.fileDurationMs;
    qint64 positionMs = playhead.filePositionMs;
    if (m_timeline) {
        const SessionVideoRecordingTimeline::Clock clock = m_timeline->clockFor(playhead);
        lengthMs = clock.lengthMs;
        positionMs = clock.positionMs;
    }
    // The dragged time outranks both clocks, so playhead updates during a drag do not pull the
    // display back.
    if (m_dragMs)
        positionMs = *m_dragMs;
    // With no known length the bar is disabled at 0 and the clock reads 0:00 / 0:00.
    const bool hasLength = lengthMs >= 1;
    const bool ready = stage.phase == SessionVideoStagePhase::ready;
    m_button->setEnabled(ready);
    m_button->setIcon(style()->standardIcon(stage.playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    m_button->setToolTip(stage.playing ? m_l10n->pause() : m_l10n->play());
    m_button->setAccessibleName(m_button->toolTip());
    m_button->setProperty("playing", stage.playing);
    // The bar stays enabled during a drag even if the stage stops being ready, so the drag is not
    // cut off. With a timeline it also works in the error phase, leaving other times within reach.
    m_scrubber->setEnabled(hasLength
        && (ready || m_dragMs.has_value() || (m_timeline && stage.phase == SessionVideoStagePhase::error)));
    // Covers setMaximum() as well, since lowering the maximum can change the value and emit the
    // signal.
    m_rebuilding = true;
    // The slider counts milliseconds in an int, hence the upper limit.
    const int maximum = hasLength ? int(std::min<qint64>(lengthMs, INT_MAX)) : 1;
    m_scrubber->setMaximum(maximum);
    if (!m_scrubber->isSliderDown())
        m_scrubber->setValue(hasLength ? int(std::clamp<qint64>(positionMs, 0, lengthMs)) : 0);
    m_rebuilding = false;
    // Digits and separators read left to right in every language.
    m_clock->setText(QChar(0x2066) + sessionVideoClockText(hasLength ? positionMs : 0) + QStringLiteral(" / ")
        + sessionVideoClockText(hasLength ? lengthMs : 0) + QChar(0x2069));
}

bool SessionVideoPlaybackControls::eventFilter(QObject *watched, QEvent *event)
{
    // A click on the bar beside the handle jumps there (the slider would only step a page), and
    // the handle it lands under then drags as usual.
    if (watched != m_scrubber || !m_scrubber->isEnabled())
        return QWidget::eventFilter(watched, event);
    // A click whose press never took hold of the handle ends here.
    if (event->type() == QEvent::MouseButtonRelease && m_dragMs && !m_scrubber->isSliderDown()) {
        dragEnd(m_scrubber->value());
        return false;
    }
    if (event->type() != QEvent::MouseButtonPress)
        return false;
    const auto *press = static_cast<QMouseEvent *>(event);
    if (press->button() != Qt::LeftButton)
        return false;
    // Filled in by hand because the slider's own initStyleOption() is protected.
    QStyleOptionSlider option;
    option.initFrom(m_scrubber);
    option.orientation = m_scrubber->orientation();
    option.minimum = m_scrubber->minimum();
    option.maximum = m_scrubber->maximum();
    option.sliderPosition = m_scrubber->sliderPosition();
    option.sliderValue = m_scrubber->value();
    // True in a right-to-left layout, where values grow towards the left.
    option.upsideDown = m_scrubber->invertedAppearance() != (m_scrubber->layoutDirection() == Qt::RightToLeft);
    QStyle *style = m_scrubber->style();
    const QRect handle = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, m_scrubber);
    const QPoint at = press->position().toPoint();
    // A press on the handle is left to the slider, whose sliderPressed signal starts the drag.
    if (handle.contains(at))
        return false;
    const QRect groove = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, m_scrubber);
    // The handle's centre travels the groove less one handle width. With a groove of 210 at x 0, a
    // handle of 10 and a range of 0 to 1000, a click at 105 is 100 along a span of 200, which
    // gives 500.
    const int span = groove.width() - handle.width();
    if (span <= 0)
        return false;
    const int value = QStyle::sliderValueFromPosition(
        option.minimum, option.maximum, at.x() - groove.x() - handle.width() / 2, span, option.upsideDown);
    // Held like a drag until the release, so the bar stays where it was clicked while the seek lands.
    m_dragMs = value;
    // A changed value emits valueChanged, so dragUpdate() does the seek. m_dragMs is set by then,
    // so a time in another entry waits for the release.
    m_scrubber->setValue(value);
    return false;
}

// Only pins the display; nothing is sought until the value changes.
void SessionVideoPlaybackControls::dragStart(double valueMs)
{
    m_dragMs = qint64(std::llround(valueMs));
    rebuild();
}

void SessionVideoPlaybackControls::dragUpdate(double valueMs)
{
    const qint64 ms = qint64(std::llround(valueMs));
    // Left unset outside a drag, so a key or wheel step seeks at once without pinning the display.
    if (m_dragMs)
        m_dragMs = ms;
    seek(ms);
    rebuild();
}

void SessionVideoPlaybackControls::dragEnd(double)
{
    // The drag is cleared before the seek, because seek() would otherwise put a time in another
    // entry off again.
    const std::optional<qint64> pending = m_pendingMs;
    m_dragMs.reset();
    m_pendingMs.reset();
    if (pending)
        seek(*pending);
    rebuild();
}

void SessionVideoPlaybackControls::seek(qint64 ms)
{
    if (!m_timeline) {
        if (m_operations.seekFile)
            m_operations.seekFile(ms);
        return;
    }
    const SessionVideoPlayheadSnapshot &playhead = m_playhead.value();
    const auto location = m_timeline->locate(ms, playhead);
    if (!location)
        return;
    // Dragging across into another entry only remembers the time, replacing an earlier one, so
    // entries passed on the way are not opened.
    if (m_dragMs && location->entryKey != playhead.entryKey) {
        m_pendingMs = ms;
        return;
    }
    // Coming back into the current entry drops the remembered time, so the release does not jump
    // to the other one.
    m_pendingMs.reset();
    if (m_operations.seekChapter)
        m_operations.seekChapter(location->entryKey, location->positionMs);
}

} // namespace quintrel
