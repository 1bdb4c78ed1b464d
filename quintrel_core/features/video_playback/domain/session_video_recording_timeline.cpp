/*
 * Joins the chapters of a recording into one continuous clock. clockFor() turns the playing file's
 * position into a time on that clock, and locate() turns such a time back into a chapter and a
 * position. Both take chapter lengths from effectiveLengthMs(), so they agree for the same
 * playhead.
 */
#include "quintrel_core/features/video_playback/domain/session_video_recording_timeline.h"

#include <algorithm>

namespace quintrel {

SessionVideoRecordingTimeline::SessionVideoRecordingTimeline(QList<SessionVideoRecordingChapter> chapters)
    : m_chapters(std::move(chapters))
{
    qint64 sum = 0;
    qint64 count = 0;
    for (const auto &chapter : m_chapters) {
        if (chapter.durationMs > 0) {
            sum += chapter.durationMs;
            ++count;
        }
    }
    // The mean of the known lengths stands in for unknown ones: 600000, 0 and 300000 give 450000.
    // With none known it is 0.
    m_typicalLengthMs = count > 0 ? sum / count : 0;
}

qsizetype SessionVideoRecordingTimeline::shownChapter(const SessionVideoPlayheadSnapshot &playhead) const
{
    if (!playhead.entryKey)
        return -1;
    for (qsizetype i = 0; i < m_chapters.size(); ++i) {
        if (m_chapters[i].key == *playhead.entryKey)
            return i;
    }
    return -1;
}

qint64 SessionVideoRecordingTimeline::effectiveLengthMs(qsizetype index, qsizetype shown,
                                                        const SessionVideoPlayheadSnapshot &playhead) const
{
    if (index == shown && playhead.fileDurationMs > 0)
        return playhead.fileDurationMs;
    if (m_chapters[index].durationMs >= 1)
        return m_chapters[index].durationMs;
    return m_typicalLengthMs;
}

SessionVideoRecordingTimeline::Clock SessionVideoRecordingTimeline::clockFor(
    const SessionVideoPlayheadSnapshot &playhead) const
{
    const qsizetype shown = shownChapter(playhead);
    qint64 length = 0;
    qint64 before = 0;
    for (qsizetype i = 0; i < m_chapters.size(); ++i) {
        const qint64 c = effectiveLengthMs(i, shown, playhead);
        if (i < shown)
            before += c;
        length += c;
    }
    // No chapter is shown, so the total length is still given but the position is 0.
    if (shown < 0)
        return {length, 0};
    const qint64 shownLength = std::max<qint64>(effectiveLengthMs(shown, shown, playhead), 0);
    // With chapters of 600000 and 300000, position 20000 in the second gives 620000 of 900000.
    return {length, before + std::clamp<qint64>(playhead.filePositionMs, 0, shownLength)};
}

std::optional<SessionVideoRecordingTimeline::Location> SessionVideoRecordingTimeline::locate(
    qint64 timeMs, const SessionVideoPlayheadSnapshot &playhead) const
{
    if (m_chapters.isEmpty())
        return std::nullopt;
    const qsizetype shown = shownChapter(playhead);
    const qint64 t = std::max<qint64>(timeMs, 0);
    qint64 sum = 0;
    for (qsizetype i = 0; i < m_chapters.size(); ++i) {
        const qint64 c = effectiveLengthMs(i, shown, playhead);
        const bool last = i + 1 == m_chapters.size();
        // A boundary belongs to the next chapter: with those lengths, 600000 is the start of the
        // second one. The last chapter takes any later time, so 950000 ends up at its end, 300000.
        if (t < sum + c || last) {
            qint64 position = t - sum;
            if (last && t - sum >= std::max<qint64>(c, 0))
                position = std::max<qint64>(c, 0);
            return Location{m_chapters[i].key, std::max<qint64>(position, 0)};
        }
        sum += c;
    }
    return std::nullopt;
}

} // namespace quintrel
