/*
 * Turns a day-optimal preparation into the figures shown for it, and fetches extra channels for
 * its sessions only when a layout reads them. withOverlayChannelsFor picks the sessions that have
 * no channels yet, asks the shared loader for each, and puts rebuilt playback data into a copy of
 * the session list. The loader keeps one shared future per storage key, so overlapping requests
 * wait on the same read; a read that found nothing is dropped once it has been awaited.
 */
#include "quintrel_core/features/video_export/domain/day_optimal_video_export_preparation.h"

#include "quintrel_core/features/session_playback/domain/session_overlay_channel_reader.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/number_text.h"

#include <QtCore/QStringList>

#include <cstdlib>
#include <utility>

namespace quintrel {

QString dayOptimalVideoExportIssueName(DayOptimalVideoExportIssue issue)
{
    switch (issue) {
    case DayOptimalVideoExportIssue::analysisUnavailable:
        return QStringLiteral("analysisUnavailable");
    case DayOptimalVideoExportIssue::planUnavailable:
        return QStringLiteral("planUnavailable");
    case DayOptimalVideoExportIssue::footageUnavailable:
        return QStringLiteral("footageUnavailable");
    case DayOptimalVideoExportIssue::sourceVideoMissing:
        return QStringLiteral("sourceVideoMissing");
    }
    // Covers a value outside the enum. With no default label in the switch, a compiler can warn
    // when a new issue is not handled.
    return QStringLiteral("planUnavailable");
}

DayOptimalExtraChannelLoader::DayOptimalExtraChannelLoader(Load load) : m_load(std::move(load)) {}

std::shared_ptr<DayOptimalExtraChannelLoader> DayOptimalExtraChannelLoader::over(SessionStreamSource &repository)
{
    return std::make_shared<DayOptimalExtraChannelLoader>([&repository](SessionRecordingSummary summary) {
        return loadCanBusChannelsOrEmpty(repository, std::move(summary), QStringLiteral("video_export"));
    });
}

bool DayOptimalExtraChannelLoader::holds(const SessionRecordingSummary &summary) const
{
    // True for a load that is still pending as well as for one that found channels, as both sit in
    // m_loads.
    return m_loads.contains(summary.storageKey());
}

QCoro::Task<SessionCanBusChannelData> DayOptimalExtraChannelLoader::load(SessionRecordingSummary summary)
{
    const QString key = summary.storageKey();
    auto it = m_loads.find(key);
    if (it == m_loads.end())
        it = m_loads.insert(key, SharedFuture<SessionCanBusChannelData>::fromTask(m_load(summary)));
    // A copy of the future, not the iterator, is carried across the co_await: other calls may
    // insert or remove entries while this one is suspended, which can invalidate iterators.
    const SharedFuture<SessionCanBusChannelData> pending = *it;
    SessionCanBusChannelData channels = co_await pending;
    // Forget only this very load: a newer one may have taken its place meanwhile.
    const auto now = m_loads.constFind(key);
    // With two callers waiting on one empty load, the first to resume removes it. If a third call
    // then starts a new load, the comparison stops the second caller from removing that one.
    if (channels.isEmpty() && now != m_loads.constEnd() && *now == pending)
        m_loads.remove(key);
    co_return channels;
}

DayOptimalVideoExportPreparation DayOptimalVideoExportPreparation::failed(DayOptimalVideoExportIssue issue,
                                                                          std::optional<DayOptimalLapAnalysis> analysis)
{
    // The loader stays null here, so withOverlayChannelsFor hands a failed preparation back
    // unchanged.
    DayOptimalVideoExportPreparation preparation;
    preparation.analysis = std::move(analysis);
    preparation.issue = issue;
    return preparation;
}

std::optional<DayOptimalVideoComposite> DayOptimalVideoExportPreparation::composite() const
{
    if (!plan)
        return std::nullopt;
    // Without a separate day-optimal time the plan's own length stands in for it.
    return DayOptimalVideoComposite{*plan, substitutions, dayOptimalLapTimeMs.value_or(plan->lapDurationMs()),
                                    sessionStartTimes};
}

std::optional<DayOptimalVideoComposite> DayOptimalVideoExportPreparation::videoOptimalComposite() const
{
    if (substitutions.isEmpty())
        return std::nullopt;
    return composite();
}

int DayOptimalVideoExportPreparation::contributingSessionCount() const
{
    // Segments without a session key add nothing, so a plan built from a single session's analysis
    // counts 0.
    return plan ? static_cast<int>(plan->sessionKeys().size()) : 0;
}

std::optional<qint64> DayOptimalVideoExportPreparation::optimalLapTimeMs() const
{
    if (!plan)
        return std::nullopt;
    return plan->lapDurationMs();
}

namespace {

SessionPlaybackDataPtr dayPlaybackWithChannels(const SessionPlaybackData &playback, SessionCanBusChannelData channels)
{
    // An input that is not copied here takes its default in the rebuilt data, so a field added to
    // Inputs has to be added here as well.
    SessionPlaybackData::Inputs inputs;
    inputs.gpsSamples = playback.gpsSamples();
    inputs.gpsBrakeEstimate = playback.gpsBrakeEstimate();
    inputs.obdSamples = playback.obdSamples();
    inputs.heartRateSamples = playback.heartRateSamples();
    inputs.videoSegments = playback.videoSegments();
    inputs.videoFilePath = playback.videoFilePath();
    inputs.speedUnit = playback.speedUnit();
    inputs.displayUnits = playback.displayUnits();
    inputs.coastProfile = playback.coastProfile();
    inputs.vehicleType = playback.vehicleType();
    inputs.isSyntheticGearCalibrating = playback.isSyntheticGearCalibrating();
    inputs.canBusChannels = std::move(channels);
    inputs.gpsSpeedAlignment = playback.gpsSpeedAlignment();
    inputs.sessionWindow = playback.sessionWindow();
    return SessionPlaybackData::make(std::move(inputs));
}

} // namespace

// Takes the preparation by value and the layout as a shared pointer, because references to a
// caller's objects could dangle across the co_awaits below.
QCoro::Task<DayOptimalVideoExportPreparation>
withOverlayChannelsFor(DayOptimalVideoExportPreparation preparation, std::shared_ptr<const SessionVideoLayoutDocument> layout)
{
    if (!preparation.extraChannelLoader || !layout || layout->overlayChannelIds().isEmpty())
        co_return preparation;
    QStringList keys;
    for (const auto &[key, session] : preparation.sessions.entries()) {
        if (!session.playbackData || session.playbackData->canBusChannels().isEmpty())
            keys.append(key);
    }
    if (keys.isEmpty())
        co_return preparation;

    auto loader = preparation.extraChannelLoader;
    qsizetype unheld = 0;
    // Counted before the loads start: load() enters the key into m_loads, after which holds()
    // would be true for these sessions too.
    for (const auto &key : keys)
        unheld += loader->holds(preparation.sessions.find(key)->summary) ? 0 : 1;
    if (unheld > 0) {
        AppLog::of("video_export").debug(
            QStringLiteral("Reading extra channels for day-optimal contributors: the layout shows a channel readout"),
            Json{{"sessions", unheld}, {"contributors", preparation.sessions.size()}});
    }
    // A QCoro task starts running when it is created, so all reads are under way before the first
    // one is awaited and can overlap.
    std::vector<QCoro::Task<SessionCanBusChannelData>> loads;
    for (const auto &key : keys)
        loads.push_back(loader->load(preparation.sessions.find(key)->summary));
    DayOptimalExportSessions sessions = preparation.sessions;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        SessionCanBusChannelData channels = co_await std::move(loads[static_cast<size_t>(i)]);
        if (channels.isEmpty())
            continue;
        const DayOptimalExportSession *session = sessions.find(keys[i]);
        // Without playback data there is nothing to attach the channels to, so the entry stays as
        // it was.
        if (!session->playbackData)
            continue;
        // session points into the very entry that insert() overwrites, so the new value is built
        // in full first.
        DayOptimalExportSession withChannels{session->summary, dayPlaybackWithChannels(*session->playbackData, std::move(channels))};
        sessions.insert(keys[i], std::move(withChannels));
    }
    preparation.sessions = std::move(sessions);
    co_return preparation;
}

bool isTransientDayOptimalAnalysis(const DayOptimalLapAnalysis &analysis)
{
    return !analysis.optimal.isAvailable &&
           analysis.optimal.unavailableReason == OptimalLapUnavailableReason::noCornerModel;
}

QString formatDayOptimalLostTime(std::chrono::microseconds lost)
{
    // The cast drops what is below a millisecond before the text is rounded: -1234567 us becomes
    // -1234 ms, then 1234, and shows as 1.23s.
    const qint64 ms = std::llabs(std::chrono::duration_cast<std::chrono::milliseconds>(lost).count());
    return fixedDouble(double(ms) / 1000.0, 2) + u's';
}

} // namespace quintrel
