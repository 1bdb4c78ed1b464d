/*
 * Presents the chapters of a recording as one gapless composition and translates between its clock
 * and telemetry time. The plan's entries become spans sorted by telemetry start, the spans become
 * windows laid end to end, and the mapping plan pairs window and span by index to convert both
 * ways. That pairing depends on both lists coming from sessionVideoFileSpansFor() for the same
 * plan.
 */
#include "quintrel_core/features/video_playback/domain/session_video_stage_composition.h"

#include <algorithm>

namespace quintrel {

size_t qHash(const SessionVideoCompositionWindow &window, size_t seed) noexcept
{
    return qHashMulti(seed, window.file, window.fileStartMs, window.durationMs, window.compositionStartMs);
}

size_t qHash(const SessionVideoCompositionTile &tile, size_t seed) noexcept
{
    return qHashMulti(seed, tile.key, tile.proxy);
}

size_t qHash(const SessionVideoStageComposition &composition, size_t seed) noexcept
{
    // The identity is left out on purpose of need: the constructor calls this hash to make the
    // identity, before it has a value.
    return qHashMulti(seed, composition.stageKey(), qHashRange(composition.windows().begin(), composition.windows().end()),
                      qHashRange(composition.tiles().begin(), composition.tiles().end()));
}

SessionVideoStageComposition::SessionVideoStageComposition(QString stageKey,
                                                           QList<SessionVideoCompositionWindow> windows,
                                                           QList<SessionVideoCompositionTile> tiles)
    : m_stageKey(std::move(stageKey)), m_windows(std::move(windows)), m_tiles(std::move(tiles))
{
    // durationMs() and chapterAt() rely on there being a last window.
    if (m_windows.isEmpty())
        throw std::invalid_argument("A composition needs at least one window.");
    qint64 size = 0;
    for (const auto &window : m_windows)
        size += window.file.sizeBytes;
    // Seed 0: equal compositions get equal identities in every run.
    m_identity = {QStringLiteral("quintrel-composition:") + QString::number(qHash(*this, 0), 16), size, 0};
}

qint64 SessionVideoStageComposition::durationMs() const
{
    return m_windows.back().compositionStartMs + m_windows.back().durationMs;
}

Json SessionVideoStageComposition::diagnosticFields() const
{
    const auto proxies = std::count_if(m_tiles.begin(), m_tiles.end(), [](const auto &tile) { return tile.proxy; });
    return {{"stageKey", m_stageKey},
            {"chapters", m_windows.size()},
            {"tiles", m_tiles.size()},
            {"proxyTiles", proxies},
            {"durationMs", durationMs()}};
}

// Finds the first window that ends after p, so a boundary belongs to the later window. A negative
// p gives the first window and a p past the end the last, so the result is a valid index in every
// case.
qsizetype SessionVideoStageComposition::chapterAt(qint64 p) const
{
    for (qsizetype i = 0; i < m_windows.size(); ++i) {
        if (p < m_windows[i].compositionStartMs + m_windows[i].durationMs)
            return i;
    }
    return m_windows.size() - 1;
}

std::optional<QList<SessionVideoFileSpan>> sessionVideoFileSpansFor(const SessionVideoMappingPlan &plan)
{
    // Only a timeline plan can list its entries. Any other plan gives none, which is different
    // from a timeline without usable chapters, whose list is empty.
    const auto *timeline = dynamic_cast<const SessionVideoTimelineMappingPlan *>(&plan);
    if (!timeline)
        return std::nullopt;
    QList<SessionVideoFileSpan> spans;
    for (const auto &entry : timeline->entries()) {
        const qint64 length = std::max<qint64>(entry.lengthMs(), 0);
        if (length <= 0)
            continue;
        // The span starts at the telemetry time of the file's first millisecond.
        const qint64 start = timeline->telemetryFor({entry.file, 0});
        spans.append({entry.file, start, start + length, 0, entry.key()});
    }
    // Stable, so chapters with equal starts keep the plan's order and repeated calls give the same
    // indices.
    std::stable_sort(spans.begin(), spans.end(), [](const auto &a, const auto &b) { return a.startMs < b.startMs; });
    return spans;
}

std::optional<SessionVideoStageComposition> buildSessionVideoStageComposition(const SessionVideoSourcePlan &source)
{
    if (!source.mappingPlan)
        return std::nullopt;
    const auto spans = sessionVideoFileSpansFor(*source.mappingPlan);
    if (!spans || spans->isEmpty())
        return std::nullopt;
    QList<SessionVideoCompositionWindow> windows;
    // Gaps in telemetry time vanish here: spans 0 to 600000 and 660000 to 960000 become windows
    // starting at 0 and 600000.
    qint64 running = 0;
    for (const auto &span : *spans) {
        const qint64 duration = span.endMs - span.startMs;
        windows.append({span.file, 0, duration, running});
        running += duration;
    }
    return SessionVideoStageComposition(source.sourceKey, std::move(windows));
}

// Adds the lengths of the earlier chapters to the position in the resolved one. With the spans 0
// to 600000 and 660000 to 960000, telemetry 700000 is 40000 into the second chapter and gives
// 640000. If the plan has no spans, or the chapter is not among them, the position in the file is
// used alone.
qint64 sessionVideoStageClockMs(const SessionVideoMappingPlan &plan, qint64 telemetryMs)
{
    const SessionVideoFileTarget target = plan.resolve(telemetryMs);
    const auto spans = sessionVideoFileSpansFor(plan);
    if (!spans)
        return std::max<qint64>(target.positionMs, 0);
    qint64 before = 0;
    for (const SessionVideoFileSpan &span : *spans) {
        const qint64 length = span.endMs - span.startMs;
        if (span.entryKey == target.entryKey)
            return before + std::clamp<qint64>(target.positionMs, 0, length);
        before += length;
    }
    return std::max<qint64>(target.positionMs, 0);
}

SessionVideoCompositionMappingPlan::SessionVideoCompositionMappingPlan(
    SessionVideoStageComposition composition, std::shared_ptr<const SessionVideoTimelineMappingPlan> stagePlan)
    : m_composition(std::move(composition)), m_stagePlan(std::move(stagePlan))
{
    if (m_stagePlan)
        m_spans = sessionVideoFileSpansFor(*m_stagePlan).value_or(QList<SessionVideoFileSpan>{});
    // Compares counts only; the caller must pass the plan the composition was built from, because
    // window i and span i are taken as the same chapter. An empty span list also throws, as a
    // composition has at least one window.
    if (!m_stagePlan || m_spans.size() != m_composition.windows().size())
        throw std::invalid_argument("The composition was not built from this stage plan.");
}

SessionVideoMappingEntryKey SessionVideoCompositionMappingPlan::entryKeyAt(qint64 p) const
{
    return m_spans[m_composition.chapterAt(p)].entryKey;
}

qint64 SessionVideoCompositionMappingPlan::telemetryFor(const SessionVideoFilePosition &position) const
{
    if (position.file != m_composition.identity())
        throw SessionVideoStateError("The file is outside this mapping plan.");
    const qsizetype i = m_composition.chapterAt(position.positionMs);
    // Moves the position from the window's start to the span's: 640000 + 660000 - 600000 gives
    // 700000.
    return position.positionMs + m_spans[i].startMs - m_composition.windows()[i].compositionStartMs;
}

// Picks the first span that contains t, else the last one that started before it, else the first
// span. A time in a gap therefore lands at the end of the chapter before the gap.
SessionVideoFileTarget SessionVideoCompositionMappingPlan::resolve(qint64 t) const
{
    qsizetype chosen = -1;
    for (qsizetype i = 0; i < m_spans.size(); ++i) {
        if (m_spans[i].startMs <= t && t < m_spans[i].endMs) {
            chosen = i;
            break;
        }
    }
    if (chosen < 0) {
        for (qsizetype i = 0; i < m_spans.size(); ++i) {
            if (m_spans[i].startMs <= t)
                chosen = i;
        }
    }
    if (chosen < 0)
        chosen = 0;
    const auto &span = m_spans[chosen];
    // The - 1 keeps the result inside the chosen window. For t = 630000 in a gap after 0 to 600000
    // the offset is 599999; 600000 would already belong to the next window. Spans are at least 1
    // long, so the upper bound is never negative.
    const qint64 offset = std::clamp<qint64>(t - span.startMs, 0, span.endMs - span.startMs - 1);
    return {m_composition.identity(), m_composition.windows()[chosen].compositionStartMs + offset, span.entryKey};
}

bool SessionVideoCompositionMappingPlan::covers(qint64 t) const
{
    // Asked of the stage plan because the composition has closed the gaps, while telemetry time
    // still has them.
    return m_stagePlan->covers(t);
}

std::optional<qint64> SessionVideoCompositionMappingPlan::nextChapterTelemetryAfter(
    const SessionVideoFilePosition &position) const
{
    if (position.file != m_composition.identity())
        throw SessionVideoStateError("The completed file is outside this mapping plan.");
    // The composition plays all chapters as a single file, so nothing follows when it ends.
    return std::nullopt;
}

std::optional<qint64> SessionVideoCompositionMappingPlan::firstCoveredAfter(qint64 t) const
{
    return m_stagePlan->firstCoveredAfter(t);
}

} // namespace quintrel
