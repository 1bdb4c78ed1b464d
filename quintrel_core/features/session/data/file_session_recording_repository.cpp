/*
 * Reads recorded sessions back from their folders and opens the writers that fill them. A load
 * first resolves the stream paths to files that exist, then decodes on a worker that is given
 * plain values, and does its caching and logging once the worker has answered. A file that is
 * named but missing is logged and its stream served empty, so the rest of the session still loads.
 * computeOverLoadedSessionErased decodes a whole session in one job and runs the caller's
 * computation there too. Summaries are listed from the manifests, but the methods that would save
 * them throw.
 */
#include "quintrel_core/features/session/data/file_session_recording_repository.h"

#include "quintrel_core/features/session/data/file_sample_writers.h"
#include "quintrel_core/features/session/data/gps_sample_file.h"
#include "quintrel_core/features/session/data/gps_speed_lag_cache.h"
#include "quintrel_core/features/session/data/gps_stream_load.h"
#include "quintrel_core/features/session/data/heart_rate_sample_file.h"
#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/features/session/data/session_recording_codec.h"
#include "quintrel_core/features/session/data/vehicle_sample_file.h"
#include "quintrel_core/features/session/domain/session_gps_placement.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/parallel_parts.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace quintrel {

namespace {

const QString kSessionFilesScope = QStringLiteral("session_files");

// A logic_error, because the call itself does not suit this store; trying again cannot help.
class FolderStoreUnsupportedError : public std::logic_error {
public:
    FolderStoreUnsupportedError() : std::logic_error("The session folder store keeps no session summaries.") {}
};

// A missing or unreadable file, text that is not JSON, and JSON that is not an object all give
// nullopt, and loadSessions then leaves that folder out instead of failing.
std::optional<SessionRecordingSummary> readManifest(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto json = tryParseJson(file.readAll());
    if (!json || !json->is_object())
        return std::nullopt;
    return SessionRecordingCodec::decodeSession(*json);
}

// The paths one worker reads for a session; plain values only.
struct StreamFiles {
    // An empty path means the stream is not decoded, either because the session lacks it or
    // because its file is not on disk.
    std::optional<QString> gps;
    std::optional<QString> obd;
    std::optional<QString> obdRaw;
    std::optional<QString> heartRate;
    std::optional<QString> canBus;
};

// What a worker needs to decode and condition one GPS file; plain values only.
struct GpsDecodeInput {
    QString gps;
    std::optional<QString> motion;
    // What the cache held for this file and stamp; empty when it had nothing.
    std::optional<GpsSpeedLagMeasurement> knownSpeedLag;
    GpsTimePlacementInput placement;
};

// Uses nothing but its input, so it can run on a worker. `motion` is declared at this level
// because the decoder gets a pointer to it; a null pointer says there is no separate motion file.
JoinedGpsStream decodeGpsFiles(const GpsDecodeInput &input)
{
    std::optional<DecodedMotionStream> motion;
    if (input.motion)
        motion = decodeMotionStreamCsvFile(*input.motion);
    const RecordedGpsStream recorded = decodeRecordedGpsStreamCsvFile(input.gps, motion ? &*motion : nullptr);
    return decodeJoinedGpsStream(recorded, input.placement, input.knownSpeedLag);
}

// Size and modification time together identify one state of the file for the speed-lag cache.
SampleFileStamp stampOf(const QFileInfo &file)
{
    return {file.size(), file.lastModified().toMSecsSinceEpoch()};
}

// The facts of a GPS decode without its rows, which stay on the worker.
struct GpsDecodeFacts {
    GpsDeliveryLagMeasurement deliveryLag;
    int droppedMotionRowCount = 0;
    int joinedMotionRowCount = 0;
    bool motionUnreadable = false;
    int repairedRowCount = 0;
    int rowCount = 0;
    GpsSpeedAlignmentReport speedAlignment;
};

void logRepairedRows(const SessionRecordingSummary &session, int repairedRows, int rows)
{
    if (repairedRows <= 0)
        return;
    logbridge::write(LogLevel::debug, kSessionFilesScope,
                     QStringLiteral("Repaired GPS rows that share one device instant; derived g-force now comes from "
                                    "the row that opened each instant."),
                     Json{{"session_id", session.id}, {"repaired_rows", repairedRows}, {"rows", rows}});
}

struct VehicleLoad {
    // The tick rows, or the rebuilt ones when there was a raw file.
    TelemetrySampleList samples;
    std::optional<ObdRawRebuild> rebuild; // set when raw records refined the rows
};

VehicleLoad decodeVehicleFiles(const QString &obdPath, const std::optional<QString> &rawPath)
{
    // Needed in both cases: without a raw file these rows are the result, with one they are an
    // input to the rebuild.
    TelemetrySampleList ticks = decodeObdSamplesCsvFile(obdPath);
    if (!rawPath)
        return {std::move(ticks), std::nullopt};
    const auto raw = decodeObdRawRecordsCsvFile(*rawPath);
    ObdRawRebuild rebuild = rebuildObdSamplesFromRaw(*raw, ticks);
    // The rows are copied rather than moved out of `rebuild`, because logRebuild later reads
    // rebuild.samples.size().
    return {rebuild.samples, rebuild};
}

void logRebuild(const SessionRecordingSummary &session, const ObdRawRebuild &rebuild)
{
    logbridge::write(LogLevel::debug, kSessionFilesScope, QStringLiteral("Rebuilt OBD rows from the raw vehicle records."),
                     Json{{"session_id", session.id},
                          {"tick_rows", rebuild.tickRowCount},
                          {"raw_records", rebuild.rawRecordCount},
                          {"rows", rebuild.samples.size()}});
}

} // namespace

// A null speedLagCache selects the shared cache; passing one lets a caller keep its measurements
// apart.
FileSessionRecordingRepository::FileSessionRecordingRepository(QString dataFolder, GpsSpeedLagCache *speedLagCache)
    : dataFolder_(std::move(dataFolder)), speedLagCache_(speedLagCache ? *speedLagCache : GpsSpeedLagCache::shared())
{
}

// Turns a path from a summary into a file to read, or logs why there is none. Having no path at
// all is normal and stays silent. A missing file is logged at debug level while the session's
// cloud telemetry has not been downloaded, and otherwise as a warning, worded by whether the first
// stream with this id has a storagePath. namesSession only decides if the entry carries the
// session id.
std::optional<QString> FileSessionRecordingRepository::presentFile(const std::optional<QString> &path,
                                                                   const SessionRecordingSummary &session,
                                                                   const QString &streamId, bool namesSession) const
{
    if (!path)
        return std::nullopt;
    // Paths come from summaries, which may come from the cloud or old files: only the
    // session's own folder is read.
    const QString file = QDir(dataFolder_).filePath(validatedSessionPath(*path, session.storageKey()));
    // False for a directory as well, so a folder under that name is treated as a missing file.
    if (QFileInfo(file).isFile())
        return file;
    Json fields = Json::object();
    if (namesSession)
        fields["session_id"] = session.id;
    fields["stream"] = streamId;
    if (session.hasUndownloadedCloudTelemetry()) {
        logbridge::write(LogLevel::debug, kSessionFilesScope,
                         QStringLiteral("Telemetry read before its cloud download; serving the stream empty."), fields);
    } else {
        const auto streams = session.normalizedTelemetryStreams();
        const auto first = std::find_if(streams.begin(), streams.end(),
                                        [&streamId](const auto &s) { return s.streamId == streamId; });
        if (first == streams.end() || !first->storagePath)
            logbridge::write(LogLevel::warning, kSessionFilesScope,
                             QStringLiteral("A telemetry file named by the session is missing on disk; serving the "
                                            "stream empty."),
                             fields);
        else
            logbridge::write(LogLevel::warning, kSessionFilesScope,
                             QStringLiteral("Telemetry is missing on disk but the cloud still holds it; a restore is owed."),
                             fields);
    }
    return std::nullopt;
}

// Says nothing when the session lists no such stream; the file check and its log entry happen only
// for a listed one.
std::optional<QString> FileSessionRecordingRepository::streamFile(const SessionRecordingSummary &session,
                                                                  const QString &streamId, bool namesSession) const
{
    const auto stream = session.streamById(streamId);
    return stream ? presentFile(stream->localPath, session, streamId, namesSession) : std::nullopt;
}

QCoro::Task<QList<SessionRecordingSummary>> FileSessionRecordingRepository::loadSessions()
{
    QList<SessionRecordingSummary> sessions;
    const QString root = QDir(dataFolder_).filePath(QStringLiteral("sessions"));
    // No sessions folder is a valid empty answer, unlike a folder that exists but cannot be
    // listed, which throws below.
    if (!QFileInfo(root).isDir())
        co_return sessions;
    // A listing that breaks off fails the load: an empty or partial answer would read as "these
    // are all the older sessions", and their one-time import would then end for good.
    const std::filesystem::path rootPath(QFile::encodeName(root).toStdString());
    std::error_code error;
    std::filesystem::directory_iterator it(rootPath, error);
    // Both the constructor and increment report through `error` instead of throwing. Either one
    // ends the loop, and the check after it tells a broken listing from a finished one.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code typeError;
        if (!std::filesystem::is_directory(it->symlink_status(typeError)))
            continue; // files, and links whatever they point at
        const QString folder = QFile::decodeName(QByteArray::fromStdString(it->path().string()));
        if (auto summary = readManifest(QDir(folder).filePath(QStringLiteral("manifest.json"))))
            sessions.append(std::move(*summary));
    }
    if (error)
        throw std::filesystem::filesystem_error("Could not list the sessions folder", rootPath, error);
    // Newest first; sessions with the same start time keep the order of the directory listing.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const auto &a, const auto &b) { return a.startedAt > b.startedAt; });
    co_return sessions;
}

QCoro::Task<std::optional<SessionRecordingSummary>> FileSessionRecordingRepository::loadSessionByStorageKey(
    const QString &storageKey)
{
    // There is no index by key, so every manifest is read for one session. Should several share
    // the key, the one started last is returned, as the list is newest first.
    auto loading = loadSessions();
    const auto sessions = co_await std::move(loading);
    for (const auto &s : sessions) {
        if (s.storageKey() == storageKey)
            co_return s;
    }
    co_return std::nullopt;
}

// The co_return after the throw is never reached, but it makes this a coroutine, so the error
// arrives in the task and not from the call. The three methods below work the same way.
QCoro::Task<> FileSessionRecordingRepository::saveSession(const SessionRecordingSummary &)
{
    throw FolderStoreUnsupportedError();
    co_return;
}

QCoro::Task<> FileSessionRecordingRepository::writeSessionNotes(const QString &, const std::optional<QString> &, bool)
{
    throw FolderStoreUnsupportedError();
    co_return;
}

QCoro::Task<> FileSessionRecordingRepository::saveSessionAuthoringTelemetryPresence(const SessionRecordingSummary &)
{
    throw FolderStoreUnsupportedError();
    co_return;
}

QCoro::Task<QStringList> FileSessionRecordingRepository::loadStorageKeysOwingSessionNotes()
{
    throw FolderStoreUnsupportedError();
    co_return QStringList();
}

// A folder that is already gone counts as deleted. isSymLink has to be asked first because isDir
// follows links; in the other order a link to a folder would be handled as the folder itself.
QCoro::Task<> FileSessionRecordingRepository::deleteSession(const SessionRecordingSummary &session)
{
    const QString folder = QDir(dataFolder_).filePath(sessionRelativeDirectory(session.storageKey()));
    const QFileInfo info(folder);
    if (info.isSymLink()) {
        QFile::remove(folder); // the link only, never what it points at
    } else if (info.isDir()) {
        // Qt carries on past entries it cannot remove, so after a failure part of the folder may
        // be gone; a second call deals with what is left.
        if (!QDir(folder).removeRecursively())
            throw std::runtime_error(
                QStringLiteral("Could not delete the session folder %1.").arg(folder).toStdString());
    }
    co_return;
}

QCoro::Task<RecordedGpsLoad> FileSessionRecordingRepository::loadRecordedGpsStream(const SessionRecordingSummary &session)
{
    const auto gps = presentFile(session.gpsDataPath, session, QStringLiteral("gps"));
    if (!gps)
        co_return RecordedGpsLoad{};
    const QFileInfo info(*gps);
    const QString cacheKey = info.absoluteFilePath();
    // Stamped before decoding: if the file changes meanwhile, the measurement is filed under the
    // old state and not under content it was not made from.
    const SampleFileStamp stamp = stampOf(info);
    // Everything that depends on the session is worked out here, so the job holds no reference to
    // it while it runs on another thread.
    GpsDecodeInput input{*gps, streamFile(session, QStringLiteral("motion"), false),
                         speedLagCache_.lookup(cacheKey, stamp), gpsTimePlacementInputFor(session)};
    auto job = [input = std::move(input)] { return decodeGpsFiles(input); };
    auto decoding = runOnWorker(std::move(job));
    JoinedGpsStream joined = co_await std::move(decoding);
    speedLagCache_.remember(cacheKey, stamp, joined.speedAlignment.measurement);
    logRepairedRows(session, joined.repairedRowCount, joined.samples.size());
    GpsSampleList rows = finishGpsStreamLoad(joined, kSessionFilesScope, session);
    co_return RecordedGpsLoad{joined.joinedMotionRowCount, std::move(rows)};
}

QCoro::Task<GpsSampleList> FileSessionRecordingRepository::loadGpsSamples(const SessionRecordingSummary &session)
{
    auto loading = loadRecordedGpsStream(session);
    RecordedGpsLoad load = co_await std::move(loading);
    co_return std::move(load.rows);
}

// The raw records are looked up only when the tick file exists, because the rebuild works from the
// tick rows; raw records alone give an empty list.
QCoro::Task<TelemetrySampleList> FileSessionRecordingRepository::loadObdSamples(const SessionRecordingSummary &session)
{
    const auto obd = presentFile(session.obdDataPath, session, QStringLiteral("obd"));
    if (!obd)
        co_return TelemetrySampleList();
    const auto raw = streamFile(session, QStringLiteral("obd_raw"));
    auto job = [path = *obd, raw] { return decodeVehicleFiles(path, raw); };
    auto decoding = runOnWorker(std::move(job));
    VehicleLoad load = co_await std::move(decoding);
    if (load.rebuild)
        logRebuild(session, *load.rebuild);
    co_return std::move(load.samples);
}

// Without a file the empty list is returned at once and no worker is started.
QCoro::Task<HeartRateSampleList> FileSessionRecordingRepository::loadHeartRateSamples(const SessionRecordingSummary &session)
{
    const auto file = streamFile(session, QStringLiteral("heart_rate"));
    if (!file)
        co_return HeartRateSampleList();
    auto job = [path = *file] { return decodeHeartRateSamplesCsvFile(path); };
    auto decoding = runOnWorker(std::move(job));
    co_return co_await std::move(decoding);
}

QCoro::Task<SessionCanBusChannelData> FileSessionRecordingRepository::loadCanBusChannels(
    const SessionRecordingSummary &session)
{
    const auto file = streamFile(session, QStringLiteral("can_bus"));
    if (!file)
        co_return SessionCanBusChannelData{};
    auto job = [path = *file] { return decodeCanBusChannelsCsvFile(path); };
    auto decoding = runOnWorker(std::move(job));
    co_return co_await std::move(decoding);
}

// `compute` runs on the worker and may use the streams only during its call. They are destroyed
// when the job ends, so the value it returns must not point into them.
QCoro::Task<std::any> FileSessionRecordingRepository::computeOverLoadedSessionErased(
    const SessionRecordingSummary &session, ErasedSessionComputation compute, LoadedSessionOptions options)
{
    StreamFiles files;
    files.gps = presentFile(session.gpsDataPath, session, QStringLiteral("gps"));
    // The key and stamp are filled together with gpsInput. They are used again only when gpsFacts
    // is set, which cannot happen without gpsInput.
    QString gpsCacheKey;
    SampleFileStamp gpsStamp;
    std::optional<GpsDecodeInput> gpsInput;
    if (files.gps) {
        const QFileInfo info(*files.gps);
        gpsCacheKey = info.absoluteFilePath();
        gpsStamp = stampOf(info);
        gpsInput = GpsDecodeInput{*files.gps, streamFile(session, QStringLiteral("motion"), false),
                                  speedLagCache_.lookup(gpsCacheKey, gpsStamp), gpsTimePlacementInputFor(session)};
    }
    files.obd = presentFile(session.obdDataPath, session, QStringLiteral("obd"));
    if (files.obd)
        files.obdRaw = streamFile(session, QStringLiteral("obd_raw"));
    files.heartRate = streamFile(session, QStringLiteral("heart_rate"));
    // When CAN-Bus data is not wanted the file is not even looked up, so its absence is not logged
    // and canBusChannels keeps its default.
    if (options.includeCanBus)
        files.canBus = streamFile(session, QStringLiteral("can_bus"));

    struct Outcome {
        // Empty when the session had no GPS file; rebuildFacts is empty when there was no OBD file
        // or no raw one.
        std::optional<GpsDecodeFacts> gpsFacts;
        std::optional<ObdRawRebuild> rebuildFacts;
        std::any value;
    };
    auto job = [files, gpsInput, compute = std::move(compute)]() {
        Outcome outcome;
        LoadedSessionStreams streams;
        // The GPS files and the others share nothing, so they decode at the same time.
        std::optional<JoinedGpsStream> decodedGps;
        std::optional<VehicleLoad> decodedVehicle;
        // Part 0 fills only decodedGps, and part 1 only decodedVehicle and its own two members of
        // `streams`, so neither needs a lock. The code below relies on both having finished.
        runParallelParts(2, [&](int part) {
            if (part == 0) {
                if (gpsInput)
                    decodedGps = decodeGpsFiles(*gpsInput);
                return;
            }
            if (files.obd)
                decodedVehicle = decodeVehicleFiles(*files.obd, files.obdRaw);
            if (files.heartRate)
                streams.heartRateSamples = decodeHeartRateSamplesCsvFile(*files.heartRate);
            if (files.canBus)
                streams.canBusChannels = decodeCanBusChannelsCsvFile(*files.canBus);
        });
        if (decodedGps) {
            JoinedGpsStream &gps = *decodedGps;
            // Must come before the moves below: rowCount reads gps.samples.size(), and the lag and
            // alignment are copied for the log while the originals go to the computation.
            outcome.gpsFacts = GpsDecodeFacts{gps.deliveryLag,         gps.droppedMotionRowCount,
                                              gps.joinedMotionRowCount, gps.motionUnreadable,
                                              gps.repairedRowCount,     gps.samples.size(),
                                              gps.speedAlignment};
            streams.gpsSamples = std::move(gps.samples);
            streams.gpsDeliveryLag = std::move(gps.deliveryLag);
            streams.gpsSpeedAlignment = std::move(gps.speedAlignment);
        }
        if (decodedVehicle) {
            streams.obdSamples = std::move(decodedVehicle->samples);
            // The rebuild has a sample list of its own, so moving the samples out above does not
            // change the row count that logRebuild reports.
            outcome.rebuildFacts = std::move(decodedVehicle->rebuild);
        }
        // Streams without a file are passed with their default values, so the computation has to
        // cope with empty ones.
        outcome.value = compute(streams);
        return outcome;
    };
    auto running = runOnWorker(std::move(job));
    Outcome outcome = co_await std::move(running);
    // The cache and the log are used here, after the wait, and not inside the job, which only
    // hands back the facts they need.
    if (const auto &gps = outcome.gpsFacts) {
        speedLagCache_.remember(gpsCacheKey, gpsStamp, gps->speedAlignment.measurement);
        logRepairedRows(session, gps->repairedRowCount, gps->rowCount);
        logGpsStreamMotionJoin(gps->droppedMotionRowCount, gps->joinedMotionRowCount, kSessionFilesScope, gps->motionUnreadable);
        logGpsStreamLoad(gps->deliveryLag, kSessionFilesScope, gps->rowCount, session, gps->speedAlignment);
    }
    if (outcome.rebuildFacts)
        logRebuild(session, *outcome.rebuildFacts);
    co_return std::move(outcome.value);
}

// Like the other open methods, this wraps the matching function and opens no file yet, so a file
// that cannot be written shows up at the first append and not here.
QCoro::Task<std::shared_ptr<GpsSampleWriter>> FileSessionRecordingRepository::openGpsSampleWriter(const QString &storageKey)
{
    co_return openFileGpsSampleWriter(dataFolder_, storageKey);
}

QCoro::Task<std::shared_ptr<ObdSampleWriter>> FileSessionRecordingRepository::openObdSampleWriter(const QString &storageKey)
{
    co_return openFileObdSampleWriter(dataFolder_, storageKey);
}

QCoro::Task<std::shared_ptr<HeartRateSampleWriter>> FileSessionRecordingRepository::openHeartRateSampleWriter(
    const QString &storageKey)
{
    co_return openFileHeartRateSampleWriter(dataFolder_, storageKey);
}

QCoro::Task<std::shared_ptr<CanBusSampleWriter>> FileSessionRecordingRepository::openCanBusSampleWriter(
    const QString &storageKey, const QStringList &channels)
{
    co_return openFileCanBusSampleWriter(dataFolder_, storageKey, channels);
}

} // namespace quintrel
