/*
 * Produces the mixed audio file for an export from track snapshots frozen in the request. prepare
 * first resolves each snapshot to verified source files, then lays the audio windows end to end as
 * render intervals, and finally renders a WAV and encodes it to an .m4a. The file name is a digest
 * of the inputs, so a repeated request reuses the finished mix. Old mixes in the same folder are
 * swept before that reuse check, with the wanted one spared.
 */
#include "quintrel_core/features/session_audio_runtime/data/session_audio_export_preparer.h"

#include "quintrel_core/features/session_audio/data/session_audio_fingerprints.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>

namespace quintrel {

namespace {

AppLogger &exportMixLog() { return AppLog::of("session_audio"); }

} // namespace

SessionAudioExportPreparer::SessionAudioExportPreparer(SessionAudioRuntime &runtime,
                                                       std::shared_ptr<SessionAudioEncoder> encoder, const Clock &clock)
    : m_runtime(runtime), m_encoder(std::move(encoder)), m_clock(clock)
{
}

QString SessionAudioExportPreparer::exportFolderFor(const SessionRecordingSummary &session) const
{
    return m_runtime.mixDirectoryFor(session, m_runtime.ownerKey()) + QStringLiteral("/exports");
}

// Changing a track setting in a snapshot, the clip range or a window changes the hash and so the
// file name. endMs is passed in already resolved, so an open clip end and the same end given
// explicitly hash alike.
QString SessionAudioExportPreparer::digestOf(const Json &snapshots, const SessionAudioExportRange &range, qint64 endMs)
{
    Json list = Json::array({snapshots, range.clipStartMs, endMs});
    for (const SessionAudioExportWindow &w : range.audioWindows)
        list.push_back(Json::array({toStd(w.sessionKey), w.startMs, w.durationMs}));
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(list.dump()), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<QList<ResolvedAudioSource>> SessionAudioExportPreparer::resolveSnapshot(QString key, Json snapshot,
                                                                                    SessionAudioExportRequest request,
                                                                                    SessionAudioCancelCheck isCancelled)
{
    // Only version 1 snapshots of the current owner are used. The comparison also proves that
    // owner is a string, which the get below relies on.
    if (!snapshot.is_object() || snapshot.value("version", Json()) != Json(1)
        || snapshot.value("owner", Json()) != Json(toStd(m_runtime.ownerKey())))
        throw SessionAudioException(SessionAudioFailure::unavailable);
    const QString snapshotOwner = fromStd(snapshot["owner"].get<std::string>());
    const SessionRecordingSummary &owning =
        request.daySessions.contains(key) ? request.daySessions[key].summary : request.session.summary;
    const Json document = snapshot.value("document", Json::object());
    const Json tracks = document.is_object() ? document.value("tracks", Json::object()) : Json::object();
    const Json bindings = snapshot.value("bindings", Json::object());
    QList<ResolvedAudioSource> sources;
    for (const auto &[id, value] : tracks.items()) {
        const SessionAudioTrack track = SessionAudioTrack::fromJson(value);
        // Disabled tracks are skipped before the file checks, so a missing file of theirs cannot
        // stop the export. They are still parsed, so a malformed one does.
        if (!track.enabled())
            continue;
        std::optional<QString> path;
        const Json binding = bindings.is_object() ? bindings.value(id, Json::object()) : Json::object();
        if (binding.is_object() && binding.contains("path") && binding["path"].is_string()) {
            path = fromStd(binding["path"].get<std::string>());
            // The file name is cut after the last slash of either kind, so a stored "x\y.wav"
            // gives "y.wav"; without a separator the whole text is the name.
            if (binding.value("owned", Json()) == Json(true)) {
                // The session's own copy lives in its audio folder whatever root it was bound under.
                const QString name = path->mid(std::max(path->lastIndexOf(u'/'), path->lastIndexOf(u'\\')) + 1);
                path = m_runtime.directoryFor(owning, snapshotOwner) + u'/' + name;
            }
            // This applies to owned and linked files alike, and the result is what the existence
            // and fingerprint checks below see.
            if (m_runtime.linkedFileResolver()) {
                auto resolving = m_runtime.linkedFileResolver()(*path);
                path = co_await resolving;
            }
        }
        if (!path || !QFileInfo(*path).isFile())
            throw SessionAudioException(SessionAudioFailure::missingFile);
        // A file can exist at the path and still hold other audio, so its content is compared
        // before it is accepted.
        auto matching = SessionAudioFingerprints::matchesFingerprint(*path, track, isCancelled);
        const auto matches = co_await matching;
        if (!matches)
            throw SessionAudioException(SessionAudioFailure::differentFile);
        sources.append({track, *path});
    }
    co_return sources;
}

// Removes .m4a files last modified at least kStaleMixMs ago. Leftover ".partial.m4a" files match
// the suffix too, while WAV files are left alone.
QCoro::Task<> SessionAudioExportPreparer::sweepStaleMixes(QString folder, QString keep)
{
    const qint64 cutOffMs = m_clock.nowUtcMs() - kStaleMixMs;
    QStringList held;
    QDir dir(folder);
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo &info : files) {
        const QString path = info.absoluteFilePath();
        if (path == QFileInfo(keep).absoluteFilePath() || !info.fileName().endsWith(QLatin1String(".m4a")))
            continue;
        const QDateTime modified = info.lastModified();
        // Without a valid time the age is unknown, and the whole sweep ends here, not just the
        // work on this file.
        if (!modified.isValid()) {
            exportMixLog().debug(QStringLiteral("Stale export audio sweep deferred"));
            co_return;
        }
        if (modified.toMSecsSinceEpoch() > cutOffMs)
            continue;
        // Another unfinished export of this session may still need its mix.
        if (m_runtime.exportMixHoldTest()) {
            auto holding = m_runtime.exportMixHoldTest()(path);
            const auto held = co_await holding;
            if (held)
                continue;
        }
        QFile::remove(path);
    }
}

QCoro::Task<std::optional<QString>> SessionAudioExportPreparer::prepare(SessionAudioExportRange range,
                                                                         SessionAudioExportRequest request,
                                                                         SessionAudioCancelCheck isCancelled)
{
    // No snapshots means there is nothing to mix, which the caller sees as nullopt and not as a
    // failure.
    if (!request.audioSnapshots.is_object() || request.audioSnapshots.empty())
        co_return std::nullopt;
    if (range.audioWindows.isEmpty())
        throw SessionAudioException(SessionAudioFailure::unsupported);

    // Every snapshot is resolved before anything is rendered, so a missing or different file fails
    // the export before it writes any output.
    QMap<QString, QList<ResolvedAudioSource>> sourcesByKey;
    for (const auto &[key, snapshot] : request.audioSnapshots.items()) {
        auto resolving = resolveSnapshot(fromStd(key), snapshot, request, isCancelled);
        sourcesByKey.insert(fromStd(key), co_await resolving);
    }

    qint64 windowsMs = 0;
    for (const SessionAudioExportWindow &w : range.audioWindows)
        windowsMs += w.durationMs;
    // Without an explicit end the windows decide: a start of 5,000 with windows of 2,000 and 3,000
    // ms ends at 10,000.
    const qint64 endMs = range.clipEndMs.value_or(range.clipStartMs + windowsMs);
    QList<SessionAudioExportPrimarySource> primaries = range.primaryVideoSources;
    if (primaries.isEmpty())
        primaries.append({range.sourcePath, range.clipStartMs, endMs, range.clipStartMs, endMs});

    const QString requestKey = request.session.summary.storageKey();
    QList<AudioRenderInterval> intervals;
    // Position in the output where the current window begins; c below is where it ends and the
    // next one begins.
    qint64 a = range.clipStartMs;
    for (const SessionAudioExportWindow &w : range.audioWindows) {
        // A single window takes the length of the clip and its own durationMs is ignored; several
        // windows keep their own lengths.
        const qint64 len = range.audioWindows.size() == 1 ? endMs - range.clipStartMs : w.durationMs;
        const qint64 c = a + len;
        if (sourcesByKey.contains(w.sessionKey)) {
            qint64 lag = 0;
            if (w.sessionKey == requestKey)
                lag = request.session.phoneClockLagMs;
            else if (request.daySessions.contains(w.sessionKey))
                lag = request.daySessions[w.sessionKey].phoneClockLagMs;
            // The lag moves the window start onto the session audio timeline: a start of 60,000 ms
            // with a lag of 1,500 gives 58,500,000 us.
            intervals.append({(w.startMs - lag) * 1000, len * 1000, sourcesByKey[w.sessionKey]});
        } else {
            // A session without a snapshot falls back to the sound of the primary videos, with one
            // interval for each stretch where a video overlaps the window.
            for (const SessionAudioExportPrimarySource &p : primaries) {
                const qint64 lo = std::max(a, p.outputStartMs);
                const qint64 hi = std::min(c, p.outputEndMs);
                if (hi <= lo)
                    continue;
                auto probing = m_runtime.decoder()->probe(p.path);
                const QList<AudioStreamInfo> streams = co_await probing;
                AudioRenderInterval interval{(w.startMs + lo - a) * 1000, (hi - lo) * 1000, {}};
                // A silent video still adds its interval, without sources, so that the total
                // length below comes out right.
                if (!streams.isEmpty()) {
                    SessionAudioTrackFields f;
                    f.id = QStringLiteral("legacy");
                    f.fingerprint = QStringLiteral("legacy-primary");
                    f.kind = SessionAudioKind::video;
                    f.enabled = true;
                    f.streamIndex = streams[0].streamIndex;
                    f.channels = streams[0].channels;
                    f.durationUs = streams[0].durationUs;
                    // Chosen so that the interval plays the matching place in the video. With a =
                    // 10,000, w.startMs = 2,000, p.outputStartMs = 12,000 and p.sourceStartMs =
                    // 500 the offset is -3,500,000 us; the interval starts at 4,000,000 us and so
                    // reads the file at 500,000 us.
                    f.mapping.offsetUs = (a + p.sourceStartMs - w.startMs - p.outputStartMs) * 1000;
                    interval.sources.append({SessionAudioTrack(f), p.path});
                }
                intervals.append(interval);
            }
        }
        a = c;
    }
    qint64 totalUs = 0;
    for (const AudioRenderInterval &i : intervals)
        totalUs += i.durationUs;
    // A total that differs from the clip length, as when primaries leave part of a window
    // uncovered, is refused. Windows of 2,000 and 3,000 ms do not fill a 6,000 ms clip.
    if (totalUs != (endMs - range.clipStartMs) * 1000)
        throw SessionAudioException(SessionAudioFailure::invalidFile);

    const QString digest = digestOf(request.audioSnapshots, range, endMs);
    const QString folder = exportFolderFor(request.session.summary);
    if (!QDir().mkpath(folder))
        throw SessionAudioException(SessionAudioFailure::invalidFile);
    const QString mix = folder + u'/' + digest + QStringLiteral(".m4a");
    auto sweeping = sweepStaleMixes(folder, mix);
    // Sweeping is housekeeping, so an error in it is logged and the export goes on.
    try {
        co_await sweeping;
    } catch (...) {
        exportMixLog().debug(QStringLiteral("Stale export audio sweep deferred"));
    }

    // The final name appears only through the rename below, after encoding has finished, so a file
    // found here counts as a complete mix.
    if (!QFileInfo(mix).isFile()) {
        const QString wav = folder + u'/' + digest + QStringLiteral(".wav");
        const QString partial = mix + QStringLiteral(".partial.m4a");
        // The exception is kept so that the WAV and the partial file are removed on success and
        // failure alike before it is thrown again.
        std::exception_ptr failure;
        try {
            SessionAudioRenderer renderer(m_runtime.decoder());
            auto rendering = renderer.render(intervals, isCancelled, wav);
            co_await rendering;
            // Checked again after each long step, so a cancel that arrives near its end still
            // stops the export.
            if (isCancelled && isCancelled())
                throw SessionAudioException(SessionAudioFailure::cancelled);
            // An interrupted run may have left a partial file under the same name.
            QFile::remove(partial);
            auto encoding = m_encoder->encodeMix(wav, partial);
            co_await encoding;
            if (isCancelled && isCancelled())
                throw SessionAudioException(SessionAudioFailure::cancelled);
            // QFile::rename does not overwrite an existing target; a failed rename is reported as
            // invalidFile.
            if (!QFile::rename(partial, mix))
                throw SessionAudioException(SessionAudioFailure::invalidFile);
        } catch (...) {
            failure = std::current_exception();
        }
        QFile::remove(wav);
        // After a successful rename nothing is left under this name and the call has no effect.
        QFile::remove(partial);
        if (failure)
            std::rethrow_exception(failure);
    }
    exportMixLog().info(QStringLiteral("Frozen export audio prepared"),
                        Json{{"intervals", intervals.size()}, {"durationMs", endMs - range.clipStartMs}});
    co_return mix;
}

} // namespace quintrel
