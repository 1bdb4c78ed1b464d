#pragma once

// The camera's HTTP interface: the two generations' paths and requests, addresses with
// form-encoded queries and percent-encoded path segments, and a client on one
// QNetworkAccessManager whose every limit runs on the injected timers. Redirects are never
// followed and bodies are read only up to a cap.

#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace quintrel {

class Clock;
class TimerService;

enum class GoProHttpGeneration { openGoPro, legacy };

using GoProQuery = std::vector<std::pair<QString, QString>>;

struct GoProHttpRequest {
    QString path; // already encoded where it holds file names
    std::optional<GoProQuery> queryParameters;
    QSet<QString> slashPreservingQueryParameters;

    bool operator==(const GoProHttpRequest &) const = default;
};

struct GoProHttpDialect {
    GoProHttpGeneration generation = GoProHttpGeneration::openGoPro;
    QString mediaListPath;
    bool supportsTurboTransfer = false;

    static const GoProHttpDialect &openGoPro();
    static const GoProHttpDialect &legacy();

    GoProHttpRequest mediaInfoRequest(const QString &folder, const QString &name) const;
    // None when the generation has no thumbnail for that name.
    std::optional<GoProHttpRequest> thumbnailRequest(const QString &folder, const QString &name) const;
    std::optional<GoProHttpRequest> turboTransferRequest(bool enable) const;

    bool operator==(const GoProHttpDialect &) const = default;
};

inline constexpr qint64 kGoProListBodyCapBytes = 16LL * 1024 * 1024;
inline constexpr qint64 kGoProThumbnailBodyCapBytes = 2LL * 1024 * 1024;
inline constexpr qint64 kGoProProbeBodyCapBytes = 1LL * 1024 * 1024;

// A card name fit for one path segment: not empty, ".", "..", and without "/", "\" or NUL.
bool isSafeGoProPathSegment(const QString &segment);
// "/videos/DCIM/<folder>/<name>" with both percent-encoded; none for an unsafe name.
std::optional<QString> goProDcimPath(const QString &folder, const QString &name);

QUrl buildGoProHttpUri(const QUrl &base, const QString &encodedPath, const std::optional<GoProQuery> &query = std::nullopt,
    const QSet<QString> &slashPreserving = {});

// An answer of the HTTP protocol kind: a status, a redirect, an oversized or broken body.
class GoProHttpException : public std::runtime_error {
public:
    explicit GoProHttpException(const QString &message, QUrl uri = {});
    const QString &message() const { return m_message; }
    const QUrl &uri() const { return m_uri; }

private:
    QString m_message;
    QUrl m_uri;
};

class GoProHttpStatusException : public GoProHttpException {
public:
    GoProHttpStatusException(int statusCode, const QString &path, const QUrl &uri);
    int statusCode() const { return m_status; }

private:
    int m_status;
};

// The connection failed: refused, reset, or closed in the middle of a body.
class GoProSocketException : public std::runtime_error {
public:
    explicit GoProSocketException(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
};

class GoProTimeoutException : public std::runtime_error {
public:
    GoProTimeoutException(const QString &message, qint64 durationMs)
        : std::runtime_error(message.toStdString())
        , m_durationMs(durationMs)
    {
    }
    qint64 durationMs() const { return m_durationMs; }

private:
    qint64 m_durationMs;
};

// Failures a retrying caller treats as the transport's.
bool isGoProTransportFailure(const std::exception_ptr &failure);

struct GoProHttpLimits {
    qint64 openMs = 8'000;
    qint64 headMs = 8'000;
    qint64 maxBodyBytes = kGoProListBodyCapBytes;
};

struct GoProHttpResponse {
    int statusCode = 0;
    QByteArray body; // read only for status 200
};

// One response whose body is read chunk by chunk.
class GoProHttpStream {
public:
    ~GoProHttpStream();
    GoProHttpStream(const GoProHttpStream &) = delete;
    GoProHttpStream &operator=(const GoProHttpStream &) = delete;

    int statusCode() const { return m_status; }
    // Declared length, when the body is not decoded on the way.
    std::optional<qint64> contentLength() const;
    QList<QByteArray> headerValues(const QByteArray &lowerCaseName) const;
    // The next chunk, or none at the end of the body. Fails when dataLimitMs pass without
    // a byte (the limit restarts with every chunk), the connection breaks or the body ends
    // short of its declared length.
    QCoro::Task<std::optional<QByteArray>> nextChunk(qint64 dataLimitMs, QString timeoutMessage);
    // The next chunk read straight into to (at most max bytes): its length, or 0 at the end
    // of the body. Same limits and failures as nextChunk; a long body is copied only once.
    QCoro::Task<qint64> readChunkInto(char *to, qint64 max, qint64 dataLimitMs, QString timeoutMessage);
    // Lets go of the connection without reading the rest.
    void cancel();

private:
    friend class GoProHttpClient;
    GoProHttpStream(QNetworkReply *reply, TimerService &timers, const Clock &clock);
    // Waits until body bytes can be read (true) or the body has ended (false).
    QCoro::Task<bool> awaitBody(qint64 dataLimitMs, QString timeoutMessage);

    QNetworkReply *m_reply;
    TimerService &m_timers;
    const Clock &m_clock;
    int m_status = 0;
    qint64 m_received = 0;
    // The wait for the reply's next signal, when one runs. The reply's signals are connected
    // once for the whole body: connecting and dropping them per chunk leaves dead entries in
    // the reply's connection lists that every later signal walks, so a long body slowed down.
    std::shared_ptr<std::optional<SharedPromise<bool>>> m_waiting = std::make_shared<std::optional<SharedPromise<bool>>>();
};

class GoProHttpClient {
public:
    GoProHttpClient(TimerService &timers, const Clock &clock);
    ~GoProHttpClient();
    GoProHttpClient(const GoProHttpClient &) = delete;
    GoProHttpClient &operator=(const GoProHttpClient &) = delete;

    // Opens the request (within openMs), waits for the head (within headMs) and reads a 200
    // body up to the cap; other statuses come back without their body.
    QCoro::Task<GoProHttpResponse> get(QUrl url, GoProHttpLimits limits);
    // The head of a body to stream; headers such as a range go with the request.
    QCoro::Task<std::unique_ptr<GoProHttpStream>> open(
        QUrl url, std::vector<std::pair<QByteArray, QByteArray>> headers, qint64 openMs, qint64 headMs);

    TimerService &timers() { return m_timers; }

private:
    TimerService &m_timers;
    const Clock &m_clock;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

// Command answers of the camera.
std::optional<qint64> goProCommandCode(const Json &value);
bool isSuccessfulGoProHttpStatus(const Json &value);
// None when the answer says neither.
std::optional<bool> isSuccessfulGoProCommandResponse(const Json &value);
QString formatGoProCommandResponse(const Json &value);

} // namespace quintrel
