#pragma once

#include "quintrel_core/features/session_playback/presentation/session_video_overlay_labels.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

struct SessionRecordingSummary;
struct SessionVideoLayoutDocument;

// The date and time formats of one locale (CLDR skeletons: "yMMMd", "yMMMEd", "yMMMMd",
// "yMMMMEEEEd", "Hm"/"jm", "Hms"/"jms"); the ICU implementation lives with the locale code.
class SessionVideoTrackTextFormats {
public:
    virtual ~SessionVideoTrackTextFormats() = default;
    virtual QString shortDate(const QDateTime &value, bool showDayOfWeek) const = 0;
    virtual QString longDate(const QDateTime &value, bool showDayOfWeek) const = 0;
    virtual QString time(const QDateTime &value) const = 0;
    virtual QString clock(const QDateTime &value) const = 0;
    // The session's car as a reader of this language names it: the import's stand-in car reads
    // in their words; a real car keeps its name.
    virtual QString carName(const QString &stored) const { return stored; }
};

struct SessionVideoTrackTextSource {
    std::optional<QString> trackName;
    std::optional<QString> layoutName;
    std::optional<QString> carName;
    // Zoneless: flagged UTC with the track's wall-clock fields.
    QDateTime wallClockStart;
    bool showsTime = true;

    static SessionVideoTrackTextSource forSession(const SessionRecordingSummary &summary, bool showsTime,
                                                  std::optional<QString> layoutName);
};

// One clock label per second from firstSecond on; formatted up front for an export, on
// first access for a live preview.
class SessionVideoTrackClock {
public:
    static constexpr qint64 kMaxFixedLabels = 86'400;
    static constexpr qint64 kLiveLabelCount = 172'801;
    static constexpr qint64 kLiveFirstSecond = -86'400;

    SessionVideoTrackClock(qint64 firstSecond, std::vector<QString> labels);
    SessionVideoTrackClock(qint64 firstSecond, qint64 count, std::function<QString(qint64)> labelOfIndex);

    qint64 firstSecond() const { return m_firstSecond; }
    qint64 count() const { return m_count; }
    QString labelAtIndex(qint64 index) const;
    // Clamped into the labels; none without labels.
    std::optional<QString> labelAt(qint64 sessionMs) const;

private:
    struct Lazy {
        std::function<QString(qint64)> labelOfIndex;
        std::mutex mutex;
        std::map<qint64, QString> computed;
    };
    qint64 m_firstSecond = 0;
    qint64 m_count = 0;
    std::shared_ptr<const std::vector<QString>> m_fixed;
    std::shared_ptr<Lazy> m_lazy;
};

struct SessionVideoTrackDateText {
    QString trackName;
    std::optional<QString> layoutName;
    std::optional<QString> carName;
    std::optional<QString> date;
    std::optional<QString> startTime;
    std::optional<SessionVideoTrackClock> clock;

    std::optional<QString> timeAt(qint64 sessionMs) const;
};

struct SessionVideoIntroTitleText {
    QString title;
    std::optional<QString> subtitle;
    std::optional<QString> dateLine;
};

struct SessionVideoTrackOverlayText {
    std::optional<SessionVideoTrackDateText> trackDate;
    std::optional<SessionVideoIntroTitleText> introTitle;
};

// The zoneless wall-clock reading at the track of a session start.
QDateTime trackWallClockReading(const QDateTime &startedAt, std::optional<int> recordedUtcOffsetMinutes);
// No-break and figure spaces become plain spaces, then upper case.
QString trackTextDrawnForm(const QString &formatted);

// None when the layout has neither a visible track/date element nor a visible intro title, or
// when no formats are given.
std::optional<SessionVideoTrackOverlayText>
resolveSessionVideoTrackOverlayText(const SessionVideoOverlayLabels &labels, const SessionVideoLayoutDocument &layout,
                                    const SessionVideoTrackTextSource &source,
                                    const std::shared_ptr<const SessionVideoTrackTextFormats> &formats,
                                    std::optional<std::pair<qint64, qint64>> clockSpanMs = std::nullopt);

} // namespace quintrel
