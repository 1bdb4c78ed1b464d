#pragma once

#include "quintrel_core/features/video_playback/domain/session_video_stage_snapshot.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_entry.h"

#include <QtCore/QList>

#include <optional>

namespace quintrel {

// One clock over all chapters of a recording while the stage plays them file by file.
class SessionVideoRecordingTimeline {
public:
    struct Clock {
        qint64 lengthMs = 0;
        qint64 positionMs = 0;
        bool operator==(const Clock &) const = default;
    };
    struct Location {
        SessionVideoMappingEntryKey entryKey;
        qint64 positionMs = 0;
        bool operator==(const Location &) const = default;
    };

    explicit SessionVideoRecordingTimeline(QList<SessionVideoRecordingChapter> chapters);

    const QList<SessionVideoRecordingChapter> &chapters() const { return m_chapters; }
    qint64 typicalLengthMs() const { return m_typicalLengthMs; }

    Clock clockFor(const SessionVideoPlayheadSnapshot &playhead) const;
    std::optional<Location> locate(qint64 timeMs, const SessionVideoPlayheadSnapshot &playhead) const;

private:
    qsizetype shownChapter(const SessionVideoPlayheadSnapshot &playhead) const;
    // The playing file's length for the shown chapter, else the known length, else the typical one.
    qint64 effectiveLengthMs(qsizetype index, qsizetype shown, const SessionVideoPlayheadSnapshot &playhead) const;

    QList<SessionVideoRecordingChapter> m_chapters;
    qint64 m_typicalLengthMs = 0;
};

} // namespace quintrel
