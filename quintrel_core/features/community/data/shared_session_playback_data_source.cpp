#include "quintrel_core/features/community/data/shared_session_playback_data_source.h"

#include "quintrel_core/features/community/domain/data_share_repository.h"
#include "quintrel_core/features/session/data/gps_sample_file.h"
#include "quintrel_core/features/session/data/gps_stream_load.h"
#include "quintrel_core/features/session/data/heart_rate_sample_file.h"
#include "quintrel_core/features/session/data/vehicle_sample_file.h"
#include "quintrel_core/features/session/domain/session_gps_placement.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/parallel_parts.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QStringDecoder>

#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

namespace quintrel {

namespace {

const QString kSharedScope = QStringLiteral("shared_session_playback");

AppLogger &sharedLog()
{
    return AppLog::of("shared_session_playback");
}

bool sharedIsAscii(const char *p, const char *end)
{
    std::uint64_t high = 0;
    for (; end - p >= 8; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        high |= word;
    }
    for (; p < end; ++p)
        high |= static_cast<unsigned char>(*p);
    return (high & 0x8080808080808080ULL) == 0;
}

// Eight bytes at a time and a long stream on several threads: the check runs over every
// downloaded byte before it is decoded.
bool sharedIsAscii(const QByteArray &bytes)
{
    const int parts = parallelPartCount(bytes.size(), 1 << 20);
    const qsizetype step = bytes.size() / parts + 1;
    std::vector<char> ascii(static_cast<std::size_t>(parts), 0);
    runParallelParts(parts, [&](int i) {
        const qsizetype from = std::min(bytes.size(), i * step);
        const qsizetype to = std::min(bytes.size(), from + step);
        ascii[static_cast<std::size_t>(i)] = sharedIsAscii(bytes.constData() + from, bytes.constData() + to);
    });
    return std::all_of(ascii.begin(), ascii.end(), [](char a) { return a != 0; });
}

// The codecs read the bytes themselves; this only refuses what is not UTF-8 at all.
const QByteArray &sharedRequireUtf8(const QByteArray &bytes, const QString &streamId)
{
    if (sharedIsAscii(bytes))
        return bytes;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text)
    if (decoder.hasError())
        throw SharedSessionFormatError(("Shared " + streamId + " stream is not UTF-8 text.").toStdString());
    return bytes;
}

DecodedMotionStream sharedDecodeMotion(const QByteArray &bytes)
{
    try {
        sharedRequireUtf8(bytes, QStringLiteral("motion"));
    } catch (const SharedSessionFormatError &) {
        return DecodedMotionStream {std::nullopt, true};
    }
    return decodeMotionStreamCsvBytes(bytes);
}

// rows: the GPS rows decoded while the bytes downloaded, when they were watched.
JoinedGpsStream sharedDecodeGps(const QByteArray &gps, const std::optional<QByteArray> &motion, const GpsTimePlacementInput &placement,
    GpsCsvRowsInFlight *rows)
{
    std::optional<DecodedMotionStream> decodedMotion;
    if (motion)
        decodedMotion = sharedDecodeMotion(*motion);
    const QByteArray &text = sharedRequireUtf8(gps, QStringLiteral("gps"));
    const DecodedMotionStream *joined = decodedMotion ? &*decodedMotion : nullptr;
    const RecordedGpsStream recorded = rows ? rows->finish(text, joined) : decodeRecordedGpsStreamCsvBytes(text, joined);
    return decodeJoinedGpsStream(recorded, placement);
}

// The GPS stream of a session without motion rows: its rows decode while the bytes are
// written, and once all are written the decoding thread conditions the stream while another
// still checks the checksum. What that makes is taken only for the same bytes handed over
// checked; a stream that fails its check drops it unseen.
class SharedGpsAhead final : public TelemetryBytesWatcher {
public:
    explicit SharedGpsAhead(GpsTimePlacementInput placement)
        : m_placement(std::move(placement))
    {
    }

    void grew(const char *data, qsizetype length) override { m_rows->grew(data, length); }
    void moving() override { m_rows->moving(); }
    void discarded() override
    {
        m_rows->discarded();
        m_ahead.reset();
    }
    void writtenUnchecked(const QByteArray &bytes) override
    {
        Ahead ahead {bytes, std::nullopt, nullptr};
        try {
            ahead.stream = sharedDecodeGps(bytes, std::nullopt, m_placement, m_rows.get());
        } catch (...) {
            ahead.failure = std::current_exception();
        }
        // Its rows were taken whole: later bytes start from none.
        m_rows = std::make_unique<GpsCsvRowsInFlight>();
        m_ahead = std::move(ahead);
    }

    // The conditioned stream of the checked bytes.
    JoinedGpsStream finish(const QByteArray &checked)
    {
        // The bytes made ahead are still held, so the same address and size are the same bytes.
        if (m_ahead && m_ahead->bytes.constData() == checked.constData() && m_ahead->bytes.size() == checked.size()) {
            if (m_ahead->failure)
                std::rethrow_exception(m_ahead->failure);
            return std::move(*m_ahead->stream);
        }
        return sharedDecodeGps(checked, std::nullopt, m_placement, m_rows.get());
    }

private:
    struct Ahead {
        QByteArray bytes;
        std::optional<JoinedGpsStream> stream;
        std::exception_ptr failure;
    };

    GpsTimePlacementInput m_placement;
    std::unique_ptr<GpsCsvRowsInFlight> m_rows = std::make_unique<GpsCsvRowsInFlight>();
    std::optional<Ahead> m_ahead;
};

TelemetrySampleList sharedDecodeObd(const QByteArray &obd, const std::optional<QByteArray> &raw)
{
    TelemetrySampleList rows = decodeObdSamplesCsvBytes(sharedRequireUtf8(obd, QStringLiteral("obd")));
    if (!raw)
        return rows;
    const ObdRawRecordTablePtr records = decodeObdRawRecordsCsvBytes(*raw);
    if (!records)
        return rows;
    return rebuildObdSamplesFromRaw(*records, rows).samples;
}

// Waits for a load that runs beside others and keeps its failure for later, so that every load
// has ended before a failure reaches the caller: none may run on after its source is gone.
QCoro::Task<std::optional<QByteArray>> sharedSettle(QCoro::Task<std::optional<QByteArray>> &load, std::exception_ptr &failure)
{
    try {
        co_return co_await load;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    co_return std::nullopt;
}

struct SharedGpsFacts {
    GpsDeliveryLagMeasurement deliveryLag;
    int droppedMotionRowCount = 0;
    int joinedMotionRowCount = 0;
    bool motionUnreadable = false;
    int rowCount = 0;
    GpsSpeedAlignmentReport speedAlignment;
};

} // namespace

SharedSessionPlaybackDataSource::SharedSessionPlaybackDataSource(DataShareRepository &shares, QString ownerUid)
    : m_shares(shares)
    , m_ownerUid(std::move(ownerUid))
{
}

QCoro::Task<std::optional<QByteArray>> SharedSessionPlaybackDataSource::loadStreamBytes(
    SessionRecordingSummary session, QString streamId, std::shared_ptr<TelemetryBytesWatcher> watcher)
{
    const auto stream = session.streamById(streamId, true);
    if (!stream) {
        if (session.streamById(streamId))
            sharedLog().warning(QStringLiteral("Shared ") + streamId + QStringLiteral(" stream for session ") + session.id
                + QStringLiteral(" has no storagePath (not uploaded); rendering empty."));
        co_return std::nullopt;
    }
    // g++ 12 miscompiles a co_await in either arm of a conditional expression.
    QByteArray bytes;
    if (watcher)
        bytes = co_await m_shares.loadWatchedSharedTelemetry(m_ownerUid, *stream, std::move(watcher));
    else
        bytes = co_await m_shares.loadSharedTelemetry(m_ownerUid, *stream);
    sharedLog().info(QStringLiteral("Loaded shared ") + streamId + QStringLiteral(" for session ") + session.id + QStringLiteral(": ")
        + QString::number(bytes.size()) + QStringLiteral(" bytes."));
    co_return bytes;
}

// Motion and raw vehicle records only add to a stream: their failures are logged and dropped.
QCoro::Task<std::optional<QByteArray>> SharedSessionPlaybackDataSource::loadOptionalStream(SessionRecordingSummary session, QString streamId)
{
    if (!session.streamById(streamId))
        co_return std::nullopt;
    std::optional<ErrorInfo> failure;
    try {
        co_return co_await loadStreamBytes(session, streamId);
    } catch (...) {
        failure = ErrorInfo::current();
    }
    if (streamId == QLatin1String("motion"))
        sharedLog().warning(QStringLiteral("Shared motion stream did not load; serving the GPS rows without it."),
            Json {{"stream", "motion"}, {"error", toStd(failure->typeName)}});
    else
        sharedLog().warning(QStringLiteral("Shared raw vehicle records for session ") + session.id
                + QStringLiteral(" did not load; serving the 20 Hz OBD rows."),
            Json {{"error", toStd(failure->typeName)}});
    co_return std::nullopt;
}

QCoro::Task<GpsSampleList> SharedSessionPlaybackDataSource::loadGpsSamples(const SessionRecordingSummary &session)
{
    const SessionRecordingSummary summary = session;
    const std::optional<JoinedGpsStream> joined = co_await decodedGpsOf(summary);
    if (!joined)
        co_return GpsSampleList();
    co_return finishGpsStreamLoad(*joined, kSharedScope, summary);
}

QCoro::Task<TelemetrySampleList> SharedSessionPlaybackDataSource::loadObdSamples(const SessionRecordingSummary &session)
{
    std::optional<TelemetrySampleList> rows = co_await decodedObdOf(session);
    co_return rows ? std::move(*rows) : TelemetrySampleList();
}

QCoro::Task<HeartRateSampleList> SharedSessionPlaybackDataSource::loadHeartRateSamples(const SessionRecordingSummary &session)
{
    const std::optional<QByteArray> bytes = co_await loadStreamBytes(session, QStringLiteral("heart_rate"));
    if (!bytes)
        co_return HeartRateSampleList();
    auto job = [bytes = *bytes] { return decodeHeartRateSamplesCsvBytes(sharedRequireUtf8(bytes, QStringLiteral("heart_rate"))); };
    auto decoding = runOnWorker(std::move(job));
    co_return co_await std::move(decoding);
}

QCoro::Task<SessionCanBusChannelData> SharedSessionPlaybackDataSource::loadCanBusChannels(const SessionRecordingSummary &session)
{
    const std::optional<QByteArray> bytes = co_await loadStreamBytes(session, QStringLiteral("can_bus"));
    if (!bytes)
        co_return SessionCanBusChannelData {};
    auto job = [bytes = *bytes] { return decodeCanBusChannelsCsvBytes(sharedRequireUtf8(bytes, QStringLiteral("can_bus"))); };
    auto decoding = runOnWorker(std::move(job));
    co_return co_await std::move(decoding);
}

QCoro::Task<std::optional<SharedSessionPlaybackDataSource::StreamWithCompanion>>
SharedSessionPlaybackDataSource::loadWithCompanion(
    SessionRecordingSummary session, QString streamId, QString companionId, std::shared_ptr<TelemetryBytesWatcher> watcher)
{
    auto companionLoad = loadOptionalStream(session, companionId);
    auto load = loadStreamBytes(session, streamId, std::move(watcher));
    std::exception_ptr failure;
    std::optional<QByteArray> bytes = co_await sharedSettle(load, failure);
    std::optional<QByteArray> companion = co_await companionLoad;
    if (failure)
        std::rethrow_exception(failure);
    if (!bytes)
        co_return std::nullopt;
    co_return StreamWithCompanion {std::move(*bytes), std::move(companion)};
}

QCoro::Task<std::optional<JoinedGpsStream>> SharedSessionPlaybackDataSource::decodedGpsOf(SessionRecordingSummary session)
{
    // Rows decode while the bytes download, and the stream is conditioned while they are
    // checked, unless motion rows are to be joined to them.
    const GpsTimePlacementInput placement = gpsTimePlacementInputFor(session);
    std::shared_ptr<SharedGpsAhead> ahead;
    if (!session.streamById(QStringLiteral("motion")))
        ahead = std::make_shared<SharedGpsAhead>(placement);
    std::optional<StreamWithCompanion> loaded
        = co_await loadWithCompanion(session, QStringLiteral("gps"), QStringLiteral("motion"), ahead);
    if (!loaded)
        co_return std::nullopt;
    auto job = [loaded = std::move(*loaded), placement, ahead] {
        return ahead ? ahead->finish(loaded.bytes) : sharedDecodeGps(loaded.bytes, loaded.companion, placement, nullptr);
    };
    auto decoding = runOnWorker(std::move(job));
    co_return co_await std::move(decoding);
}

QCoro::Task<std::optional<TelemetrySampleList>> SharedSessionPlaybackDataSource::decodedObdOf(SessionRecordingSummary session)
{
    // Not watched: its rows would decode on the pool while the GPS stream, which the session's
    // work waits on longest, is still being inflated.
    std::optional<StreamWithCompanion> loaded
        = co_await loadWithCompanion(session, QStringLiteral("obd"), QStringLiteral("obd_raw"), nullptr);
    if (!loaded)
        co_return std::nullopt;
    auto job = [loaded = std::move(*loaded)] { return sharedDecodeObd(loaded.bytes, loaded.companion); };
    auto decoding = runOnWorker(std::move(job));
    co_return co_await std::move(decoding);
}

namespace {

// Waits for a decode that runs beside others and keeps its failure for later, as sharedSettle.
template <typename T> QCoro::Task<std::optional<T>> sharedSettleDecode(QCoro::Task<std::optional<T>> &decode, std::exception_ptr &failure)
{
    try {
        co_return co_await decode;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    co_return std::nullopt;
}

} // namespace

QCoro::Task<std::any> SharedSessionPlaybackDataSource::computeOverLoadedSessionErased(
    const SessionRecordingSummary &session, ErasedSessionComputation compute, LoadedSessionOptions)
{
    const SessionRecordingSummary summary = session;
    // Each stream is decoded on a worker of its own as soon as its bytes are here, while the
    // others still download.
    auto gpsDecode = decodedGpsOf(summary);
    auto obdDecode = decodedObdOf(summary);
    auto heartLoad = loadStreamBytes(summary, QStringLiteral("heart_rate"));
    auto canLoad = loadStreamBytes(summary, QStringLiteral("can_bus"));
    std::exception_ptr failure;
    std::optional<JoinedGpsStream> joined = co_await sharedSettleDecode(gpsDecode, failure);
    std::optional<TelemetrySampleList> obd = co_await sharedSettleDecode(obdDecode, failure);
    const std::optional<QByteArray> heart = co_await sharedSettle(heartLoad, failure);
    const std::optional<QByteArray> can = co_await sharedSettle(canLoad, failure);
    if (failure)
        std::rethrow_exception(failure);

    std::optional<SharedGpsFacts> gpsFacts;
    LoadedSessionStreams streams;
    if (joined) {
        gpsFacts = SharedGpsFacts {joined->deliveryLag, joined->droppedMotionRowCount, joined->joinedMotionRowCount,
            joined->motionUnreadable, int(joined->samples.size()), joined->speedAlignment};
        streams.gpsSamples = std::move(joined->samples);
        streams.gpsDeliveryLag = std::move(joined->deliveryLag);
        streams.gpsSpeedAlignment = std::move(joined->speedAlignment);
    }
    if (obd)
        streams.obdSamples = std::move(*obd);
    auto job = [streams = std::move(streams), heart, can, compute = std::move(compute)]() mutable {
        if (heart)
            streams.heartRateSamples = decodeHeartRateSamplesCsvBytes(sharedRequireUtf8(*heart, QStringLiteral("heart_rate")));
        if (can)
            streams.canBusChannels = decodeCanBusChannelsCsvBytes(sharedRequireUtf8(*can, QStringLiteral("can_bus")));
        return compute(streams);
    };
    auto running = runOnWorker(std::move(job));
    std::any value = co_await std::move(running);
    if (gpsFacts) {
        logGpsStreamMotionJoin(gpsFacts->droppedMotionRowCount, gpsFacts->joinedMotionRowCount, kSharedScope, gpsFacts->motionUnreadable);
        logGpsStreamLoad(gpsFacts->deliveryLag, kSharedScope, gpsFacts->rowCount, summary, gpsFacts->speedAlignment);
    }
    co_return value;
}

} // namespace quintrel
