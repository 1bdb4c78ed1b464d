/*
 * Keeps the list of a session's video clips in video_links.json in the session folder, and handles
 * the leases, download destinations and deletions that go with it. Loads, saves, lease changes and
 * storage deletion queue an action on the operation gate, and the matching gated or guarded
 * function does the work in its turn. A load decodes the entries, rejoins split chapters, rebuilds
 * their timeline and sorts; if that leaves nothing, it lists the videos in the folder. A save
 * needs a current mutation token, which goes stale through deletions recorded on the gate.
 */
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"

#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/features/session/data/session_recording_codec.h"
#include "quintrel_core/features/session_video/domain/camera_clip_chapters.h"
#include "quintrel_core/features/session_video/domain/session_video_file.h"
#include "quintrel_core/features/session_video/domain/session_video_link.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <exception>
#include <vector>

namespace quintrel {

namespace {

AppLogger &videoLinkLog() { return AppLog::of("session_video_link_store"); }

const QString kVideoLinksFileName = QStringLiteral("video_links.json");

std::optional<QString> videoLinkText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return fromStd(it->get<std::string>());
}

std::optional<qint64> videoLinkInt(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    return jsonIntRounded(*it);
}

// A number, or none for a missing key or null; any other type fails the whole read.
std::optional<double> videoLinkNumber(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number())
        throw SessionVideoLinkTypeError(std::string("video_links.json: ") + key + " is not a number");
    return it->get<double>();
}

std::optional<QDateTime> videoLinkDate(const Json &object, const char *key)
{
    const auto it = object.find(key);
    // The order of these tests matters: get_ref throws when the value is not a string.
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string &>().empty())
        return std::nullopt;
    const auto date = SessionRecordingCodec::decodeDate(*it);
    if (!date || !date->isValid())
        return std::nullopt;
    return date->toUTC();
}

Json videoLinkDateJson(const std::optional<QDateTime> &date)
{
    if (!date || !date->isValid())
        return nullptr;
    // Written as the UTC instant, so that a reading never depends on this computer's zone.
    return SessionRecordingCodec::encodeDate(date->toUTC());
}

template <typename T> Json videoLinkOrNull(const std::optional<T> &value)
{
    if (!value)
        return nullptr;
    return Json(*value);
}

std::optional<qint64> videoLinkEpochMs(const std::optional<QDateTime> &date)
{
    if (!date || !date->isValid())
        return std::nullopt;
    return date->toMSecsSinceEpoch();
}

qint64 videoLinkSessionDurationMs(const SessionRecordingSummary &summary)
{
    const QDateTime start = summary.startedAtUtc();
    const QDateTime stop = summary.stoppedAtUtc();
    // An unknown start or stop counts as length 0. normalizeSessionVideoChapterTimeline then cuts
    // no single clip, because a decoded start is never below 0.
    if (!start.isValid() || !stop.isValid())
        return 0;
    return std::max<qint64>(0, stop.toMSecsSinceEpoch() - start.toMSecsSinceEpoch());
}

// Lengths of chapters laid end to end: a missing or sub-millisecond duration counts as the
// chapter's present span.
QList<ChapterRange> videoLinkChapterRanges(const QList<const SessionVideoSegment *> &chapters)
{
    // A chapter at 2000..6000 without a duration counts as 4000 ms. The lower limit of 1 keeps an
    // empty or reversed span from giving a length of zero or less.
    QList<std::optional<qint64>> lengths;
    lengths.reserve(chapters.size());
    for (const SessionVideoSegment *chapter : chapters) {
        if (chapter->durationMs && *chapter->durationMs >= 1)
            lengths.append(chapter->durationMs);
        else
            lengths.append(std::max<qint64>(1, chapter->sessionEndMs - chapter->sessionStartMs));
    }
    // The list must not be empty, as the first chapter's start anchors the whole row.
    return chapterRangesForRecording(
        chapters.first()->sessionStartMs, lengths, [](qsizetype, qint64) { return qint64(1); });
}

// The one calibration a rejoined recording gets, measured from its first chapter. For an empty
// offset or source each chapter keeps its own value; an empty summaryAlignmentId is written over
// theirs.
struct JoinedChapterCalibration {
    std::optional<qint64> syncOffsetMs;
    std::optional<QString> syncSource;
    std::optional<qint64> autoSyncOffsetMs;
    std::optional<QString> autoSyncSource;
    std::optional<QString> summaryAlignmentId;
};

JoinedChapterCalibration joinedChapterCalibration(const QList<const SessionVideoSegment *> &run)
{
    const QList<ChapterRange> ranges = videoLinkChapterRanges(run);
    // How far chapter j starts after the first one when the chapters lie end to end, not where the
    // stored positions put it.
    const auto offsetOf = [&](qsizetype j) { return ranges[j].startMs - ranges[0].startMs; };
    JoinedChapterCalibration joined;
    for (qsizetype j = 0; j < run.size(); ++j) {
        if (run[j]->syncOffsetMs) {
            // The first chapter with an offset wins. If chapter 1 begins 60000 ms after chapter 0
            // and carries 200, the joined offset is 60200.
            joined.syncOffsetMs = *run[j]->syncOffsetMs + offsetOf(j);
            joined.syncSource = run[j]->syncSource;
            // The id is kept only when the offset comes from the first chapter and so is not
            // shifted; an offset carried over from a later chapter goes without one.
            if (j == 0)
                joined.summaryAlignmentId = run[0]->summaryAlignmentId;
            break;
        }
    }
    // Also runs when the chapter that gave the offset names no source; the first source found in
    // the run is used then.
    if (!joined.syncSource) {
        for (const SessionVideoSegment *segment : run) {
            if (segment->syncSource) {
                joined.syncSource = segment->syncSource;
                break;
            }
        }
    }
    for (qsizetype k = 0; k < run.size(); ++k) {
        // Offset and source are taken as a pair from one chapter, so unlike the pair above they
        // cannot come from different ones.
        if (run[k]->autoSyncOffsetMs && run[k]->autoSyncSource) {
            joined.autoSyncOffsetMs = *run[k]->autoSyncOffsetMs + offsetOf(k);
            joined.autoSyncSource = run[k]->autoSyncSource;
            break;
        }
    }
    return joined;
}

// Strictly below the folder: the folder itself and anything that leaves it are refused.
bool videoLinkPathInside(const QString &cleanPath, const QString &cleanFolder)
{
    // The closing slash stops "/data/app2/x" from counting as inside "/data/app". Both paths must
    // be cleaned beforehand, because a ".." further along would still pass the prefix test.
    const QString prefix = cleanFolder.endsWith(u'/') ? cleanFolder : cleanFolder + u'/';
    return cleanPath.startsWith(prefix) && cleanPath.size() > prefix.size();
}

// The files a write or read names; a clip without a local file names none.
QStringList videoLinkLocalPaths(const QList<SessionVideoSegment> &segments)
{
    QStringList paths;
    paths.reserve(segments.size());
    for (const SessionVideoSegment &segment : segments) {
        if (!segment.localPath.isEmpty())
            paths.append(segment.localPath);
    }
    return paths;
}

QString videoLinkCurrentErrorType() { return ErrorInfo::current().typeName; }

// Takes its arguments by value, since several of these run at once and each frame must own what it
// uses after a suspension. A failed probe is logged and the clip comes back unchanged, so one
// unreadable file does not fail a whole save.
QCoro::Task<SessionVideoSegment> videoLinkProbeOne(
    std::shared_ptr<const Mp4VideoMetadataProbe> probe, SessionVideoSegment segment)
{
    try {
        auto probing = probe->probe(segment.localPath);
        const VideoFileMetadata metadata = co_await probing;
        SessionVideoSegment moved = sessionVideoSegmentAtFirstFrame(segment, metadata);
        // Without a display size the format stays empty, so a later save of the clip will try the
        // probe again.
        if (metadata.hasDisplaySize())
            moved = moved.copyWith({.format = metadata.format()});
        co_return moved;
    } catch (...) {
        videoLinkLog().warning(QStringLiteral("Could not read clip media format; linking it unmeasured"),
            {{"errorType", toStd(videoLinkCurrentErrorType())}});
    }
    co_return segment;
}

} // namespace

SessionVideoSegment sessionVideoSegmentAtFirstFrame(
    const SessionVideoSegment &segment, const VideoFileMetadata &metadata)
{
    const auto moved = phoneClipAtFirstFrame(segment.sourceId, segment.sessionStartMs, segment.sessionEndMs,
        videoLinkEpochMs(segment.captureStartedAt), metadata);
    // No answer means the clip stays where it is, and the segment goes back untouched with its
    // footageStart.
    if (!moved)
        return segment;
    // The end of the clip is not among the changes: a clip at 1000..9000 that moves to 1400 is set
    // to start at 1400 while its end is not touched.
    SessionVideoSegment::Changes changes {.clearFootageStart = true};
    changes.durationMs = moved->durationMs;
    changes.sessionStartMs = moved->sessionStartMs;
    if (moved->captureStartedAtMs)
        changes.captureStartedAt = QDateTime::fromMSecsSinceEpoch(*moved->captureStartedAtMs, Qt::UTC);
    return segment.copyWith(changes);
}

QCoro::Task<QList<SessionVideoSegment>> withProbedSessionVideoFormats(
    std::shared_ptr<const Mp4VideoMetadataProbe> probe, QList<SessionVideoSegment> segments)
{
    const bool allMeasured = std::all_of(
        segments.cbegin(), segments.cend(), [](const SessionVideoSegment &s) { return s.format.has_value(); });
    // Saving clips that already have a format opens no video file and logs nothing.
    if (allMeasured || !probe)
        co_return segments;

    // Tasks start eagerly, so every probe is under way before the first is awaited.
    std::vector<std::optional<QCoro::Task<SessionVideoSegment>>> tasks;
    // Measured clips get an empty entry, so that tasks[i] always belongs to segments[i].
    tasks.reserve(segments.size());
    int probedCount = 0;
    for (const SessionVideoSegment &segment : segments) {
        if (segment.format) {
            tasks.emplace_back(std::nullopt);
        } else {
            tasks.emplace_back(videoLinkProbeOne(probe, segment));
            ++probedCount;
        }
    }
    QList<SessionVideoSegment> result = segments;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        // Awaited in list order, so each result lands in its own place whichever probe finishes
        // first.
        if (tasks[i])
            result[i] = co_await std::move(*tasks[i]);
    }

    videoLinkLog().debug(QStringLiteral("Probed media format for newly linked clips"),
        {{"probedCount", probedCount}, {"segmentCount", segments.size()}});
    int movedCount = 0;
    qint64 maxShiftMs = 0;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        // A start moved from 1000 to 1400 counts as a shift of 400. A move to an earlier time
        // counts in movedCount but cannot raise maxShiftMs, which starts at 0.
        const qint64 shift = result[i].sessionStartMs - segments[i].sessionStartMs;
        if (shift != 0) {
            ++movedCount;
            maxShiftMs = std::max(maxShiftMs, shift);
        }
    }
    if (movedCount > 0) {
        videoLinkLog().info(QStringLiteral("Placed newly linked phone-camera clips at their first frame"),
            {{"movedCount", movedCount}, {"maxShiftMs", maxShiftMs}});
    }
    co_return result;
}

SessionVideoFormatProbeStep sessionVideoFormatProbeStep(std::shared_ptr<const Mp4VideoMetadataProbe> probe)
{
    // The lambda is no coroutine itself; it hands the probe by value to one, so a running probe
    // does not depend on this function object staying alive. Each call copies the shared pointer,
    // which lets one step serve many saves.
    return [probe = std::move(probe)](QList<SessionVideoSegment> segments) {
        return withProbedSessionVideoFormats(probe, std::move(segments));
    };
}

// The guard and gate belong to the caller and are kept as plain pointers, so both must outlive the
// store. m_storage is built from m_rootFolder, and members are initialised in the order of their
// declaration, so the root must stay declared before it.
FileSessionVideoLinkStore::FileSessionVideoLinkStore(SessionVideoCleanupExportGuard &guard,
    std::shared_ptr<const Mp4VideoMetadataProbe> probe, SessionVideoOperationGate &gate, QString rootFolder)
    : m_rootFolder(QDir::cleanPath(QDir(rootFolder).absolutePath()))
    , m_probeStep(sessionVideoFormatProbeStep(std::move(probe)))
    , m_storage(m_rootFolder)
    , m_guard(&guard)
    , m_gate(&gate)
{
}

// Here the store makes its own guard and gate, so it sees only deletions and cleanups that go
// through this store's own objects. The raw pointers are taken from the owning members, which must
// therefore be declared first.
FileSessionVideoLinkStore::FileSessionVideoLinkStore(QString rootFolder, SessionVideoFormatProbeStep probeStep)
    : m_rootFolder(QDir::cleanPath(QDir(rootFolder).absolutePath()))
    , m_probeStep(probeStep ? std::move(probeStep)
                            : sessionVideoFormatProbeStep(std::make_shared<const Mp4VideoMetadataProbe>(
                                std::make_shared<const Mp4DisplayFrameProbe>())))
    , m_storage(m_rootFolder)
    , m_ownedGuard(std::make_unique<SessionVideoCleanupExportGuard>())
    , m_ownedGate(std::make_unique<SessionVideoOperationGate>())
    , m_guard(m_ownedGuard.get())
    , m_gate(m_ownedGate.get())
{
}

QString FileSessionVideoLinkStore::sessionDirectory(const SessionRecordingSummary &summary) const
{
    return m_rootFolder + u'/' + sessionRelativeDirectory(summary.storageKey());
}

QString FileSessionVideoLinkStore::sidecarFile(const SessionRecordingSummary &summary) const
{
    return sessionDirectory(summary) + u'/' + kVideoLinksFileName;
}

bool FileSessionVideoLinkStore::isAbsolutePath(const QString &path)
{
    // Drive-letter and UNC forms are recognised whatever system this runs on. "C:\clips\a.mp4"
    // counts as absolute, while "C:clips" does not.
    static const QRegularExpression drive(QStringLiteral(R"(^[A-Za-z]:[\\/])"));
    return path.startsWith(u'/') || path.startsWith(QStringLiteral("\\\\")) || drive.match(path).hasMatch();
}

std::optional<QString> FileSessionVideoLinkStore::resolveLocalFile(const QString &storedPath) const
{
    // No file name can hold a NUL, so such a path is refused before it is compared or opened.
    if (storedPath.contains(QChar(0)))
        return std::nullopt;
    if (isAbsolutePath(storedPath))
        return storedPath;
    QString relative = storedPath;
    // Lets a path stored with backslashes resolve on other systems, and makes cleanPath see the
    // ".." in "..\x" before the folder test below.
    relative.replace(u'\\', u'/');
    const QString resolved = QDir::cleanPath(m_rootFolder + u'/' + relative);
    // Sidecars can come from imported archives: a stored "../" must not reach outside the root.
    if (!videoLinkPathInside(resolved, m_rootFolder))
        return std::nullopt;
    return resolved;
}

QString FileSessionVideoLinkStore::relativePath(const QString &path) const
{
    if (path.isEmpty() || !path.startsWith(u'/'))
        return path;
    // Cleaned first, so that "<root>/../x" is not stored as a relative "../x".
    const QString clean = QDir::cleanPath(path);
    // With the root "/data/app", "/data/app/sessions/k/a.mp4" is stored as "sessions/k/a.mp4", so
    // the link survives a move of the root folder. Paths elsewhere stay absolute, and
    // resolveLocalFile reads both forms.
    if (videoLinkPathInside(clean, m_rootFolder))
        return clean.mid(m_rootFolder.size() + 1);
    return path;
}

std::optional<QString> FileSessionVideoLinkStore::existingProxyPath(const Json &value) const
{
    // The type test must come first, because get_ref throws on a value that is not a string. A
    // proxy whose file has gone is just dropped; the clip itself stays.
    if (!value.is_string() || value.get_ref<const std::string &>().empty())
        return std::nullopt;
    const auto resolved = resolveLocalFile(fromStd(value.get<std::string>()));
    if (!resolved || !QFileInfo(*resolved).isFile())
        return std::nullopt;
    return resolved;
}

std::optional<SessionVideoSegment> FileSessionVideoLinkStore::decodeSegment(
    const Json &object, const SessionRecordingSummary &summary, bool manifest) const
{
    const auto storedPath = videoLinkText(object, "localPath");
    const auto groupId = videoLinkText(object, "groupId");
    const auto chapterIndex = videoLinkInt(object, "chapterIndex");
    const auto sessionStartMs = videoLinkInt(object, "sessionStartMs");
    const auto sessionEndMs = videoLinkInt(object, "sessionEndMs");
    // These five place a clip in the session. If one is missing, only this entry is skipped and
    // the others still load.
    if (!storedPath || !groupId || !chapterIndex || !sessionStartMs || !sessionEndMs)
        return std::nullopt;

    SessionVideoSegment s;
    // An empty path is a clip without a local file; it must not resolve to the root folder.
    if (!storedPath->isEmpty()) {
        const auto resolved = resolveLocalFile(*storedPath);
        if (!resolved) {
            videoLinkLog().warning(QStringLiteral("Video sidecar path outside the support folder skipped."),
                {{"sessionId", toStd(summary.id)}});
            return std::nullopt;
        }
        s.localPath = *resolved;
    }
    // The plain reading returns only clips whose file is there. The manifest reading also keeps
    // clips whose file is missing or that never had a local one.
    if (!manifest && (s.localPath.isEmpty() || !QFileInfo(s.localPath).isFile()))
        return std::nullopt;

    const auto sourceId = videoLinkText(object, "sourceId");
    if (sourceId && !CameraSourceIds::isKnown(*sourceId)) {
        videoLinkLog().warning(QStringLiteral("Unknown video source id \"") + *sourceId
            + QStringLiteral("\" in sidecar for session ") + summary.id + QStringLiteral("; defaulting to gopro."));
    }
    s.sourceId = cameraSourceWireName(resolveCameraSourceId(sourceId));
    s.sourceFolder = videoLinkText(object, "sourceFolder");
    s.sourceFileName = videoLinkText(object, "sourceFileName");
    s.groupId = *groupId;
    s.chapterIndex = *chapterIndex;
    // A clip stored at -500..2000 becomes 0..2000. One at -800..-200 becomes 0..0, and loadSidecar
    // then drops it for having no length.
    s.sessionStartMs = std::max<qint64>(0, *sessionStartMs);
    s.sessionEndMs = std::max<qint64>(0, *sessionEndMs);
    s.captureStartedAt = videoLinkDate(object, "captureStartedAt");
    s.captureEndedAt = videoLinkDate(object, "captureEndedAt");
    s.durationMs = videoLinkInt(object, "durationMs");
    s.fileSizeBytes = videoLinkInt(object, "fileSizeBytes");
    s.syncOffsetMs = videoLinkInt(object, "syncOffsetMs");
    s.syncSource = videoLinkText(object, "syncSource");
    s.autoSyncOffsetMs = videoLinkInt(object, "autoSyncOffsetMs");
    s.autoSyncSource = videoLinkText(object, "autoSyncSource");
    s.summaryAlignmentId = videoLinkText(object, "summaryAlignmentId");
    // Keeps the turns within 0 to 3: 5 becomes 1, and -1 becomes 3.
    s.rotationQuarterTurns = videoLinkInt(object, "rotationQuarterTurns").value_or(0) & 3;
    // encodeSegment leaves these three keys out for a clip without framing, so the defaults here
    // have to describe an unframed picture.
    s.zoomScale = videoLinkNumber(object, "zoomScale").value_or(1.0);
    s.panX = videoLinkNumber(object, "panX").value_or(0.0);
    s.panY = videoLinkNumber(object, "panY").value_or(0.0);
    // A value that is not a boolean reads as not mirrored.
    if (const auto it = object.find("mirrorImage"); it != object.end())
        s.mirrorImage = it->is_boolean() && it->get<bool>();
    s.boxAspect = videoLinkText(object, "boxAspect").value_or(QString());
    s.boxX = videoLinkNumber(object, "boxX");
    s.boxY = videoLinkNumber(object, "boxY");
    s.boxWidth = videoLinkNumber(object, "boxWidth");
    s.boxHeight = videoLinkNumber(object, "boxHeight");
    if (const auto it = object.find("format"); it != object.end()) {
        // The format has an error type of its own; it is changed so that a mistyped field raises
        // SessionVideoLinkTypeError, as in videoLinkNumber.
        try {
            s.format = VideoMediaFormat::maybeFromJson(*it);
        } catch (const VideoMediaFormatTypeError &e) {
            throw SessionVideoLinkTypeError(e.what());
        }
    }
    if (const auto it = object.find("proxyPath"); it != object.end())
        s.proxyPath = existingProxyPath(*it);
    // The proxy details are read even when the path was dropped, but encodeSegment writes them
    // only together with a path, so the next save clears them.
    s.proxySizeBytes = videoLinkInt(object, "proxySizeBytes");
    s.proxySourceSizeBytes = videoLinkInt(object, "proxySourceSizeBytes");
    s.proxyOffsetMs = videoLinkInt(object, "proxyOffsetMs").value_or(0);
    s.proxyDurationMs = videoLinkInt(object, "proxyDurationMs");
    s.footageStart = videoLinkText(object, "footageStart");
    return s;
}

QList<SessionVideoSegment> FileSessionVideoLinkStore::loadSidecar(
    const SessionRecordingSummary &summary, bool manifest) const
{
    QFile file(sidecarFile(summary));
    // A sidecar that cannot be opened or parsed gives an empty list, which loadUnchecked answers
    // with the folder listing. A mistyped number is different: its exception leaves the load.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {};
    // nlohmann refuses text that is not valid UTF-8, so that case lands here too.
    const auto document = tryParseJson(bytes);
    if (!document || !document->is_object())
        return {};
    const auto segmentsIt = document->find("segments");
    if (segmentsIt == document->end() || !segmentsIt->is_array())
        return {};

    QList<SessionVideoSegment> segments;
    for (const Json &element : *segmentsIt) {
        if (!element.is_object())
            continue;
        auto segment = decodeSegment(element, summary, manifest);
        if (segment && segment->sessionStartMs < segment->sessionEndMs)
            segments.append(std::move(*segment));
    }
    // The order matters. Regrouping gives chapters the shared groupId by which the next step lays
    // them out, and that step may move starts, so sorting comes last.
    segments = regroupSplitSessionVideoChapters(segments, summary.id);
    segments = normalizeSessionVideoChapterTimeline(segments, summary);
    sortSessionVideoSegments(segments);
    return segments;
}

QList<SessionVideoSegment> FileSessionVideoLinkStore::loadLegacySegments(const SessionRecordingSummary &summary) const
{
    const QDir folder(sessionDirectory(summary));
    if (!folder.exists())
        return {};
    // Nothing tells where such a file belongs in the session, so each clip is given the session's
    // whole length.
    const qint64 duration = videoLinkSessionDurationMs(summary);
    const VideoCaptureWindow window = summary.videoCaptureWindowUtc();
    QList<SessionVideoSegment> segments;
    // Sorted by name, so the chapter numbers given below are the same on every load while the
    // files stay the same.
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (!supportedSessionVideoFileExtension(entry.fileName()))
            continue;
        SessionVideoSegment s;
        s.localPath = entry.absoluteFilePath();
        s.sourceFileName = entry.fileName();
        // The file name serves as group, so each file stands alone and none is taken for a chapter
        // of another.
        s.groupId = entry.fileName();
        // Counts accepted videos only: skipped files such as the sidecar leave no gap in the
        // numbers.
        s.chapterIndex = segments.size() + 1;
        s.sessionStartMs = 0;
        s.sessionEndMs = duration;
        s.durationMs = duration;
        s.captureStartedAt = window.startAcknowledgedAt;
        s.captureEndedAt = window.stopAcknowledgedAt;
        s.fileSizeBytes = entry.size();
        segments.append(std::move(s));
    }
    sortSessionVideoSegments(segments);
    return segments;
}

QList<SessionVideoSegment> FileSessionVideoLinkStore::loadUnchecked(
    const SessionRecordingSummary &summary, bool manifest) const
{
    if (QFileInfo(sidecarFile(summary)).exists()) {
        QList<SessionVideoSegment> segments = loadSidecar(summary, manifest);
        // A sidecar without a usable entry does not end the search; the files in the folder are
        // listed as if it were missing.
        if (!segments.isEmpty())
            return segments;
    }
    return loadLegacySegments(summary);
}

QCoro::Task<QList<SessionVideoSegment>> FileSessionVideoLinkStore::loadSegmentsUncheckedForTesting(
    SessionRecordingSummary summary) const
{
    // Bypasses the gate, so it does not wait its turn and the gate learns nothing of the paths
    // read.
    co_return loadUnchecked(summary, false);
}

QCoro::Task<QList<SessionVideoSegment>> FileSessionVideoLinkStore::loadManifestSegmentsUncheckedForTesting(
    SessionRecordingSummary summary) const
{
    co_return loadUnchecked(summary, true);
}

QCoro::Task<QList<SessionVideoSegment>> FileSessionVideoLinkStore::gatedLoad(
    SessionRecordingSummary summary, bool manifest, std::optional<SessionVideoMutationToken> token)
{
    const QString key = summary.storageKey();
    // Checked when the action runs, not when it is queued, so a deletion that ran in between is
    // noticed. A load without a token skips the test and may read during a deletion.
    if (token && (m_guard->isCleanupActive(key) || !m_gate->mutationTokenIsCurrent(key, *token)))
        throw SessionVideoDeletionPendingError();
    QList<SessionVideoSegment> segments = loadUnchecked(summary, manifest);
    // Tells the gate which files this reader was given; guardedSave later asks the same gate which
    // paths have gone stale.
    m_gate->recordLinkRead(key, videoLinkLocalPaths(segments));
    co_return segments;
}

QCoro::Task<QList<SessionVideoSegment>> FileSessionVideoLinkStore::loadSegments(SessionRecordingSummary summary)
{
    // The summary is copied into the action, because gatedLoad starts only when its turn comes.
    auto action = [this, summary] { return gatedLoad(summary, false, std::nullopt); };
    auto task = m_gate->run(std::move(action));
    co_return co_await std::move(task);
}

QCoro::Task<QList<SessionVideoSegment>> FileSessionVideoLinkStore::loadManifestSegments(SessionRecordingSummary summary)
{
    auto action = [this, summary] { return gatedLoad(summary, true, std::nullopt); };
    auto task = m_gate->run(std::move(action));
    co_return co_await std::move(task);
}

QCoro::Task<QList<SessionVideoSegment>> FileSessionVideoLinkStore::loadSegmentsWithToken(
    SessionRecordingSummary summary, SessionVideoMutationToken token)
{
    auto action = [this, summary, token] { return gatedLoad(summary, false, token); };
    auto task = m_gate->run(std::move(action));
    co_return co_await std::move(task);
}

QCoro::Task<QList<SessionVideoSegment>> FileSessionVideoLinkStore::loadManifestSegmentsWithToken(
    SessionRecordingSummary summary, SessionVideoMutationToken token)
{
    auto action = [this, summary, token] { return gatedLoad(summary, true, token); };
    auto task = m_gate->run(std::move(action));
    co_return co_await std::move(task);
}

QCoro::Task<> FileSessionVideoLinkStore::saveSegmentsWithToken(SessionRecordingSummary summary,
    QList<SessionVideoSegment> segments, std::optional<SessionVideoMutationToken> token)
{
    // Moves the clips out when it runs, so this action is good for a single run.
    auto action = [this, summary, segments = std::move(segments), token]() mutable {
        return guardedSave(summary, std::move(segments), token);
    };
    auto task = m_gate->run(std::move(action));
    co_await std::move(task);
}

QCoro::Task<> FileSessionVideoLinkStore::guardedSave(SessionRecordingSummary summary,
    QList<SessionVideoSegment> segments, std::optional<SessionVideoMutationToken> token)
{
    const QString key = summary.storageKey();
    const QStringList paths = videoLinkLocalPaths(segments);
    // A running cleanup counts as pending too, not only a reserved one: it may be removing
    // the very files this write would link.
    const bool deletionPending = m_guard->isCleanupActive(key) || m_gate->getDeletionIsActive(key);
    // Asked before the write: a path the gate calls stale makes the whole save fail, not just that
    // clip.
    const QStringList stale = m_gate->staleLinkWritePaths(key, paths);
    // All the conditions must hold. A save without a token is refused even if the session never
    // had a deletion.
    if (!deletionPending && stale.isEmpty() && token && m_gate->mutationTokenIsCurrent(key, *token)) {
        std::exception_ptr failure;
        try {
            co_await saveSegmentsUnchecked(summary, std::move(segments));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A failed save gives up its planned paths before the error goes on, so the gate does
            // not keep holding them for a write that never happened.
            m_gate->abandonPlannedPaths(paths);
            std::rethrow_exception(failure);
        }
        // Only after the sidecar is on disk, so the gate never counts a link that was not written.
        m_gate->recordLinkWrite(key, paths);
        co_return;
    }

    // The clips of a refused save would otherwise stay behind with no sidecar to name them. A
    // pending deletion takes all of its paths, otherwise only the stale ones go; when just the
    // token was missing or outdated, that list is empty and nothing is deleted.
    co_await deleteManagedVideoFiles(key, deletionPending ? paths : stale);
    m_gate->abandonPlannedPaths(paths);
    if (deletionPending)
        videoLinkLog().warning(QStringLiteral("Video sidecar write rejected while deletion is pending."));
    else
        videoLinkLog().warning(QStringLiteral("Stale video sidecar write rejected after deletion."));
    throw SessionVideoDeletionPendingError();
}

QCoro::Task<> FileSessionVideoLinkStore::deleteManagedVideoFiles(QString storageKey, QStringList paths)
{
    if (paths.isEmpty())
        co_return;
    // The job gets its own copy of the storage helper, key and paths, so the worker thread touches
    // no member of this store.
    auto job = [storage = m_storage, storageKey, paths] { storage.deleteManagedVideoFiles(storageKey, paths); };
    auto task = runOnWorker(std::move(job));
    co_await std::move(task);
}

QCoro::Task<SessionVideoMutationLease> FileSessionVideoLinkStore::beginMutationLease(QString storageKey)
{
    // The guard is asked before the gate is entered, so a key it refuses fails at once instead of
    // waiting in the queue.
    std::optional<SessionVideoGuardMutationLease> guardLease = m_guard->tryAcquireVideoMutation(storageKey);
    if (!guardLease)
        throw SessionVideoDeletionPendingError();
    // Shared, because the queued action moves the lease into m_leases on success while this
    // function must still reach it on failure.
    auto held = std::make_shared<SessionVideoGuardMutationLease>(std::move(*guardLease));
    auto action = [this, storageKey, held] { return gatedBeginLease(storageKey, held); };
    auto task = m_gate->run(std::move(action));
    try {
        co_return co_await std::move(task);
    } catch (...) {
        // Without this the guard would go on counting a mutation that never began.
        held->release();
        throw;
    }
}

QCoro::Task<SessionVideoMutationLease> FileSessionVideoLinkStore::gatedBeginLease(
    QString storageKey, std::shared_ptr<SessionVideoGuardMutationLease> guardLease)
{
    const SessionVideoMutationLease lease = m_gate->beginMutationLease(storageKey);
    try {
        // Guard lease and gate lease are kept under one id, so that gatedReleaseLease can end both
        // together.
        m_leases.insert_or_assign(lease.leaseId, HeldLease {lease, std::move(*guardLease)});
    } catch (...) {
        // If the entry cannot be stored, no later release would find it, so the gate's lease is
        // undone here; beginMutationLease gives back the guard's.
        m_gate->releaseMutationLease(lease);
        throw;
    }
    co_return lease;
}

QCoro::Task<> FileSessionVideoLinkStore::releaseMutationLease(SessionVideoMutationLease lease)
{
    auto action = [this, lease] { return gatedReleaseLease(lease); };
    auto task = m_gate->run(std::move(action));
    co_await std::move(task);
}

QCoro::Task<> FileSessionVideoLinkStore::gatedReleaseLease(SessionVideoMutationLease lease)
{
    m_gate->releaseMutationLease(lease);
    const auto it = m_leases.find(lease.leaseId);
    // The whole lease is compared, not just its id. A second release finds no entry and ends here,
    // leaving the guard alone.
    if (it == m_leases.end() || !(it->second.lease == lease))
        co_return;
    // Moved out first, because erase destroys the entry that holds it.
    SessionVideoGuardMutationLease guardLease = std::move(it->second.guardLease);
    m_leases.erase(it);
    guardLease.release();
    co_return;
}

SessionVideoDownloadDestination FileSessionVideoLinkStore::destinationFor(
    const SessionVideoMutationLease &lease, const QString &fileName, const QString &folder, const QString &storageKey)
{
    const SessionVideoDownloadDestination destination = m_storage.destinationFor(fileName, folder, storageKey);
    // Planned before the path is handed out, so that another lease choosing a name sees this file
    // as taken even before it exists on disk.
    m_gate->planDestination(storageKey, destination.file, lease);
    return destination;
}

QSet<QString> FileSessionVideoLinkStore::plannedIdentities(
    const QString &storageKey, const std::optional<SessionVideoMutationLease> &exceptLease) const
{
    // Paths are turned into the storage's identities, the form in which it expects names already
    // taken. Without a lease to leave out, the plans of all leases are included.
    QSet<QString> identities;
    for (const QString &path : m_gate->pathsPlannedByOtherLeases(storageKey, exceptLease))
        identities.insert(m_storage.managedPathIdentity(path));
    return identities;
}

UniqueSessionVideoDestination FileSessionVideoLinkStore::uniqueDestinationFor(const SessionVideoMutationLease &lease,
    const QString &fileName, const QString &folder, const QString &storageKey, QSet<QString> &reserved)
{
    // The lease's own plans are left out here; names already given out in the same batch are
    // covered by reserved.
    const UniqueSessionVideoDestination chosen
        = m_storage.uniqueDestinationFor(fileName, folder, storageKey, reserved, plannedIdentities(storageKey, lease));
    // The chosen name goes through destinationFor again, because only that call plans it on the
    // gate.
    return {destinationFor(lease, chosen.fileName, folder, storageKey), chosen.fileName};
}

void FileSessionVideoLinkStore::abandonDestinations(const QList<SessionVideoDownloadDestination> &destinations)
{
    // The counterpart of destinationFor for downloads that will not be saved; their files are not
    // deleted here.
    QStringList paths;
    paths.reserve(destinations.size());
    for (const SessionVideoDownloadDestination &destination : destinations)
        paths.append(destination.file);
    m_gate->abandonPlannedPaths(paths);
}

QCoro::Task<int> FileSessionVideoLinkStore::removeUnreferencedNameVariants(
    QList<SessionVideoCopiedName> copiedNames, QString storageKey)
{
    auto action = [this, copiedNames = std::move(copiedNames), storageKey]() mutable {
        return gatedRemoveVariants(std::move(copiedNames), storageKey);
    };
    auto task = m_gate->run(std::move(action));
    co_return co_await std::move(task);
}

QCoro::Task<int> FileSessionVideoLinkStore::gatedRemoveVariants(
    QList<SessionVideoCopiedName> copiedNames, QString storageKey)
{
    // The planned names are collected here, before the job leaves for the worker, so the gate is
    // not used from another thread. No lease is left out: files still being fetched by any of them
    // must count as in use.
    auto job = [storage = m_storage, copiedNames = std::move(copiedNames), storageKey,
                   planned = plannedIdentities(storageKey, std::nullopt)] {
        return storage.removeUnreferencedNameVariants(copiedNames, storageKey, planned);
    };
    auto task = runOnWorker(std::move(job));
    co_return co_await std::move(task);
}

QCoro::Task<> FileSessionVideoLinkStore::deleteVideo(SessionRecordingSummary summary)
{
    auto task = deleteSessionVideoStorage(summary.storageKey());
    co_await std::move(task);
}

QCoro::Task<> FileSessionVideoLinkStore::deleteSessionVideoStorage(QString storageKey)
{
    auto action = [this, storageKey] { return gatedDeleteStorage(storageKey); };
    auto task = m_gate->run(std::move(action));
    co_await std::move(task);
}

QCoro::Task<> FileSessionVideoLinkStore::gatedDeleteStorage(QString storageKey)
{
    // The deletion runs on a worker, but the action holds its turn on the gate until it is done,
    // so queued loads and saves wait for it.
    auto job = [storage = m_storage, storageKey] { storage.deleteSessionVideoStorage(storageKey); };
    auto task = runOnWorker(std::move(job));
    co_await std::move(task);
    // Only after a complete deletion: a failure leaves the gate's view as it was.
    m_gate->recordVideoStorageDeleted(storageKey);
}

Json FileSessionVideoLinkStore::encodeSegment(
    const SessionVideoSegment &s, const SessionRecordingSummary &summary) const
{
    // Some keys are always written, with null for no value, while others are left out when empty.
    // A new key must be added in decodeSegment as well, or the next load and save would lose it.
    Json j = Json::object();
    j["localPath"] = relativePath(s.localPath);
    j["sourceFolder"] = videoLinkOrNull(s.sourceFolder);
    j["sourceFileName"] = videoLinkOrNull(s.sourceFileName);
    j["sourceId"] = s.sourceId;
    j["groupId"] = s.groupId;
    j["chapterIndex"] = s.chapterIndex;
    j["sessionStartMs"] = s.sessionStartMs;
    j["sessionEndMs"] = s.sessionEndMs;
    j["captureStartedAt"] = videoLinkDateJson(s.captureStartedAt);
    j["captureEndedAt"] = videoLinkDateJson(s.captureEndedAt);
    j["durationMs"] = videoLinkOrNull(s.durationMs);
    j["fileSizeBytes"] = videoLinkOrNull(s.fileSizeBytes);
    j["syncOffsetMs"] = videoLinkOrNull(s.syncOffsetMs);
    if (s.syncSource)
        j["syncSource"] = *s.syncSource;
    if (s.autoSyncOffsetMs)
        j["autoSyncOffsetMs"] = *s.autoSyncOffsetMs;
    if (s.autoSyncSource)
        j["autoSyncSource"] = *s.autoSyncSource;
    if (s.summaryAlignmentId)
        j["summaryAlignmentId"] = *s.summaryAlignmentId;
    j["rotationQuarterTurns"] = s.rotationQuarterTurns & 3;
    // Framing is written as a whole or not at all; decodeSegment fills in 1, 0 and 0 when the keys
    // are missing.
    if (s.hasFraming()) {
        j["zoomScale"] = s.effectiveZoomScale();
        j["panX"] = s.panX;
        j["panY"] = s.panY;
    }
    if (s.mirrorImage)
        j["mirrorImage"] = true;
    if (!s.boxAspect.isEmpty())
        j["boxAspect"] = s.boxAspect;
    // A box missing one of its four numbers is not written, so the file never holds part of a box.
    if (s.boxX && s.boxY && s.boxWidth && s.boxHeight) {
        j["boxX"] = *s.boxX;
        j["boxY"] = *s.boxY;
        j["boxWidth"] = *s.boxWidth;
        j["boxHeight"] = *s.boxHeight;
    }
    if (s.format)
        j["format"] = s.format->toJson();
    // The sizes and times describe the proxy file, so they go when its path goes.
    // existingProxyPath drops the path once the file is gone, and the next save then removes the
    // rest.
    if (s.proxyPath) {
        j["proxyPath"] = relativePath(*s.proxyPath);
        j["proxySizeBytes"] = videoLinkOrNull(s.proxySizeBytes);
        j["proxySourceSizeBytes"] = videoLinkOrNull(s.proxySourceSizeBytes);
        // Left out at 0, which is the value decodeSegment assumes for a missing key.
        if (s.proxyOffsetMs != 0)
            j["proxyOffsetMs"] = s.proxyOffsetMs;
        if (s.proxyDurationMs)
            j["proxyDurationMs"] = *s.proxyDurationMs;
    }
    if (s.footageStart)
        j["footageStart"] = *s.footageStart;
    // Not read back: decodeSegment takes the session from its caller.
    j["sessionId"] = summary.id;
    return j;
}

QCoro::Task<> FileSessionVideoLinkStore::saveSegmentsUnchecked(
    SessionRecordingSummary summary, QList<SessionVideoSegment> segments) const
{
    const QString directory = sessionDirectory(summary);
    if (!QDir().mkpath(directory))
        throw FileWriteError(directory, QStringLiteral("cannot create the session folder"));
    // Comes before encoding, because the step may add a format and move a clip's start, and both
    // must be in the file.
    if (m_probeStep)
        segments = co_await m_probeStep(std::move(segments));

    Json encoded = Json::array();
    for (const SessionVideoSegment &segment : segments)
        encoded.push_back(encodeSegment(segment, summary));
    Json document = Json::object();
    document["schemaVersion"] = kSchemaVersion;
    document["segments"] = std::move(encoded);

    const QString target = sidecarFile(summary);
    // The error is kept so that the left-over file can be cleared and the failure logged before it
    // goes on to the caller.
    std::exception_ptr failure;
    try {
        co_await atomicWriteString(target, QString::fromUtf8(toJsonBytes(document, 2)));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The write itself goes through a unique sibling that it removes on failure; a fixed
    // ".tmp" left by an older build is cleared here.
    int deletedTemporaryCount = 0;
    int cleanupFailureCount = 0;
    const QString legacyTemporary = target + QStringLiteral(".tmp");
    if (QFileInfo(legacyTemporary).isFile()) {
        if (QFile::remove(legacyTemporary))
            deletedTemporaryCount = 1;
        else
            cleanupFailureCount = 1;
    }
    QString errorType;
    // Thrown again only to make it the current exception, from which ErrorInfo reads the type
    // name.
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        errorType = ErrorInfo::current().typeName;
    }
    videoLinkLog().warning(QStringLiteral("Video sidecar save failed; cleaned up its temporary file"),
        {{"errorType", toStd(errorType)}, {"deletedTemporaryCount", deletedTemporaryCount},
            {"cleanupFailureCount", cleanupFailureCount}});
    std::rethrow_exception(failure);
}

QList<SessionVideoSegment> regroupSplitSessionVideoChapters(
    const QList<SessionVideoSegment> &segments, const QString &sessionId)
{
    if (segments.size() < 2)
        return segments;
    // Only clips that are alone in their group may be rejoined; groups that already have several
    // chapters are left as they are.
    QHash<QString, int> groupSizes;
    for (const SessionVideoSegment &segment : segments)
        ++groupSizes[segment.groupId];

    // A chapter number together with the clip's position in the input list, so that sorting
    // candidates does not reorder the clips.
    struct Candidate {
        qint64 chapter;
        qsizetype index;
    };
    // Holds the keys in the order they were first met, because a QHash has no fixed order and the
    // log and result should not vary.
    QStringList keys;
    QHash<QString, QList<Candidate>> candidates;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const SessionVideoSegment &segment = segments[i];
        if (groupSizes.value(segment.groupId) != 1)
            continue;
        const CameraClipChapter chapter
            = cameraClipChapterFor(QString(), sessionVideoSegmentFileName(segment), segment.sourceFolder);
        if (chapter.recordingKey.isEmpty())
            continue;
        // The NUL cannot occur in a file name, so two different pairs of source and recording
        // never give the same key.
        const QString key = segment.sourceId + QChar(0) + chapter.recordingKey;
        if (!candidates.contains(key))
            keys.append(key);
        candidates[key].append({chapter.chapter, i});
    }

    QList<SessionVideoSegment> result = segments;
    int groupCount = 0;
    int chapterCount = 0;
    for (const QString &key : keys) {
        QList<Candidate> list = candidates.value(key);
        if (list.size() < 2)
            continue;
        std::stable_sort(
            list.begin(), list.end(), [](const Candidate &a, const Candidate &b) { return a.chapter < b.chapter; });
        const SessionVideoSegment &first = segments[list[0].index];
        qsizetype runLength = 1;
        // The run grows from the lowest chapter and stops at the first gap, repeated number or
        // break in time. Chapters 1, 2 and 4 join 1 with 2 and leave 4 alone; 1, 3 and 4 join
        // nothing.
        for (qsizetype k = 1; k < list.size(); ++k) {
            const SessionVideoSegment &entry = segments[list[k].index];
            const SessionVideoSegment &previous = segments[list[k - 1].index];
            if (list[k].chapter != list[k - 1].chapter + 1
                || !chapterContinuesRecording(videoLinkEpochMs(entry.captureStartedAt),
                    videoLinkEpochMs(previous.captureEndedAt), videoLinkEpochMs(first.captureStartedAt)))
                break;
            runLength = k + 1;
        }
        if (runLength < 2)
            continue;
        QList<const SessionVideoSegment *> run;
        for (qsizetype k = 0; k < runLength; ++k)
            run.append(&segments[list[k].index]);
        // Worked out from the unchanged input while the changes go to result, so no chapter's new
        // value feeds into the next one's.
        const JoinedChapterCalibration joined = joinedChapterCalibration(run);
        for (qsizetype k = 0; k < runLength; ++k) {
            SessionVideoSegment &target = result[list[k].index];
            target.groupId = first.groupId;
            target.chapterIndex = list[k].chapter;
            // All chapters of the run get the same calibration; without a joined value each one
            // keeps what it had.
            if (joined.syncOffsetMs)
                target.syncOffsetMs = joined.syncOffsetMs;
            if (joined.syncSource)
                target.syncSource = joined.syncSource;
            if (joined.autoSyncOffsetMs)
                target.autoSyncOffsetMs = joined.autoSyncOffsetMs;
            if (joined.autoSyncSource)
                target.autoSyncSource = joined.autoSyncSource;
            // Set even when empty: an id that belonged to one chapter's own offset must not stay
            // beside the joined one.
            target.summaryAlignmentId = joined.summaryAlignmentId;
        }
        ++groupCount;
        chapterCount += static_cast<int>(runLength);
    }
    if (groupCount == 0)
        return segments;
    videoLinkLog().info(QStringLiteral("Reunited split camera chapters linked as separate clips"),
        {{"sessionId", toStd(sessionId)}, {"groupCount", groupCount}, {"chapterCount", chapterCount}});
    return result;
}

QList<SessionVideoSegment> normalizeSessionVideoChapterTimeline(
    const QList<SessionVideoSegment> &segments, const SessionRecordingSummary &summary)
{
    if (segments.isEmpty())
        return segments;
    const qint64 sessionMs = videoLinkSessionDurationMs(summary);
    QStringList groups;
    QHash<QString, QList<qsizetype>> members;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (!members.contains(segments[i].groupId))
            groups.append(segments[i].groupId);
        members[segments[i].groupId].append(i);
    }

    QList<SessionVideoSegment> result = segments;
    bool changed = false;
    int groupCount = 0;
    int chapterCount = 0;
    for (const QString &group : groups) {
        QList<qsizetype> indexes = members.value(group);
        if (indexes.size() == 1) {
            SessionVideoSegment &only = result[indexes[0]];
            // In a session of 60000 ms, a clip at 50000..70000 is cut to 50000..60000. A clip that
            // starts at or after the end is left alone, since cutting it would leave no length.
            if (only.sessionStartMs < sessionMs && only.sessionEndMs > sessionMs) {
                only.sessionEndMs = sessionMs;
                changed = true;
            }
            continue;
        }
        // Sorts positions rather than clips, so the list keeps its order. Equal chapter numbers
        // fall back to the earlier start.
        std::stable_sort(indexes.begin(), indexes.end(), [&](qsizetype a, qsizetype b) {
            const SessionVideoSegment &x = segments[a];
            const SessionVideoSegment &y = segments[b];
            if (x.chapterIndex != y.chapterIndex)
                return x.chapterIndex < y.chapterIndex;
            return x.sessionStartMs < y.sessionStartMs;
        });
        int replaced = 0;
        qsizetype runStart = 0;
        while (runStart < indexes.size()) {
            qsizetype runEnd = runStart + 1;
            // A run goes on while the numbers rise by one. Chapters 1, 2 and 4 make the runs {1,
            // 2} and {4}, and 4 keeps its own start, so the gap of the missing chapter stays open.
            while (runEnd < indexes.size()
                && segments[indexes[runEnd]].chapterIndex == segments[indexes[runEnd - 1]].chapterIndex + 1)
                ++runEnd;
            QList<const SessionVideoSegment *> run;
            for (qsizetype k = runStart; k < runEnd; ++k)
                run.append(&segments[indexes[k]]);
            // Each run is laid out from the start of its first chapter. With that start at 0 and a
            // duration of 10000, the second chapter is placed at 10000. Unlike single clips, these
            // are not cut at the session's end.
            const QList<ChapterRange> ranges = videoLinkChapterRanges(run);
            for (qsizetype k = runStart; k < runEnd; ++k) {
                SessionVideoSegment &target = result[indexes[k]];
                const ChapterRange &range = ranges[k - runStart];
                // Counts only clips that really move, so a timeline that is already right returns
                // the input list and logs nothing.
                if (target.sessionStartMs != range.startMs || target.sessionEndMs != range.endMs) {
                    target.sessionStartMs = range.startMs;
                    target.sessionEndMs = range.endMs;
                    ++replaced;
                }
            }
            runStart = runEnd;
        }
        if (replaced > 0) {
            changed = true;
            ++groupCount;
            chapterCount += replaced;
        }
    }
    if (!changed)
        return segments;
    // Cutting a single clip changes the result but is not logged, as no group was rebuilt.
    if (groupCount > 0) {
        videoLinkLog().info(QStringLiteral("Rebuilt video chapter timeline from persisted media durations"),
            {{"sessionId", toStd(summary.id)}, {"groupCount", groupCount}, {"chapterCount", chapterCount}});
    }
    return result;
}

void sortSessionVideoSegments(QList<SessionVideoSegment> &segments)
{
    // Clips with the same start are ordered by chapter, and full ties keep their order, so
    // repeated loads give the same list.
    std::stable_sort(segments.begin(), segments.end(), [](const SessionVideoSegment &a, const SessionVideoSegment &b) {
        if (a.sessionStartMs != b.sessionStartMs)
            return a.sessionStartMs < b.sessionStartMs;
        return a.chapterIndex < b.chapterIndex;
    });
}

} // namespace quintrel
