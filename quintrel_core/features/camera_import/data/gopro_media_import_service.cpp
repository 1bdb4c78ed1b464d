/*
 * Finds a camera over USB, lists its videos, ranks them against recorded sessions and downloads a
 * chosen match into the session's video links. prepareMediaAccess settles the base address,
 * transport and dialect, and later requests build on them until releaseUsbTransportIfActive puts
 * the default address and Wi-Fi back. loadMedia gathers clips for both match loaders.
 * downloadMatch holds a lease on the session's links from before the first clip until after any
 * rollback, then runs its closing steps on success and failure alike. Failures are often stored
 * and handled after the catch block, because a handler cannot contain co_await.
 */
#include "quintrel_core/features/camera_import/data/gopro_media_import_service.h"

#include "quintrel_core/features/camera_import/data/gopro_media_list.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/features/session_video/domain/session_video_clip_append.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <cmath>
#include <map>

namespace quintrel {

namespace {

AppLogger &goProImportLog() { return AppLog::of("gopro_video_import"); }

QString goProFailureText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        // The exceptions built here from QString hold UTF-8, so the text is read back the same
        // way.
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

// Any failure other than a GoProHttpStatusException gives false, so connection errors and timeouts
// never count as a status. Both bounds are included.
bool goProIsStatusInRange(const std::exception_ptr &failure, int from, int to)
{
    try {
        std::rethrow_exception(failure);
    } catch (const GoProHttpStatusException &status) {
        return status.statusCode() >= from && status.statusCode() <= to;
    } catch (...) {
        return false;
    }
}

void goProReport(const VideoImportProgressSink &sink, VideoImportStage stage, std::optional<VideoImportTransport> transport = {})
{
    if (!sink)
        return;
    VideoImportProgress progress;
    progress.stage = stage;
    progress.transport = transport;
    sink(progress);
}

QString goProRequestText(const GoProHttpRequest &request, const QUrl &url)
{
    // Leaves out scheme and host, so log lines show just the encoded path and query.
    return url.path(QUrl::FullyEncoded) + (url.hasQuery() ? u'?' + url.query(QUrl::FullyEncoded) : QString());
}

// The sum of the listed sizes, or none as soon as one is missing or not positive. For sizes 100,
// unknown and 50 it gives none from index 0 and 50 from index 2. Past the last segment it gives 0,
// not none.
std::optional<qint64> goProDeclaredSizeBytes(const QList<VideoImportSegment> &segments, qsizetype from = 0)
{
    qint64 total = 0;
    for (qsizetype i = from; i < segments.size(); ++i) {
        const auto size = segments[i].file.sizeBytes;
        if (!size || *size <= 0)
            return std::nullopt;
        total += *size;
    }
    return total;
}

// The counterpart that skips unknown sizes: 100, unknown and 50 give 150. The result is a lower
// bound on the bytes to come when a size is missing.
qint64 kGoPronownSizeBytes(const QList<VideoImportSegment> &segments, qsizetype from = 0)
{
    qint64 total = 0;
    for (qsizetype i = from; i < segments.size(); ++i)
        total += std::max<qint64>(0, segments[i].file.sizeBytes.value_or(0));
    return total;
}

// Runs a synchronous release step when a scope is left, however it is left.
struct GoProScopeExit {
    std::function<void()> run;
    // Destructors are noexcept by default, so an exception that escapes run would end the process.
    // The step has to handle its own failures.
    ~GoProScopeExit()
    {
        if (run)
            run();
    }
};

} // namespace

QString formatGoProDurationForLog(qint64 ms)
{
    // Whole seconds are cut, not rounded: 2500 gives "2 second(s)" and 999 gives "999
    // millisecond(s)".
    if (ms > 999)
        return QString::number(ms / 1000) + QStringLiteral(" second(s)");
    return QString::number(ms) + QStringLiteral(" millisecond(s)");
}

qint64 goProRetryDelayMs(const std::vector<qint64> &delaysMs, int fruitlessCount)
{
    // Also protects the clamp below, which is undefined when its upper bound is -1.
    if (delaysMs.empty())
        return 0;
    // Maps the count of fruitless tries to a place in the list and stays on the last entry. With
    // delays 1000, 2000 and 5000, count 1 gives 1000, count 3 gives 5000 and so does count 9;
    // count 0 is treated like 1.
    const int position = std::clamp(fruitlessCount - 1, 0, int(delaysMs.size()) - 1);
    return delaysMs[static_cast<size_t>(position)];
}

QUrl GoProMediaImportService::defaultBaseUri() { return QUrl(QStringLiteral("http://10.5.5.9:8080")); }

GoProMediaImportService::GoProMediaImportService(Collaborators collaborators)
    : m_collaborators(std::move(collaborators))
    , m_http(*m_collaborators.timers, *m_collaborators.clock)
    , m_activeBaseUri(defaultBaseUri())
    , m_blockWriter(std::make_unique<QThreadPool>())
{
    // With a single thread, jobs given to this pool cannot run side by side.
    m_blockWriter->setMaxThreadCount(1);
}

GoProMediaImportService::~GoProMediaImportService() = default;

// Returns the first 200 response. maxAttempts must be at least 1, because the text after the loop
// needs a stored failure. The final error is a plain std::runtime_error, so callers see the cause
// in its message and not in its type.
QCoro::Task<GoProHttpResponse> GoProMediaImportService::getWithRetries(
    GoProHttpRequest request, int maxAttempts, qint64 bodyCap)
{
    // Built once, so all attempts go to the same address even if the active base changes during a
    // delay.
    const QUrl url = buildGoProHttpUri(
        m_activeBaseUri, request.path, request.queryParameters, request.slashPreservingQueryParameters);
    const QString shown = goProRequestText(request, url);
    std::exception_ptr last;
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        goProImportLog().trace(QStringLiteral("GET %1 (attempt %2).").arg(shown).arg(attempt));
        try {
            GoProHttpResponse response = co_await m_http.get(url, GoProHttpLimits {8'000, 8'000, bodyCap});
            if (response.statusCode == 200)
                co_return response;
            // Thrown inside the try so that a bad status takes the same path as a broken
            // connection.
            throw GoProHttpStatusException(response.statusCode, request.path, url);
        } catch (...) {
            last = std::current_exception();
        }
        // A 4xx answer is not tried again, while other statuses, timeouts and broken connections
        // are. The last attempt leaves without a delay, so five attempts wait four times 2000 ms.
        if (goProIsStatusInRange(last, 400, 499) || attempt == maxAttempts)
            break;
        goProImportLog().debug(QStringLiteral("GET %1 failed on attempt %2: %3").arg(shown).arg(attempt).arg(goProFailureText(last)));
        co_await m_collaborators.timers->delay(2'000);
    }
    throw std::runtime_error(
        (QStringLiteral("GoPro HTTP request failed for ") + request.path + QStringLiteral(": ") + goProFailureText(last)).toStdString());
}

QCoro::Task<Json> GoProMediaImportService::getJson(GoProHttpRequest request, int maxAttempts, qint64 bodyCap)
{
    // A body that is not JSON fails its attempt like a broken connection.
    const QUrl url = buildGoProHttpUri(
        m_activeBaseUri, request.path, request.queryParameters, request.slashPreservingQueryParameters);
    const QString shown = goProRequestText(request, url);
    std::exception_ptr last;
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        goProImportLog().trace(QStringLiteral("GET %1 (attempt %2).").arg(shown).arg(attempt));
        try {
            // Going through getWithRetries would end the retries at the first 200, before the body
            // is parsed.
            GoProHttpResponse response = co_await m_http.get(url, GoProHttpLimits {8'000, 8'000, bodyCap});
            if (response.statusCode != 200)
                throw GoProHttpStatusException(response.statusCode, request.path, url);
            co_return parseJson(response.body);
        } catch (...) {
            last = std::current_exception();
        }
        if (goProIsStatusInRange(last, 400, 499) || attempt == maxAttempts)
            break;
        goProImportLog().debug(QStringLiteral("GET %1 failed on attempt %2: %3").arg(shown).arg(attempt).arg(goProFailureText(last)));
        co_await m_collaborators.timers->delay(2'000);
    }
    throw std::runtime_error(
        (QStringLiteral("GoPro HTTP request failed for ") + request.path + QStringLiteral(": ") + goProFailureText(last)).toStdString());
}

QCoro::Task<QByteArray> GoProMediaImportService::getBytes(GoProHttpRequest request, qint64 bodyCap)
{
    // A thumbnail or other raw body gets five attempts under the caller's size cap.
    GoProHttpResponse response = co_await getWithRetries(std::move(request), 5, bodyCap);
    co_return response.body;
}

// Returns true when the camera took the command. Failures of the request are logged and turned
// into false, so a download can go on without the faster mode.
QCoro::Task<bool> GoProMediaImportService::trySetTurboTransfer(bool enable)
{
    const std::optional<GoProHttpRequest> request = m_dialect.turboTransferRequest(enable);
    if (!request) {
        goProImportLog().info(QStringLiteral("Camera does not support Turbo Transfer; offloading at its normal Wi-Fi throughput."));
        co_return false;
    }
    std::exception_ptr failure;
    try {
        const Json answer = co_await getJson(*request, 1, kGoProProbeBodyCapBytes);
        // Compares with false on purpose: an answer that says neither success nor failure gives
        // none and is accepted. Testing with ! would instead reject none and let an explicit false
        // through.
        if (isSuccessfulGoProCommandResponse(answer) == false) {
            throw std::runtime_error((QStringLiteral("Camera reported Turbo Transfer command failure (")
                + formatGoProCommandResponse(answer) + QStringLiteral(")."))
                                         .toStdString());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        goProImportLog().info(QStringLiteral("GoPro Turbo Transfer %1 for media offload.")
                             .arg(enable ? QStringLiteral("enabled") : QStringLiteral("disabled")));
        co_return true;
    }
    const QString message = QStringLiteral("GoPro Turbo Transfer %1 failed; %2: %3")
                                .arg(enable ? QStringLiteral("enable") : QStringLiteral("disable"),
                                    enable ? QStringLiteral("continuing without Turbo Transfer")
                                           : QStringLiteral("leaving cleanup to the camera"),
                                    goProFailureText(failure));
    // A failed enable merely costs speed, so it is logged as info. A failed disable leaves the
    // camera in the mode, which is worth a warning.
    if (enable)
        goProImportLog().info(message);
    else
        goProImportLog().warning(message);
    co_return false;
}

QCoro::Task<> GoProMediaImportService::disableTurboTransferIfActive()
{
    if (!m_turboTransferActive)
        co_return;
    co_await trySetTurboTransfer(false);
    // Cleared even when the command failed, so a later call does not send it again.
    m_turboTransferActive = false;
}

QCoro::Task<> GoProMediaImportService::releaseImportResources() { co_await disableTurboTransferIfActive(); }

// Takes the address as an argument because it runs on candidates before one becomes the active
// base. The result is only logged: neither an HTTP error nor a failed request rules a candidate
// out, as the probe that follows decides that.
QCoro::Task<> GoProMediaImportService::tryEnableWiredUsbControl(QUrl base)
{
    const QUrl url = buildGoProHttpUri(base, QStringLiteral("/gopro/camera/control/wired_usb"),
        GoProQuery {{QStringLiteral("p"), QStringLiteral("1")}});
    try {
        const GoProHttpResponse response = co_await m_http.get(url, GoProHttpLimits {3'000, 3'000, kGoProProbeBodyCapBytes});
        goProImportLog().info(
            QStringLiteral("GoPro wired USB control enable returned HTTP %1 for %2.").arg(response.statusCode).arg(base.host()));
    } catch (const std::exception &error) {
        goProImportLog().info(QStringLiteral("GoPro wired USB control enable failed for %1; continuing: %2")
                             .arg(base.host(), QString::fromUtf8(error.what())));
    }
}

// Tells a camera from some other HTTP server at the same address. Status 200 is not enough; the
// body must be a JSON object whose "media" is an array. An empty array passes, so a camera with no
// files still counts.
QCoro::Task<GoProMediaImportService::Probe> GoProMediaImportService::probeMediaList(QUrl base, GoProHttpDialect dialect)
{
    goProImportLog().debug(QStringLiteral("Checking GoPro HTTP reachability on %1.").arg(dialect.mediaListPath));
    const QUrl url = buildGoProHttpUri(base, dialect.mediaListPath);
    try {
        const GoProHttpResponse response = co_await m_http.get(url, GoProHttpLimits {2'000, 2'000, kGoProProbeBodyCapBytes});
        if (response.statusCode == 200) {
            const std::optional<Json> document = tryParseJson(response.body);
            const Json *media = document && document->is_object() ? jsonField(*document, "media") : nullptr;
            if (media && media->is_array()) {
                goProImportLog().debug(QStringLiteral("GoPro HTTP connection is reachable."));
                co_return Probe::reachable;
            }
            goProImportLog().debug(QStringLiteral("GoPro HTTP responded but is not a GoPro media listing."));
            co_return Probe::wrongApi;
        }
        goProImportLog().debug(QStringLiteral("GoPro HTTP reachability check returned HTTP %1 for %2.")
                              .arg(response.statusCode)
                              .arg(dialect.mediaListPath));
        // 404 and 501 show that a server answered but lacks this path, so the API is the wrong
        // one. Another status such as 500 says nothing about the API and counts as unreachable.
        co_return response.statusCode == 404 || response.statusCode == 501 ? Probe::wrongApi : Probe::unreachable;
    } catch (const std::exception &error) {
        goProImportLog().debug(QStringLiteral("GoPro HTTP connection is not reachable on %1: %2")
                              .arg(dialect.mediaListPath, QString::fromUtf8(error.what())));
        co_return Probe::unreachable;
    }
}

QCoro::Task<bool> GoProMediaImportService::isReachable(QUrl base)
{
    // Only the current generation is looked for: the legacy one is never allowed here.
    const Probe probe = co_await probeMediaList(base, GoProHttpDialect::openGoPro());
    // A wrong API and no answer at all both come out as false.
    co_return probe == Probe::reachable;
}

// Tries the candidates in order and returns the first that answers as a camera. The USB control
// command goes out before the probe, and cancellation is checked before each candidate, not within
// one.
QCoro::Task<std::optional<QUrl>> GoProMediaImportService::validateCandidates(
    QList<QUrl> candidates, VideoImportCancelCheck isCancelled)
{
    for (const QUrl &candidate : candidates) {
        throwIfVideoImportCancelled(isCancelled);
        co_await tryEnableWiredUsbControl(candidate);
        if (co_await isReachable(candidate))
            co_return candidate;
        goProImportLog().debug(QStringLiteral("USB candidate %1 did not answer as a GoPro.").arg(candidate.host()));
    }
    co_return std::nullopt;
}

QCoro::Task<> GoProMediaImportService::cancellableDelay(qint64 ms, VideoImportCancelCheck isCancelled)
{
    qint64 left = ms;
    while (left > 0) {
        throwIfVideoImportCancelled(isCancelled);
        // Sleeps in short slices so that a cancel is noticed soon: 600 ms is waited as 250, 250
        // and 100.
        const qint64 slice = std::min<qint64>(250, left);
        co_await m_collaborators.timers->delay(slice);
        left -= slice;
    }
    // Catches a cancel made during the last slice, and still checks when ms is zero or negative.
    throwIfVideoImportCancelled(isCancelled);
}

// Gives the address of a validated camera or none. On success the scanner is not released here,
// because the connection is about to be used; releaseUsbTransportIfActive does that later. When
// validation fails or throws, the release happens here.
QCoro::Task<std::optional<QUrl>> GoProMediaImportService::detectUsbCamera(
    VideoImportCancelCheck isCancelled, VideoImportProgressSink onProgress)
{
    const QList<QUrl> candidates = m_collaborators.scanner->candidateBaseUris();
    if (candidates.isEmpty()) {
        goProImportLog().debug(QStringLiteral("No USB GoPro candidates detected."));
        co_return std::nullopt;
    }
    std::optional<QUrl> found;
    std::exception_ptr failure;
    try {
        goProReport(onProgress, VideoImportStage::connectingUsb, VideoImportTransport::usb);
        found = co_await validateCandidates(candidates, isCancelled);
        if (!found) {
            goProImportLog().warning(QStringLiteral("USB candidates present but none validated; retrying once after a 2500 ms "
                                               "grace period (local network permission may be pending)."));
            // The second round runs at most once and uses the candidate list taken at the start.
            co_await cancellableDelay(2'500, isCancelled);
            found = co_await validateCandidates(candidates, isCancelled);
        }
    } catch (...) {
        // Takes in cancellation too, so the scanner is released before the exception goes on.
        failure = std::current_exception();
    }
    if (failure) {
        m_collaborators.scanner->release();
        std::rethrow_exception(failure);
    }
    if (!found) {
        goProImportLog().info(QStringLiteral("No USB candidate validated as a GoPro (%1 tried); falling back to Wi-Fi.")
                             .arg(candidates.size()));
        m_collaborators.scanner->release();
    }
    co_return found;
}

QCoro::Task<> GoProMediaImportService::prepareMediaAccess(
    CameraDevice device, VideoImportCancelCheck isCancelled, VideoImportProgressSink onProgress)
{
    // Returns with base address, transport and dialect untouched, and asks nothing of the network.
    if (device.isSimulator()) {
        goProImportLog().info(QStringLiteral("Skipping GoPro Wi-Fi setup for simulator camera %1.").arg(device.name));
        co_return;
    }
    goProReport(onProgress, VideoImportStage::detectingCamera);
    goProImportLog().info(QStringLiteral("Camera media access requested explicitly over usb."));
    const std::optional<QUrl> found = co_await detectUsbCamera(isCancelled, onProgress);
    if (!found) {
        // The state is reset before the throw, so a USB address from an earlier run cannot stay
        // active.
        m_activeBaseUri = defaultBaseUri();
        m_transport = VideoImportTransport::wifi;
        m_dialect = GoProHttpDialect::openGoPro();
        goProImportLog().warning(QStringLiteral("USB was requested explicitly but no GoPro validated over USB."));
        throw UsbCameraNotFoundException();
    }
    // Set only once a camera has answered. The three belong together: requests read the address
    // and dialect, and the release step goes by the transport.
    m_activeBaseUri = *found;
    m_transport = VideoImportTransport::usb;
    m_dialect = GoProHttpDialect::openGoPro();
    goProImportLog().info(QStringLiteral("GoPro reachable over USB at %1; skipping BLE and Wi-Fi bring-up.").arg(found->host()));
}

void GoProMediaImportService::releaseUsbTransportIfActive()
{
    // Makes repeated calls harmless, since the transport is switched to Wi-Fi below on the first
    // one.
    if (m_transport != VideoImportTransport::usb)
        return;
    // The fields are reset before the scanner is released, so an exception from the scanner still
    // leaves them consistent.
    m_activeBaseUri = defaultBaseUri();
    m_transport = VideoImportTransport::wifi;
    try {
        m_collaborators.scanner->release();
    } catch (const std::exception &error) {
        goProImportLog().warning(QStringLiteral("USB scanner release failed: ") + QString::fromUtf8(error.what()));
    }
    goProImportLog().debug(QStringLiteral("Released USB media transport."));
}

// A cheap answer for repeated asking: the candidate list that last led to a camera is remembered,
// and while the scan returns that same list no request is sent. Exceptions of the standard kind
// become false.
QCoro::Task<bool> GoProMediaImportService::isUsbCameraDetected()
{
    try {
        const QList<QUrl> candidates = m_collaborators.scanner->candidateBaseUris();
        if (candidates.isEmpty()) {
            // With nothing attached the memory is dropped, so a camera plugged in again is probed
            // anew.
            m_rememberedCandidates.reset();
            co_return false;
        }
        if (m_rememberedCandidates && *m_rememberedCandidates == candidates)
            co_return true;
        for (const QUrl &candidate : candidates) {
            co_await tryEnableWiredUsbControl(candidate);
            if (co_await isReachable(candidate)) {
                // Stores the whole list and not just the camera that answered, because the
                // comparison above is made on the list.
                m_rememberedCandidates = candidates;
                co_return true;
            }
        }
        goProImportLog().debug(QStringLiteral("USB candidate subnet present but no GoPro answered the detection probe (%1 candidate(s)).")
                              .arg(candidates.size()));
        co_return false;
    } catch (const std::exception &error) {
        goProImportLog().debug(QStringLiteral("USB camera peek failed: ") + QString::fromUtf8(error.what()));
        co_return false;
    }
}

QCoro::Task<QList<ImportMediaFile>> GoProMediaImportService::loadMedia(
    CameraDevice device, VideoImportCancelCheck isCancelled, VideoImportProgressSink onProgress)
{
    if (device.isSimulator()) {
        goProImportLog().info(QStringLiteral("Skipping GoPro media load for simulator camera %1.").arg(device.name));
        co_return {};
    }
    // Placed before prepareMediaAccess so that the release runs when access, listing or a cancel
    // throws, as well as at the normal end. If USB was never reached it does nothing.
    GoProScopeExit releaseTransport {[this] { releaseUsbTransportIfActive(); }};
    co_await prepareMediaAccess(device, isCancelled, onProgress);
    goProReport(onProgress, VideoImportStage::loadingMedia, m_transport);
    goProImportLog().trace(QStringLiteral("Requesting GoPro media list."));
    const GoProHttpRequest listRequest {m_dialect.mediaListPath, std::nullopt, {}};
    // A failed listing fails the whole load. The requests made for single clips further down are
    // handled on their own and cost no more than that clip's details.
    const Json document = co_await getJson(listRequest, 5, kGoProListBodyCapBytes);
    const QList<ImportMediaFile> listed = parseGoProMediaList(document);
    goProImportLog().debug(QStringLiteral("Listed %1 GoPro media file(s).").arg(listed.size()));

    QList<GoProListEntry> entries;
    for (const ImportMediaFile &file : listed) {
        if (!file.isOriginalVideo())
            continue;
        throwIfVideoImportCancelled(isCancelled);
        // The enriched copy starts out equal to the listed file and without an info time, so a
        // clip whose requests fail is still kept with the facts from the list.
        GoProListEntry entry {file, file, std::nullopt};
        const QString shown = file.folder + u'/' + file.name;
        goProImportLog().trace(QStringLiteral("Requesting GoPro media info for %1.").arg(shown));
        try {
            const GoProHttpRequest infoRequest = m_dialect.mediaInfoRequest(file.folder, file.name);
            const Json info = co_await getJson(infoRequest, 5, kGoProListBodyCapBytes);
            // Both results come from the same answer; if the request throws, neither is set.
            entry.enriched = mergeGoProMediaInfo(file, info);
            entry.infoCreatedAt = goProMediaInfoCreatedAt(info);
        } catch (const std::exception &error) {
            goProImportLog().warning(QStringLiteral("GoPro media info failed for %1: %2").arg(shown, QString::fromUtf8(error.what())));
        }
        if (const auto thumbnail = m_dialect.thumbnailRequest(file.folder, file.name)) {
            goProImportLog().trace(QStringLiteral("Requesting GoPro media thumbnail for %1.").arg(shown));
            try {
                const QByteArray bytes = co_await getBytes(*thumbnail, kGoProThumbnailBodyCapBytes);
                // An empty answer is not stored, so the clip stays without a thumbnail.
                if (!bytes.isEmpty())
                    entry.enriched = entry.enriched.copyWith(ImportMediaFile::Facts {.thumbnailBytes = bytes});
            } catch (const std::exception &error) {
                goProImportLog().warning(
                    QStringLiteral("GoPro media thumbnail failed for %1: %2").arg(shown, QString::fromUtf8(error.what())));
            }
        }
        entries.append(entry);
    }
    goProImportLog().debug(QStringLiteral("Loaded metadata for %1 GoPro video file(s).").arg(entries.size()));

    // Runs after the loop because it needs the full set: an offset derived from clips whose media
    // info answered can place clips whose info did not.
    const GoProListTimes times = goProListTimesToUtc(entries);
    if (!times.offsetsMinutes.empty()) {
        QStringList offsets;
        // QString::number writes a minus by itself, so just the plus is added: 120 gives "+120
        // min" and -300 gives "-300 min".
        for (qint64 minutes : times.offsetsMinutes)
            offsets.append((minutes >= 0 ? QStringLiteral("+") : QString()) + QString::number(minutes) + QStringLiteral(" min"));
        goProImportLog().debug(QStringLiteral("GoPro clock offset from UTC: %1; %2 clip(s) placed from the media list.")
                              .arg(offsets.join(QStringLiteral(", ")))
                              .arg(times.listTimedCount));
    }
    if (times.leftOnCameraTime) {
        goProImportLog().warning(QStringLiteral("%1 GoPro clip(s) had no media-info time and no clip answered to derive the camera "
                                           "clock offset from; they are placed on camera-local time and may be off by its zone.")
                                .arg(times.listTimedCount));
    }
    co_return times.files;
}

namespace {
// Logs how many matches were found by length and changes none of them.
void goProLogIdentifiedByLength(const QList<VideoImportMatchPtr> &matches, const QString &sessionId)
{
    const auto count = std::count_if(matches.begin(), matches.end(), [](const VideoImportMatchPtr &m) { return m->identifiedByLength; });
    if (count == 0)
        return;
    goProImportLog().debug(QStringLiteral("%1 GoPro recording(s) suggested for session %2 by their length: no clip was near the "
                                     "session by the camera's clock. Placed at the camera-start acknowledgement, and left for "
                                     "the member to confirm.")
                          .arg(count)
                          .arg(sessionId));
}
} // namespace

QCoro::Task<QList<VideoImportMatchPtr>> GoProMediaImportService::loadMatches(
    CameraDevice device, VideoImportProgressSink onProgress, VideoImportTransport, SessionRecordingSummary session)
{
    goProImportLog().info(QStringLiteral("Loading GoPro media matches for session %1 from %2.").arg(session.id, device.name),
        Json {{"device", device.toJson()}});
    const VideoImportCancelCheck neverCancelled;
    const QList<ImportMediaFile> media = co_await loadMedia(device, neverCancelled, onProgress);
    goProReport(onProgress, VideoImportStage::matching);
    // By now loadMedia has already let go of the USB transport; ranking works on the loaded list
    // alone.
    const QList<VideoImportMatchPtr> ranked = m_matcher.rankMatches(device.remoteId, media, session);
    goProImportLog().debug(QStringLiteral("Ranked %1 GoPro media match(es) for session %2.").arg(ranked.size()).arg(session.id));
    goProLogIdentifiedByLength(ranked, session.id);
    co_return ranked;
}

QCoro::Task<QList<SessionVideoMatchSet>> GoProMediaImportService::loadBatchMatches(CameraDevice device,
    VideoImportCancelCheck isCancelled, VideoImportProgressSink onProgress, VideoImportTransport,
    QList<SessionRecordingSummary> sessions)
{
    goProImportLog().info(QStringLiteral("Loading GoPro media for batch import of %1 session(s) from %2.")
                              .arg(QString::number(sessions.size()), device.name),
        Json {{"device", device.toJson()}});
    // The camera is read once for the whole batch, and each session is ranked against this same
    // list.
    const QList<ImportMediaFile> media = co_await loadMedia(device, isCancelled, onProgress);
    throwIfVideoImportCancelled(isCancelled);
    goProReport(onProgress, VideoImportStage::matching);
    QList<SessionVideoMatchSet> sets;
    int withMatches = 0;
    int linked = 0;
    int phoneOnly = 0;
    for (const SessionRecordingSummary &session : sessions) {
        throwIfVideoImportCancelled(isCancelled);
        QList<SessionVideoSegment> clips;
        // A link file that cannot be read must not stop the batch. The clips then stay empty and
        // the session appears as not linked.
        try {
            clips = co_await m_collaborators.linkStore->loadSegments(session);
        } catch (const std::exception &error) {
            goProImportLog().warning(QStringLiteral("Failed to read existing video link for session %1 during batch match; treating "
                                               "as not linked: %2")
                                    .arg(session.id, QString::fromUtf8(error.what())));
        }
        SessionVideoMatchSet set;
        set.session = session;
        set.matches = m_matcher.rankMatches(device.remoteId, media, session);
        set.hasLinkedVideo = !clips.isEmpty();
        set.linkedSegments = clips;
        goProLogIdentifiedByLength(set.matches, session.id);
        withMatches += set.matches.isEmpty() ? 0 : 1;
        // Counted once the linked clips are in the set. Imported video and a phone recording alone
        // are separate states, so a session adds to one count at most, although hasLinkedVideo is
        // true for both.
        linked += set.linkedVideo() == SessionLinkedVideo::imported ? 1 : 0;
        phoneOnly += set.linkedVideo() == SessionLinkedVideo::phoneRecordingOnly ? 1 : 0;
        sets.append(set);
    }
    goProImportLog().info(QStringLiteral("Ranked GoPro batch matches across %1 session(s) from a single listing of %2 media file(s): "
                                    "%3 with candidate match(es), %4 already linked, %5 holding only the phone's own recording.")
                         .arg(sessions.size())
                         .arg(media.size())
                         .arg(withMatches)
                         .arg(linked)
                         .arg(phoneOnly));
    co_return sets;
}

// Turns a transport failure into a clear "disconnected" error when the USB camera is gone. It
// compares the active address with a new scan, so it has to run before releaseUsbTransportIfActive
// resets the address and transport. Other failures are returned as they came.
QCoro::Task<GoProMediaImportService::MappedFailure> GoProMediaImportService::mapUsbTransportError(std::exception_ptr failure)
{
    if (m_transport != VideoImportTransport::usb || !isGoProTransportFailure(failure))
        co_return MappedFailure {failure};
    // Stays empty if the scan throws, which then reads as the camera being gone.
    QList<QUrl> candidates;
    try {
        candidates = m_collaborators.scanner->candidateBaseUris();
    } catch (...) {
    }
    // The address is still present, so the cable is not the cause and the first failure stands.
    if (candidates.contains(m_activeBaseUri))
        co_return MappedFailure {failure};
    goProImportLog().warning(QStringLiteral("USB GoPro appears unplugged mid-import (endpoint %1 no longer present).")
                            .arg(m_activeBaseUri.host()));
    co_return MappedFailure {std::make_exception_ptr(UsbCameraDisconnectedException(goProFailureText(failure)))};
}

// None means unknown, whether the usage source is absent, fails or has no figure. It is not the
// same as zero bytes free.
QCoro::Task<std::optional<qint64>> GoProMediaImportService::freeStorageBytes()
{
    if (!m_collaborators.storageUsage)
        co_return std::nullopt;
    try {
        const auto usage = co_await m_collaborators.storageUsage->loadPhoneStorageUsage();
        co_return usage ? std::optional<qint64>(usage->freeBytes) : std::nullopt;
    } catch (...) {
        co_return std::nullopt;
    }
}

// Deletes the clips downloaded in this run and writes the previous links back. It needs the token
// of a lease that is still held. Failures are counted and logged, not thrown, so the error that
// caused the rollback is the one the caller gets.
QCoro::Task<> GoProMediaImportService::rollbackDownloadedMatch(QList<SessionVideoSegment> downloaded,
    SessionVideoMutationToken token, QList<SessionVideoSegment> existing, SessionRecordingSummary session)
{
    // downloadMatch adds a clip to this list before saving it, so an empty list means the stored
    // links were not changed.
    if (downloaded.isEmpty())
        co_return;
    QSet<QString> kept;
    for (const SessionVideoSegment &clip : existing)
        kept.insert(clip.localPath);
    int failures = 0;
    for (const SessionVideoSegment &clip : downloaded) {
        for (const QString &path : {clip.localPath, clip.localPath + QStringLiteral(".part")}) {
            // A file that an earlier link still points to is spared. Its ".part" companion is
            // removed all the same.
            if (path == clip.localPath && kept.contains(path))
                continue;
            // A file that is already absent does not count as a failure.
            if (QFile::exists(path) && !QFile::remove(path))
                ++failures;
        }
    }
    bool restored = false;
    try {
        co_await m_collaborators.linkStore->saveSegmentsWithToken(session, existing, token);
        restored = true;
    } catch (...) {
        ++failures;
    }
    if (failures > 0) {
        goProImportLog().warning(QStringLiteral("Could not fully roll back an incomplete GoPro video match"),
            Json {{"sessionId", toStd(session.id)}, {"downloadedSegmentCount", downloaded.size()},
                {"restoredSegmentCount", existing.size()}, {"linksRestored", restored}, {"cleanupFailureCount", failures}});
    } else {
        goProImportLog().info(QStringLiteral("Rolled back an incomplete GoPro video match"),
            Json {{"sessionId", toStd(session.id)}, {"removedSegmentCount", downloaded.size()},
                {"restoredSegmentCount", existing.size()}});
    }
}

QCoro::Task<SessionVideoImportResult> GoProMediaImportService::downloadMatch(bool append, CameraDevice device,
    VideoImportCancelCheck isCancelled, bool useTurboTransfer, bool disableTurboTransferAfter,
    VideoImportMatchPtr match, VideoImportProgressSink onProgress, VideoImportTransport,
    SessionRecordingSummary session)
{
    throwIfVideoImportCancelled(isCancelled);
    // A reference into the match, which the coroutine's own parameter keeps available across the
    // waits.
    const QList<VideoImportSegment> &segments = match->segments;
    const std::optional<qint64> declaredTotal = goProDeclaredSizeBytes(segments);
    VideoImportStorageGuard guard(*m_collaborators.storageUsage);
    const qint64 downloadBytes = kGoPronownSizeBytes(segments);
    try {
        // Runs before the lease is taken and before the camera is contacted, so stopping here
        // leaves nothing to undo. The flag says whether the byte count is complete: sizes 100,
        // unknown and 50 pass 150 and false.
        co_await guard.ensureAvailable(downloadBytes, declaredTotal.has_value());
    } catch (const InsufficientVideoImportStorageError &shortfall) {
        goProImportLog().warning(QStringLiteral("GoPro video import stopped by the phone storage preflight"),
            Json {{"sessionId", toStd(session.id)}, {"downloadBytes", downloadBytes}, {"sizesComplete", declaredTotal.has_value()},
                {"requiredFreeBytes", shortfall.requiredFreeBytes() ? Json(*shortfall.requiredFreeBytes()) : Json()},
                {"availableBytes", shortfall.availableBytes() ? Json(*shortfall.availableBytes()) : Json()},
                {"shortfallBytes", shortfall.shortfallBytes() ? Json(*shortfall.shortfallBytes()) : Json()}});
        throw;
    }
    goProImportLog().info(QStringLiteral("Downloading selected GoPro match for session %1: %2 file(s), %3 byte(s)%4.")
                         .arg(session.id)
                         .arg(segments.size())
                         .arg(match->totalBytes)
                         .arg(append ? QStringLiteral(" (append)") : QString()));
    goProImportLog().info(QStringLiteral("GoPro import alignment for session %1: anchor=%2 firstSegmentStartMs=%3.")
                         .arg(session.id,
                             session.videoCaptureWindow.startAcknowledgedAt ? QStringLiteral("cameraAck")
                                                                             : QStringLiteral("sessionStart"))
                         .arg(segments.isEmpty() ? 0 : segments.first().sessionStartMs));

    FileSessionVideoLinkStore &store = *m_collaborators.linkStore;
    const QString key = session.storageKey();
    // Every way out from here on has to release this lease, which is why later failures are stored
    // instead of leaving at once.
    const SessionVideoMutationLease lease = co_await store.beginMutationLease(key);
    QList<SessionVideoSegment> existing;
    std::exception_ptr loadFailure;
    try {
        existing = co_await store.loadSegmentsWithToken(session, lease.token);
    } catch (...) {
        loadFailure = std::current_exception();
    }
    if (loadFailure) {
        co_await store.releaseMutationLease(lease);
        std::rethrow_exception(loadFailure);
    }

    // Decides what the saves below write. With two linked clips and three downloaded, appending
    // saves lists of 3, 4 and 5 clips, while replacing saves 1, 2 and 3 and so drops the old links
    // from the first save.
    QList<SessionVideoSegment> clips = append ? existing : QList<SessionVideoSegment>();
    QList<SessionVideoSegment> downloaded;
    // Paths held by the linked clips are reserved when appending, since those clips stay in use.
    QSet<QString> reserved = append ? store.managedPathIdentities(key, existing) : QSet<QString>();
    QList<SessionVideoDownloadDestination> destinations;
    std::map<QString, QString> groupIds;
    // Appended recordings may need a group id that takes account of the clips already linked. It
    // is worked out once per recording, so its chapters end up with the same id.
    if (append) {
        std::map<QString, QList<VideoImportSegment>> byGroup;
        for (const VideoImportSegment &segment : segments)
            byGroup[segment.groupId].append(segment);
        for (auto &[groupId, chapters] : byGroup) {
            // After sorting, the first chapter gives the recording's start and the last its end.
            // The match need not list them in that order.
            std::stable_sort(chapters.begin(), chapters.end(),
                [](const VideoImportSegment &a, const VideoImportSegment &b) { return a.chapterIndex < b.chapterIndex; });
            QSet<qint64> indexes;
            for (const VideoImportSegment &chapter : chapters)
                indexes.insert(chapter.chapterIndex);
            groupIds[groupId] = groupIdBesideLinkedClips(
                indexes, chapters.last().captureEndedAt, groupId, existing, chapters.first().captureStartedAt);
        }
    }

    qint64 completedBytes = 0;
    std::optional<qint64> progressTotal = declaredTotal;
    // Index of the first segment not yet downloaded, used after a failure to work out how much was
    // still to come.
    qsizetype nextIndex = 0;
    std::exception_ptr failure;
    try {
        // Inside the try, so a camera that is not found also passes through the closing steps and
        // the lease is released.
        co_await prepareMediaAccess(device, isCancelled, onProgress);
        if (useTurboTransfer) {
            if (m_transport == VideoImportTransport::usb)
                goProImportLog().info(QStringLiteral("Skipping Turbo Transfer over USB."));
            else
                m_turboTransferActive = co_await trySetTurboTransfer(true);
        }
        const int count = int(segments.size());
        int drifted = 0;
        qint64 largestDrift = 0;
        double largestShare = 0;
        for (qsizetype i = 0; i < segments.size(); ++i) {
            throwIfVideoImportCancelled(isCancelled);
            const VideoImportSegment &segment = segments[i];
            const UniqueSessionVideoDestination planned
                = store.uniqueDestinationFor(lease, segment.file.name, segment.file.folder, key, reserved);
            // Recorded before the download starts, so the destination of a clip that fails halfway
            // is also given back to the store at the end.
            destinations.append(planned.destination);
            // The two sizes cover the segments after this one: the first is none if any is
            // unknown, the second adds up those that are known. For the last segment both are 0.
            const DownloadedGoProFile file = co_await downloadFile(completedBytes, planned.destination, count, int(i) + 1,
                isCancelled, onProgress, goProDeclaredSizeBytes(segments, i + 1), kGoPronownSizeBytes(segments, i + 1), segment);
            // A size that differs from the listing is noted, not treated as an error. Listed 1000
            // and written 990 give a difference of 10 and a share of 0.01, logged as 1.000
            // percent.
            if (segment.file.sizeBytes && *segment.file.sizeBytes != file.bytesWritten) {
                const qint64 difference = std::llabs(*segment.file.sizeBytes - file.bytesWritten);
                ++drifted;
                largestDrift = std::max(largestDrift, difference);
                // The inner maximum of 1 prevents a division by zero.
                largestShare = std::max(
                    largestShare, double(difference) / double(std::max<qint64>(1, std::max(*segment.file.sizeBytes, file.bytesWritten))));
            }
            // Uses the bytes really written, not the size from the listing.
            SessionVideoSegment clip = segment.toLinkedSegment(file.bytesWritten, planned.destination.file);
            if (append) {
                if (auto it = groupIds.find(segment.groupId); it != groupIds.end())
                    clip.groupId = it->second;
            }
            // Added before the links are saved, so that if the save throws, the rollback still
            // knows about this file.
            downloaded.append(clip);
            clips.append(clip);
            nextIndex = i + 1;
            completedBytes += file.bytesWritten;
            progressTotal = file.progressTotal;
            if (onProgress)
                onProgress(VideoImportProgress {VideoImportStage::saving, int(i) + 1, count, completedBytes, progressTotal, m_transport});
            // Saved after each clip with the whole list so far, so the stored links keep pace with
            // the files on disk.
            co_await store.saveSegmentsWithToken(session, clips, lease.token);
            goProImportLog().info(QStringLiteral("Saved GoPro video segment %1/%2 for session %3.").arg(i + 1).arg(count).arg(session.id));
        }
        if (drifted > 0) {
            goProImportLog().debug(QStringLiteral("GoPro clip sizes differed from their listing"),
                Json {{"clips", drifted}, {"ofClips", count}, {"largestDriftBytes", largestDrift},
                    {"largestDriftPercent", toStd(QString::number(100.0 * largestShare, 'f', 3))}});
        }
        if (onProgress)
            onProgress(VideoImportProgress {VideoImportStage::complete, count, count, completedBytes, progressTotal, m_transport});
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        // Counts from the first segment not finished, so the clip that was interrupted is included
        // in full.
        const std::optional<qint64> remaining = goProDeclaredSizeBytes(segments, nextIndex);
        std::exception_ptr mapped = failure;
        try {
            // Asks the guard whether the failure is really a lack of storage, with -1 standing for
            // an unknown remainder. This comes before the rollback, while the downloaded files
            // still take up their space.
            co_await guard.rethrowMappedFailure(failure, remaining.value_or(-1));
        } catch (...) {
            mapped = std::current_exception();
        }
        // Must come before the lease is released below, as it writes the old links with the
        // lease's token.
        co_await rollbackDownloadedMatch(downloaded, lease.token, existing, session);
        bool shortfallLogged = false;
        try {
            std::rethrow_exception(mapped);
        } catch (const InsufficientVideoImportStorageError &shortfall) {
            goProImportLog().warning(QStringLiteral("GoPro video import ran out of phone storage while downloading"),
                Json {{"sessionId", toStd(session.id)}, {"completedBytes", completedBytes},
                    {"remainingDownloadBytes", remaining ? Json(*remaining) : Json()}, {"sizesComplete", remaining.has_value()},
                    {"requiredFreeBytes", shortfall.requiredFreeBytes() ? Json(*shortfall.requiredFreeBytes()) : Json()},
                    {"availableBytes", shortfall.availableBytes() ? Json(*shortfall.availableBytes()) : Json()},
                    {"shortfallBytes", shortfall.shortfallBytes() ? Json(*shortfall.shortfallBytes()) : Json()}});
            shortfallLogged = true;
        } catch (...) {
        }
        // A storage shortfall is already explained, so only other failures are checked against the
        // USB connection.
        if (!shortfallLogged)
            mapped = (co_await mapUsbTransportError(mapped)).failure;
        failure = mapped;
    }

    // Closing steps: each runs whatever the one before it did.
    std::exception_ptr closingFailure;
    // Called after success as well, with the destinations of finished clips included.
    store.abandonDestinations(destinations);
    // If the caller asks to keep the mode, the flag stays set and releaseImportResources can
    // switch it off later.
    if (disableTurboTransferAfter && m_turboTransferActive) {
        try {
            co_await trySetTurboTransfer(false);
        } catch (...) {
            closingFailure = std::current_exception();
        }
        m_turboTransferActive = false;
    }
    // Comes after the Turbo Transfer command, which still needs the active address.
    releaseUsbTransportIfActive();
    try {
        co_await store.releaseMutationLease(lease);
    } catch (...) {
        if (!closingFailure)
            closingFailure = std::current_exception();
    }
    // The download's failure goes first; a closing failure is reported only when the download
    // itself succeeded.
    if (failure)
        std::rethrow_exception(failure);
    if (closingFailure)
        std::rethrow_exception(closingFailure);
    // When appending, the result also holds the clips that were linked before.
    co_return SessionVideoImportResult {clips};
}

} // namespace quintrel
