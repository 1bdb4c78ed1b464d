/*
 * Turns a session's names and start time into the finished strings that a layout's track date and
 * intro title widgets draw. The session summary is first reduced to a source whose start is held
 * as wall clock digits in a UTC date-time, so later steps need no time zone. Resolving then picks
 * the visible widgets and formats their names, dates and times. A running clock is handed out as
 * an object that is asked for a label per session time, with labels either built up front for a
 * known span or formatted on first request.
 */
#include "quintrel_core/features/session_playback/presentation/session_video_track_text.h"

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

// Missing and blank names both come back as nullopt, so callers test a single case; "  north loop
// " gives "NORTH LOOP".
std::optional<QString> trackTextName(const std::optional<QString> &name)
{
    if (!name)
        return std::nullopt;
    const QString trimmed = name->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed.toUpper();
}

// Keeps the digits and only relabels them as UTC: 14:30 at +02:00 becomes 14:30 UTC, not 12:30.
// Seconds added later then cannot hit a daylight-saving jump.
QDateTime zonelessReading(const QDateTime &t)
{
    if (t.timeSpec() == Qt::UTC)
        return t;
    const QTime time = t.time();
    return QDateTime(t.date(), QTime(time.hour(), time.minute(), time.second(), time.msec()), Qt::UTC);
}

// Rounds down where C++ division rounds toward zero, so times before the session start land in the
// right second: -500 / 1000 gives 0 with a remainder, which is lowered to -1. The divisor must not
// be zero.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

SessionVideoTrackClock trackClock(const QDateTime &wallClockStart,
                                  const std::shared_ptr<const SessionVideoTrackTextFormats> &formats,
                                  std::optional<std::pair<qint64, qint64>> span)
{
    const QDateTime base = zonelessReading(wallClockStart);
    if (span) {
        const qint64 first = floorDiv(span->first, 1000);
        const qint64 last = floorDiv(span->second, 1000);
        // Both end seconds count: a span of 0 to 2500 ms gives seconds 0 to 2, so 3 labels. A
        // reversed span still gives one label, and past the cap labelAt keeps returning the last
        // one.
        const qint64 count = std::clamp<qint64>(last - first + 1, 1, SessionVideoTrackClock::kMaxFixedLabels);
        std::vector<QString> labels;
        labels.reserve(static_cast<size_t>(count));
        for (qint64 i = 0; i < count; ++i)
            labels.push_back(trackTextDrawnForm(formats->clock(base.addSecs(first + i))));
        return SessionVideoTrackClock(first, std::move(labels));
    }
    // The lambda holds its own copies of formats and base because it runs after this function has
    // returned.
    return SessionVideoTrackClock(SessionVideoTrackClock::kLiveFirstSecond, SessionVideoTrackClock::kLiveLabelCount,
                                  [formats, base](qint64 index) {
                                      return trackTextDrawnForm(
                                          formats->clock(base.addSecs(index + SessionVideoTrackClock::kLiveFirstSecond)));
                                  });
}

} // namespace

SessionVideoTrackTextSource SessionVideoTrackTextSource::forSession(const SessionRecordingSummary &summary, bool showsTime,
                                                                    std::optional<QString> layoutName)
{
    return {summary.trackName, std::move(layoutName), summary.carName,
            trackWallClockReading(summary.startedAt, summary.recordedUtcOffsetMinutes), showsTime};
}

// The size has to be read before the labels are moved, so m_count must be declared ahead of
// m_fixed.
SessionVideoTrackClock::SessionVideoTrackClock(qint64 firstSecond, std::vector<QString> labels)
    : m_firstSecond(firstSecond)
    , m_count(static_cast<qint64>(labels.size()))
    , m_fixed(std::make_shared<const std::vector<QString>>(std::move(labels)))
{
}

SessionVideoTrackClock::SessionVideoTrackClock(qint64 firstSecond, qint64 count, std::function<QString(qint64)> labelOfIndex)
    : m_firstSecond(firstSecond), m_count(count), m_lazy(std::make_shared<Lazy>())
{
    m_lazy->labelOfIndex = std::move(labelOfIndex);
}

QString SessionVideoTrackClock::labelAtIndex(qint64 index) const
{
    if (index < 0 || index >= m_count)
        throw std::out_of_range("clock label index out of range");
    if (m_fixed)
        return (*m_fixed)[static_cast<size_t>(index)];
    // The lock is held while the label is formatted, so threads asking for the same index format
    // it once. Fixed labels are immutable and need no lock.
    const std::lock_guard lock(m_lazy->mutex);
    auto it = m_lazy->computed.find(index);
    if (it == m_lazy->computed.end())
        it = m_lazy->computed.emplace(index, m_lazy->labelOfIndex(index)).first;
    return it->second;
}

std::optional<QString> SessionVideoTrackClock::labelAt(qint64 sessionMs) const
{
    // With no labels the upper bound below would be -1, which is not a valid range for std::clamp.
    if (m_count == 0)
        return std::nullopt;
    // Times outside the range show the nearest end label: with 3 labels from second 0, 7400 ms
    // gives index 2 and -500 ms gives index 0.
    return labelAtIndex(std::clamp<qint64>(floorDiv(sessionMs, 1000) - m_firstSecond, 0, m_count - 1));
}

std::optional<QString> SessionVideoTrackDateText::timeAt(qint64 sessionMs) const
{
    if (clock)
        return clock->labelAt(sessionMs);
    return startTime;
}

// A UTC start is shifted by the recorded offset, so 12:00 with 120 minutes reads 14:00. Without an
// offset the zone of the machine running this decides the result. A start that is not UTC keeps
// its own digits and the offset is ignored.
QDateTime trackWallClockReading(const QDateTime &startedAt, std::optional<int> recordedUtcOffsetMinutes)
{
    if (startedAt.timeSpec() == Qt::UTC) {
        if (recordedUtcOffsetMinutes)
            return startedAt.addSecs(qint64(*recordedUtcOffsetMinutes) * 60);
        return zonelessReading(startedAt.toLocalTime());
    }
    return zonelessReading(startedAt);
}

QString trackTextDrawnForm(const QString &formatted)
{
    // Formatted times may contain no-break, figure or narrow no-break spaces; each becomes a plain
    // space.
    QString out = formatted;
    for (auto &c : out)
        if (c == QChar(0x00A0) || c == QChar(0x2007) || c == QChar(0x202F))
            c = u' ';
    return out.toUpper();
}

std::optional<SessionVideoTrackOverlayText>
resolveSessionVideoTrackOverlayText(const SessionVideoOverlayLabels &, const SessionVideoLayoutDocument &layout,
                                    const SessionVideoTrackTextSource &source,
                                    const std::shared_ptr<const SessionVideoTrackTextFormats> &formats,
                                    std::optional<std::pair<qint64, qint64>> clockSpanMs)
{
    const SessionVideoLayoutWidget *trackDate = nullptr;
    const SessionVideoLayoutWidget *intro = nullptr;
    // The first visible widget of each type wins, and a hidden one does not block a later visible
    // one. The pointers refer into the layout, so they are used only within this call.
    for (const auto &widget : layout.widgets) {
        if (!widget.visible)
            continue;
        if (widget.type == OverlayWidgetType::trackDate && !trackDate)
            trackDate = &widget;
        if (widget.type == OverlayWidgetType::introTitle && !intro)
            intro = &widget;
    }
    if ((!trackDate && !intro) || !formats)
        return std::nullopt;

    const auto track = trackTextName(source.trackName);
    const auto layoutName = trackTextName(source.layoutName);
    const auto car = trackTextName(source.carName ? std::optional(formats->carName(*source.carName)) : std::nullopt);
    SessionVideoTrackOverlayText out;
    if (trackDate) {
        const auto &config = trackDate->trackDateConfig;
        // A source that does not show time overrides the widget's own time mode.
        const OverlayTrackTimeMode mode = source.showsTime ? config.timeMode : OverlayTrackTimeMode::off;
        SessionVideoTrackDateText text;
        // The track name falls back to an empty string, while the other fields stay unset when
        // absent or switched off.
        text.trackName = track.value_or(QString());
        if (config.showLayoutName)
            text.layoutName = layoutName;
        if (config.showCar)
            text.carName = car;
        if (config.showDate)
            text.date = trackTextDrawnForm(formats->shortDate(source.wallClockStart, config.showDayOfWeek));
        if (mode == OverlayTrackTimeMode::startTime)
            text.startTime = trackTextDrawnForm(formats->time(source.wallClockStart));
        if (mode == OverlayTrackTimeMode::liveClock)
            text.clock = trackClock(source.wallClockStart, formats, clockSpanMs);
        out.trackDate = std::move(text);
    }
    if (intro) {
        const auto &config = intro->introTitleConfig;
        SessionVideoIntroTitleText text;
        text.title = track.value_or(QString());
        QStringList subtitle;
        if (config.showLayoutName && layoutName)
            subtitle << *layoutName;
        if (config.showCar && car)
            subtitle << *car;
        // Joining only the parts present avoids a stray separator: a layout name without a car
        // gives just the layout name, and neither leaves the subtitle unset.
        const QString joined = subtitle.join(QStringLiteral(" · "));
        if (!joined.isEmpty())
            text.subtitle = joined;
        QStringList dateLine;
        if (config.showDate)
            dateLine << trackTextDrawnForm(formats->longDate(source.wallClockStart, config.showDayOfWeek));
        // The intro never runs a clock: start time and live clock both show the start.
        if (config.timeMode != OverlayTrackTimeMode::off && source.showsTime)
            dateLine << trackTextDrawnForm(formats->time(source.wallClockStart));
        const QString line = dateLine.join(QStringLiteral(" · "));
        if (!line.isEmpty())
            text.dateLine = line;
        out.introTitle = std::move(text);
    }
    return out;
}

} // namespace quintrel
