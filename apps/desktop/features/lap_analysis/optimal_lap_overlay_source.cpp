/*
 * Supplies overlay frame sources and the lap clock for a lap stitched from sections of one session
 * or of a day's sessions. Having a day analysis is what selects the day path, where the frame
 * sources draw on one shared geometry and one delta reference, both built on first use. A missing
 * session key means the anchor session throughout. frameSourceFor changes its caches without a
 * lock, so calls on one object must not overlap.
 */
#include "apps/desktop/features/lap_analysis/optimal_lap_overlay_source.h"

#include "quintrel_core/features/video_export/domain/day_optimal_export_layout.h"
#include "quintrel_core/features/video_export/domain/day_optimal_export_timeline.h"

namespace quintrel {

OptimalLapOverlaySource::OptimalLapOverlaySource(OptimalLapVideoPlan plan, QString anchorKey, DayOptimalExportSessions sessions,
                                                 std::optional<DayOptimalLapAnalysis> dayAnalysis)
    : m_plan(std::move(plan))
    , m_anchorKey(std::move(anchorKey))
    , m_sessions(std::move(sessions))
    , m_dayAnalysis(std::move(dayAnalysis))
{
}

std::shared_ptr<OptimalLapOverlaySource> OptimalLapOverlaySource::session(SessionPlaybackDataPtr playback, OptimalLapVideoPlan plan,
                                                                          SessionRecordingSummary summary)
{
    // The key is taken before summary is moved into the map, and serves as the anchor, so a lookup
    // without a session key finds this one entry.
    const QString key = summary.storageKey();
    DayOptimalExportSessions sessions;
    sessions.insert(key, DayOptimalExportSession{std::move(summary), std::move(playback)});
    // The constructor is private, which std::make_shared could not reach, hence the plain new.
    return std::shared_ptr<OptimalLapOverlaySource>(new OptimalLapOverlaySource(std::move(plan), key, std::move(sessions), std::nullopt));
}

std::shared_ptr<OptimalLapOverlaySource> OptimalLapOverlaySource::day(QString anchorKey, DayOptimalLapAnalysis analysis,
                                                                      OptimalLapVideoPlan plan, DayOptimalExportSessions sessions)
{
    return std::shared_ptr<OptimalLapOverlaySource>(
        new OptimalLapOverlaySource(std::move(plan), std::move(anchorKey), std::move(sessions), std::move(analysis)));
}

// The returned pointer is borrowed: the cache owns the source, and a later call with other labels
// or another snapshot destroys it. Null comes back without labels or for a session that is not
// held.
SessionVideoOverlayFrameSource *
OptimalLapOverlaySource::frameSourceFor(const std::optional<QString> &sessionKey, const std::shared_ptr<const SessionVideoOverlayLabels> &labels,
                                        const QStringList &overlayChannelIds,
                                        const std::shared_ptr<const SessionVideoSectorTimingSnapshot> &sectorSnapshot)
{
    // Compares addresses, not contents. Keeping the last pointers also keeps those objects alive,
    // so a new object cannot reuse an old address and pass for the same one.
    if (labels != m_lastLabels || sectorSnapshot != m_lastSnapshot) {
        m_frameSources.clear();
        m_lastLabels = labels;
        m_lastSnapshot = sectorSnapshot;
    }
    if (!labels)
        return nullptr;
    const QString key = sessionKey.value_or(m_anchorKey);
    const DayOptimalExportSession *exported = m_sessions.find(key);
    if (!exported)
        return nullptr;
    if (const auto it = m_frameSources.constFind(key); it != m_frameSources.constEnd())
        return it->get();
    std::shared_ptr<SessionVideoOverlayFrameSource> made;
    if (!m_dayAnalysis) {
        SessionVideoOverlayFrameSource::Options options;
        options.overlayChannelIds = overlayChannelIds;
        if (sectorSnapshot)
            options.sectorTimingSnapshot = *sectorSnapshot;
        made = std::make_shared<SessionVideoOverlayFrameSource>(*labels, exported->playbackData,
                                                                std::make_shared<const SessionRecordingSummary>(exported->summary),
                                                                m_plan.exportTarget(), std::move(options));
    } else {
        DayOptimalFrameSourceExtras extras;
        if (const auto best = m_dayAnalysis->optimal.bestLapDuration)
            extras.dayBestLapDurationMs = best->count();
        extras.sharedGeometry = sharedGeometry();
        extras.deltaReference = dayDeltaReference();
        extras.overlayChannelIds = overlayChannelIds;
        made = dayOptimalFrameSourceFor(*exported, *labels, m_plan, key, extras);
    }
    m_frameSources.insert(key, made);
    return made.get();
}

const std::optional<DayOptimalSharedGeometryFrame> &OptimalLapOverlaySource::sharedGeometry()
{
    if (!m_madeGeometry) {
        // Set before the attempt, so an empty result is remembered and not tried again; the
        // optional alone could not tell "not tried" from "nothing built".
        m_madeGeometry = true;
        if (m_dayAnalysis && !m_sessions.isEmpty()) {
            std::vector<SessionPlaybackDataPtr> windows;
            for (const auto &[key, session] : m_sessions.entries())
                windows.push_back(session.playbackData);
            const DayOptimalExportSession *holder = nullptr;
            if (m_dayAnalysis->referenceSessionKey)
                holder = m_sessions.find(*m_dayAnalysis->referenceSessionKey);
            // Without a usable reference session the first entry stands in; the isEmpty() check
            // above is what makes front() valid.
            if (!holder)
                holder = &m_sessions.entries().front().second;
            m_sharedGeometry = buildDayOptimalSharedGeometryFrame(windows, *holder->playbackData, holder->summary);
        }
    }
    return m_sharedGeometry;
}

const std::optional<PreparedDeltaReference> &OptimalLapOverlaySource::dayDeltaReference()
{
    if (!m_madeDeltaReference) {
        m_madeDeltaReference = true;
        // For a single session the reference stays empty.
        if (m_dayAnalysis)
            m_dayDeltaReference
                = dayOptimalDeltaReferenceFor(m_dayAnalysis->optimal.bestLapNumber, m_dayAnalysis->referenceSessionKey, m_sessions);
    }
    return m_dayDeltaReference;
}

std::shared_ptr<const SessionVideoLayoutDocument>
OptimalLapOverlaySource::layoutFor(const std::shared_ptr<const SessionVideoLayoutDocument> &layout) const
{
    return m_dayAnalysis ? dayOptimalLayoutFor(layout) : layout;
}

// Walks the sections in plan order with offset as the stitched time before each. With A
// 10000-12000, B 5000-8000, A 20000-21000, instant 20500 of A gives 2000 + 3000 + 500 = 5500,
// while 13000 lies 1000 past the first section and gives its end, 2000.
qint64 OptimalLapOverlaySource::lapElapsedMsFor(const std::optional<QString> &sessionKey, qint64 t) const
{
    const QString key = sessionKey.value_or(m_anchorKey);
    qint64 offset = 0;
    std::optional<qint64> best;
    qint64 bestDistance = 0;
    for (const auto &section : m_plan.sections()) {
        const qint64 length = section.endMs - section.startMs;
        if (section.sessionKey.value_or(m_anchorKey) == key) {
            if (section.startMs <= t && t <= section.endMs)
                return offset + (t - section.startMs);
            const bool before = t < section.startMs;
            const qint64 distance = before ? section.startMs - t : t - section.endMs;
            // The strict comparison keeps the earlier edge: 16000 in that example is 4000 from
            // both A sections and stays at 2000, not 5000.
            if (!best || distance < bestDistance) {
                best = before ? offset : offset + length;
                bestDistance = distance;
            }
        }
        // Runs for other sessions' sections as well, since they take up time in the stitched lap
        // too.
        offset += length;
    }
    return best.value_or(0);
}

} // namespace quintrel
