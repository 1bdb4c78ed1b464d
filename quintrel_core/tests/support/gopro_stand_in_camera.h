#pragma once

// A camera for tests and benchmarks: the media list, media info, thumbnails, the wired-USB and
// fast-transfer switches and file downloads with ranges, on the loopback server, with the
// faults a real link shows on demand.

#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/net/loopback_http_server.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quintrel::testing {

struct StandInCameraFile {
    QString folder;
    QString name;
    qint64 size = 0;
    // Bytes from offset, at most maxBytes; by default a fixed pattern.
    std::function<QByteArray(qint64 offset, qint64 maxBytes)> read;
    // What the list and the media info say; null leaves a key out.
    Json listedCreated;   // "cre"
    Json listedModified;  // "mod"
    Json durationSeconds; // "dur"
    Json infoCreated;     // media-info "cre", a true instant
    std::optional<qint64> listedSize; // "s" when it differs from the served size
};

class StandInGoProCamera {
public:
    struct Faults {
        // Faults of the media list start after this many lists were answered well (a
        // discovery probe is one).
        int listServedBeforeFault = 0;
        std::optional<int> listStatus;
        int listStatusTimes = 1 << 30;
        std::optional<QByteArray> listBody; // served instead of the list (bare list, text, empty)
        bool oversizedList = false;         // a 17 MiB list
        bool redirectList = false;
        std::optional<int> infoStatus;
        std::optional<int> downloadStatus;
        int downloadStatusTimes = 1 << 30;
        // Download faults hit only this file when set.
        std::optional<QString> faultyName;
        // Each download answer ends after this many body bytes (the connection closes).
        std::optional<qint64> dropAfterBytes;
        int dropsLeft = 1 << 30;
        // Each download answer goes silent after this many body bytes.
        std::optional<qint64> stallAfterBytes;
        bool ignoreRange = false;
        bool closeDelimited = false;              // no Content-Length on downloads                 // a whole 200 answer to a range request
        std::optional<QByteArray> contentRange;   // sent instead of the true content-range
        bool anyNonCameraListing = false;         // answers the list path with another JSON
    };

    explicit StandInGoProCamera(TimerService *timers = nullptr);
    ~StandInGoProCamera();

    // Whether it listens on a free loopback port (from construction on).
    bool listen();
    QUrl baseUri() const;

    void addFile(StandInCameraFile file);
    // A file of size bytes with the pattern, listed with those facts.
    void addPatternFile(const QString &folder, const QString &name, qint64 size, Json listedCreated = {},
        Json durationSeconds = {}, Json infoCreated = {});
    // A real file's bytes.
    void addBytesFile(const QString &folder, const QString &name, QByteArray bytes, Json listedCreated = {},
        Json durationSeconds = {}, Json infoCreated = {});
    static QByteArray patternBytes(qint64 offset, qint64 length);

    Faults faults;
    // Paths as sent (still encoded), in order.
    QList<QByteArray> requestedPaths;
    QList<QByteArray> rangeHeaders; // of download requests, empty for none
    int countOf(const QByteArray &pathPrefix) const;

private:
    QCoro::Task<HttpServerResponse> handle(HttpServerRequest request);
    HttpServerResponse mediaList();
    HttpServerResponse cleanList();
    HttpServerResponse download(const HttpServerRequest &request, const StandInCameraFile &file);

    std::vector<StandInCameraFile> m_files;
    int m_listsServed = 0;
    bool m_listening = false;
    std::unique_ptr<LoopbackHttpServer> m_server;
};

// Counts the events the loop delivers, so a turn that only waited can be told from a turn
// that worked slowly on a loaded machine.
class LoopEventCounter final : public QObject {
public:
    LoopEventCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~LoopEventCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    LoopEventCounter(const LoopEventCounter &) = delete;
    LoopEventCounter &operator=(const LoopEventCounter &) = delete;
    // Events delivered since the last take, leaving out those to the given object.
    int take() { return std::exchange(m_count, 0); }
    const QObject *ignored = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *) override
    {
        if (watched != ignored)
            ++m_count;
        return false;
    }

private:
    int m_count = 0;
};

// Runs a task against real sockets while virtual time moves only when the loop has been idle
// for a while, so limits and delays pass quickly but never while bytes are on their way: a
// turn is idle when nothing but its own wake-up came, however long a loaded machine made it.
template <typename T>
T runOnIdleVirtualTime(QCoro::Task<T> task, FakeTime &time, qint64 stepMs = 500, int realLimitMs = 60'000)
{
    struct State {
        bool done = false;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    };
    auto state = std::make_shared<State>();
    auto driver = [](QCoro::Task<T> inner, std::shared_ptr<State> s) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await inner;
                s->value = true;
            } else {
                s->value.emplace(co_await inner);
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    };
    LoopEventCounter events;
    auto running = driver(std::move(task), state);
    QElapsedTimer wall;
    wall.start();
    int idle = 0;
    while (!state->done) {
        QElapsedTimer turn;
        turn.start();
        QTimer wake;
        wake.setSingleShot(true);
        events.ignored = &wake;
        events.take();
        wake.start(10);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        drainPostedEvents();
        idle = turn.elapsed() >= 9 && events.take() == 0 ? idle + 1 : 0;
        if (idle >= 2 && !state->done) {
            time.advance(stepMs);
            idle = 0;
        }
        if (wall.elapsed() > realLimitMs)
            throw std::runtime_error("runOnIdleVirtualTime: task still running");
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

} // namespace quintrel::testing
