// Agent server figures over the one-hour 25 Hz session of bench/sample_tables:
// - the session digest built by the reader (streams loaded, analysed on a worker, turned into
//   the tools' JSON) against the same domain analysis called directly (baseline);
// - a cached get_session round trip over HTTP against a ping round trip on the same connection;
// - get_lap_traces of 20 laps at 10 m over HTTP;
// - the memory the server holds while 8 clients without a token each send a 100 MiB chunked
//   body (peak RSS during the flood minus the idle server's RSS). The flood runs in a child
//   process so its own buffers do not count.
//
//   bench_agent_access            the figures, last line key=value
//   bench_agent_access calls      only the ping and cached get_session round trips, for an
//                                 instruction count: valgrind --tool=callgrind --collect-atstart=no
//                                 --toggle-collect='*pingRounds*' --toggle-collect='*cachedRounds*'
//   bench_agent_access flood PORT the flooding child (8 clients x 100 MiB, chunked, no token)
//
// Goals: digest_ratio <= 1.15, cached_call_ms <= 3 x ping_ms, flood_rss_mib <= 16.

#include "apps/desktop/features/agent_access/agent_session_analysis.h"
#include "apps/desktop/features/agent_access/agent_session_reader.h"
#include "apps/desktop/features/agent_access/agent_session_tools.h"
#include "apps/desktop/features/agent_access/mcp_http_server.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "bench/sample_tables/one_hour_session.h"
#include "bench/sample_tables/overlay_session_inputs.h"
#include "quintrel_core/features/laps/domain/session_analysis_report.h"
#include "quintrel_core/features/laps/domain/session_sector_analysis.h"
#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace quintrel;

double rssMib(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

void resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

bool serveUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer wall;
    wall.start();
    while (!done()) {
        if (wall.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

template <typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> value;
    auto run = [](QCoro::Task<T> t, std::optional<T> &out) -> QCoro::Task<> { out.emplace(co_await t); };
    QCoro::Task<> running = run(std::move(task), value);
    serveUntil([&] { return value.has_value(); }, 600'000);
    return std::move(*value);
}

void await(QCoro::Task<> task)
{
    bool done = false;
    auto run = [](QCoro::Task<> t, bool &out) -> QCoro::Task<> {
        co_await t;
        out = true;
    };
    QCoro::Task<> running = run(std::move(task), done);
    serveUntil([&] { return done; }, 60'000);
}

int flood(quint16 port)
{
    constexpr int kClients = 8;
    constexpr qint64 kBodyBytes = 100LL * 1024 * 1024;
    const QByteArray chunk(1024 * 1024, 'x');
    const QByteArray framed = QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    struct Client {
        QTcpSocket socket;
        qint64 sent = 0;
        bool done = false;
    };
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        auto client = std::make_unique<Client>();
        Client *c = client.get();
        auto pushMore = [c, &framed] {
            while (!c->done && c->socket.bytesToWrite() < 4 * 1024 * 1024 && c->sent < kBodyBytes) {
                c->socket.write(framed);
                c->sent += 1024 * 1024;
            }
            if (c->sent >= kBodyBytes && !c->done) {
                c->socket.write("0\r\n\r\n");
                c->done = true;
            }
        };
        QObject::connect(&c->socket, &QTcpSocket::connected, [c, pushMore, port] {
            c->socket.write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                + "\r\nTransfer-Encoding: chunked\r\n\r\n");
            pushMore();
        });
        QObject::connect(&c->socket, &QTcpSocket::bytesWritten, pushMore);
        QObject::connect(&c->socket, &QTcpSocket::disconnected, [c] { c->done = true; });
        QObject::connect(&c->socket, &QTcpSocket::errorOccurred, [c] { c->done = true; });
        c->socket.connectToHost(QHostAddress::LocalHost, port);
        clients.push_back(std::move(client));
    }
    serveUntil([&] {
        for (const auto &c : clients) {
            if (!c->done)
                return false;
        }
        return true;
    }, 120'000);
    return 0;
}

// The one-hour session's streams, handed out as the library's source would.
class BenchStreams final : public SessionStreamSource {
public:
    BenchStreams(GpsSampleTablePtr gps, ObdSampleTablePtr vehicle, HeartRateSampleTablePtr heartRate)
        : m_gps(std::move(gps)), m_vehicle(std::move(vehicle)), m_heartRate(std::move(heartRate))
    {
    }
    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &) override { co_return m_gps->rows(); }
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &) override { co_return m_vehicle->rows(); }
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &) override
    {
        co_return m_heartRate->rows();
    }
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &) override
    {
        co_return SessionCanBusChannelData();
    }

    GpsSampleTablePtr m_gps;
    ObdSampleTablePtr m_vehicle;
    HeartRateSampleTablePtr m_heartRate;
};

// One keep-alive connection; a call answers when its whole body has come. The answer is read
// once into a buffer kept between calls, as a client would, so copies in the bench's own
// reading do not weigh on the larger answer.
class BenchClient {
public:
    explicit BenchClient(quint16 port)
        : m_port(port)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
            const qsizetype had = m_received.size();
            const qint64 available = m_socket.bytesAvailable();
            m_received.resize(had + qsizetype(available));
            const qint64 read = m_socket.read(m_received.data() + had, available);
            m_received.resize(had + qsizetype(std::max<qint64>(read, 0)));
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        serveUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }

    // The answer's body, valid until the next call.
    QByteArrayView call(const QByteArray &body)
    {
        m_received.resize(0);
        m_socket.write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port)
            + "\r\nAuthorization: Bearer bench-token\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        qsizetype bodyStart = -1;
        qint64 length = -1;
        serveUntil([&] {
            if (bodyStart < 0) {
                bodyStart = m_received.indexOf("\r\n\r\n");
                if (bodyStart < 0)
                    return false;
                bodyStart += 4;
                const QByteArray head = m_received.left(bodyStart).toLower();
                const qsizetype at = head.indexOf("content-length:");
                length = at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            }
            return m_received.size() - bodyStart >= length;
        }, 600'000);
        return QByteArrayView(m_received).sliced(bodyStart);
    }

private:
    quint16 m_port;
    QTcpSocket m_socket;
    QByteArray m_received;
};

const QByteArray kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const QByteArray kGetSession = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_session",)"
                               R"("arguments":{"session_id":"bench"}}})";

// Named and kept out of line, so an instruction count can be taken of each alone.
[[gnu::noinline]] void pingRounds(BenchClient &client, int calls)
{
    for (int i = 0; i < calls; ++i)
        client.call(kPing);
}

[[gnu::noinline]] void cachedRounds(BenchClient &client, int calls)
{
    for (int i = 0; i < calls; ++i)
        client.call(kGetSession);
}

// Client and server both run on this thread, so its CPU time is the whole round trip's work.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double cpuMillisOf(const std::function<void()> &work, int runs)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const double start = threadCpuMs();
        work();
        best = std::min(best, threadCpuMs() - start);
    }
    return best;
}

double millisOf(const std::function<void()> &work, int runs)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "flood") == 0)
        return flood(static_cast<quint16>(QByteArray(argv[2]).toUInt()));
    logbridge::setVerbosityForTesting(LogLevel::warning);

    const std::vector<GpsSampleRecord> gpsRecords = bench::oneHourGpsRecords();
    BenchStreams streams(bench::buildGpsTable(gpsRecords), bench::buildVehicleTable(bench::oneHourVehicleRecords()),
        bench::oneHourHeartRateTable());
    SessionRecordingSummary summary;
    summary.id = QStringLiteral("bench");
    summary.localKey = QStringLiteral("bench");
    summary.trackName = QStringLiteral("Bench circuit");
    summary.carName = QStringLiteral("Bench car");
    summary.startedAt = QDateTime::fromMSecsSinceEpoch(bench::kSessionStartMicros / 1000, Qt::UTC);
    summary.stoppedAt = summary.startedAt.addSecs(3600);
    summary.laps = bench::benchLaps(gpsRecords);

    SystemClock clock;
    QtTimerService timers;
    BroadcastStream<std::monostate> changes;
    AgentSessionReader::Library library;
    library.currentAccount = []() -> std::optional<QString> { return QStringLiteral("bench-user"); };
    library.loadSessions = [summary]() -> QCoro::Task<QList<SessionRecordingSummary>> {
        co_return QList<SessionRecordingSummary> {summary};
    };
    library.loadSessionByKey = [summary](QString key) -> QCoro::Task<std::optional<SessionRecordingSummary>> {
        co_return key == summary.storageKey() ? std::optional<SessionRecordingSummary>(summary) : std::nullopt;
    };
    library.streams = &streams;
    library.changes = &changes;
    AgentSessionReader reader(std::move(library), clock,
        []() -> QCoro::Task<std::vector<TestTrack>> { co_return std::vector<TestTrack>(); });

    // The domain analysis alone, on this thread: playback data and its channels, the lap report,
    // the sector and corner analysis and the corner metrics of every usable lap.
    auto analyseDirectly = [&] {
        const SessionPlaybackDataPtr playback = SessionPlaybackData::fromRecording(SessionCanBusChannelData(),
            streams.m_gps->rows(), streams.m_heartRate->rows(), streams.m_vehicle->rows(), summary,
            SessionPlaybackRecordingOptions {.obdLogSurface = QStringLiteral("agent_access")});
        volatile bool estimated = playback->channels().throttleIsEstimated();
        (void)estimated;
        const GpsSampleTablePtr gps = sharedGpsSampleTableOf(playback->gpsSamples());
        const ObdSampleTablePtr vehicle = sharedObdSampleTableOf(playback->obdSamples());
        const std::vector<SessionLapSummary> laps(summary.laps.begin(), summary.laps.end());
        const SessionAnalysisReport report = SessionAnalysisReport::build(laps, gps.get(), vehicle.get(), streams.m_heartRate.get());
        const SessionSectorAnalysis sectors = analyzeSessionSectors(
            playback->coastProfile(), nullptr, std::nullopt, *gps, laps, vehicle.get(), playback->vehicleType());
        int passes = 0;
        if (sectors.cornerAnalysis.hasCornerData()) {
            const SessionCornerAnalyzer analyzer(playback->vehicleType());
            for (const ModelCornerWindow &w : cornerAnalysisWindows(sectors.cornerAnalysis.model->corners)) {
                for (const CoachingLapTrace &trace : sectors.traces.traces)
                    passes += trace.quality.isUsableForMetrics()
                        && analyzer.cornerMetrics(trace, w.corner, w.window.start, w.window.end).has_value();
            }
        }
        volatile int kept = passes + int(report.rows.size());
        (void)kept;
    };
    auto digestThroughReader = [&] {
        changes.publish(std::monostate()); // so the cache does not answer
        const Json digest = await(reader.digest(summary.storageKey()));
        volatile std::size_t rows = digest["laps"]["rows"].size();
        (void)rows;
    };
    const bool callsOnly = argc == 2 && qstrcmp(argv[1], "calls") == 0;
    if (!callsOnly) {
        analyseDirectly();
        digestThroughReader();
    }
    // The reader computes on a pool worker, where the same work runs slower than on this thread
    // (its allocator arena and caches start cold): the baseline runs on the same pool, and the
    // figure in place is printed beside it.
    // Runs alternate so that a change in the machine's load falls on both sides alike.
    double inPlaceMs = 1e300, analysisMs = 1e300, digestMs = 1e300;
    for (int run = 0; run < (callsOnly ? 0 : 7); ++run) {
        inPlaceMs = std::min(inPlaceMs, millisOf(analyseDirectly, 1));
        analysisMs = std::min(analysisMs, millisOf([&] { await(runOnWorker([&] { analyseDirectly(); return 0; })); }, 1));
        digestMs = std::min(digestMs, millisOf(digestThroughReader, 1));
    }

    McpHttpServer server(QStringLiteral("bench-token"), agentSessionTools(reader), clock, &timers);
    await(server.start(0));
    const quint16 port = *server.port();
    BenchClient client(port);
    constexpr int kCalls = 200;
    const qsizetype sessionAnswerBytes = client.call(kGetSession).size(); // computes and caches the digest
    if (callsOnly) {
        pingRounds(client, kCalls);
        cachedRounds(client, kCalls);
        std::printf("%d ping and %d cached get_session round trips, an answer of %lld bytes\n", kCalls, kCalls,
            static_cast<long long>(sessionAnswerBytes));
        return 0;
    }
    const double pingMs = millisOf([&] { pingRounds(client, kCalls); }, 3) / kCalls;
    const double cachedCallMs = millisOf([&] { cachedRounds(client, kCalls); }, 3) / kCalls;
    const double pingCpuMs = cpuMillisOf([&] { pingRounds(client, kCalls); }, 3) / kCalls;
    const double cachedCallCpuMs = cpuMillisOf([&] { cachedRounds(client, kCalls); }, 3) / kCalls;

    Json lapNumbers = Json::array();
    for (const SessionLapSummary &lap : summary.laps) {
        if (lap.type == SessionLapType::timed && lapNumbers.size() < 20)
            lapNumbers.push_back(lap.number);
    }
    const QByteArray traces = QByteArray::fromStdString(
        Json {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"},
            {"params", {{"name", "get_lap_traces"},
                           {"arguments", {{"session_id", "bench"}, {"laps", lapNumbers}, {"step_metres", 10.0}}}}}}
            .dump());
    QByteArray tracesAnswer;
    const double tracesMs = millisOf([&] { tracesAnswer = client.call(traces).toByteArray(); }, 3);
    const Json tracesResult = parseJson(tracesAnswer)["result"];
    const std::size_t tracedLaps = tracesResult.contains("structuredContent") ? tracesResult["structuredContent"]["laps"].size() : 0;

    // The flood, with the server's peak measured from an idle start.
    const double idleRss = rssMib("VmRSS:");
    resetPeakRss();
    const double before = rssMib("VmRSS:");
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("flood"), QString::number(port)});
    child.waitForStarted();
    double peak = before;
    serveUntil([&] {
        peak = std::max(peak, rssMib("VmHWM:"));
        return child.state() == QProcess::NotRunning;
    }, 180'000);
    const double floodRss = peak - before;

    std::printf("one-hour session, %lld laps: digest %.1f ms through the reader against %.1f ms of direct analysis on a "
                "worker (%.1f ms on this thread); "
                "get_session (cached) %.3f ms against ping %.3f ms over %d calls (CPU time, client and server: %.3f "
                "against %.3f ms, ratio %.2f); get_lap_traces of %zu laps at 10 m "
                "%.1f ms; flood of 8 x 100 MiB chunked without a token: %.1f MiB above idle\n",
        static_cast<long long>(summary.laps.size()), digestMs, analysisMs, inPlaceMs, cachedCallMs, pingMs, kCalls,
        cachedCallCpuMs, pingCpuMs, cachedCallCpuMs / pingCpuMs, tracedLaps, tracesMs, floodRss);
    std::printf("idle_rss_mib=%.1f analysis_ms=%.1f digest_ms=%.1f digest_ratio=%.3f ping_ms=%.3f cached_call_ms=%.3f "
                "traces_ms=%.1f flood_rss_mib=%.1f\n",
        idleRss, analysisMs, digestMs, digestMs / analysisMs, pingMs, cachedCallMs, tracesMs, floodRss);
    return 0;
}
