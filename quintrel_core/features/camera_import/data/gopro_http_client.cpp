/*
 * Talks to the camera over HTTP: builds request addresses, sends GETs, streams bodies under time
 * limits and reads the camera's command answers. A dialect yields a path and query,
 * buildGoProHttpUri turns them into a URL, and GoProHttpClient::open sends it and hands the reply
 * to a GoProHttpStream once the head is in. GoProHttpClient::get is built on open and collects a
 * 200 body chunk by chunk. The stream owns its reply and shares one wait slot with the reply's
 * signals, so one read may run on a stream at a time.
 */
#include "quintrel_core/features/camera_import/data/gopro_http_client.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QMetaEnum>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <cmath>

namespace quintrel {

namespace {

QString goProFormComponent(const QString &text)
{
    // Spaces are exempt from percent-encoding so that they can become '+'. A real '+' has already
    // turned into %2B by then, so the two stay apart: "a b+c" gives "a+b%2Bc".
    QByteArray encoded = QUrl::toPercentEncoding(text, " ");
    encoded.replace(' ', '+');
    return QString::fromLatin1(encoded);
}

QString goProPathSegment(const QString &segment) { return QString::fromLatin1(QUrl::toPercentEncoding(segment)); }

QString goProErrorName(QNetworkReply::NetworkError error)
{
    // valueToKey returns null for a value the enum does not name, hence the fallback text.
    const char *key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return key ? QString::fromLatin1(key) : QStringLiteral("NetworkError");
}

// Wakes on the reply's next signal of progress, or when the time limit passes.
QCoro::Task<bool> goProNextSignal(QNetworkReply *reply, TimerService &timers, qint64 limitMs, bool requestSent)
{
    // The promise is shared because the signal handlers and the timer callback each hold it. The
    // caller checks the reply and comes here without suspending in between, so no signal can slip
    // through before the connections stand.
    auto promise = std::make_shared<SharedPromise<bool>>();
    auto future = promise->future();
    auto wake = [promise] { promise->setValue(true); };
    std::vector<QMetaObject::Connection> connections;
    connections.push_back(QObject::connect(reply, &QNetworkReply::readyRead, reply, wake));
    connections.push_back(QObject::connect(reply, &QNetworkReply::finished, reply, wake));
    connections.push_back(QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, wake));
    if (requestSent)
        connections.push_back(QObject::connect(reply, &QNetworkReply::requestSent, reply, wake));
    TimerHandle timer = timers.singleShot(limitMs, [promise] { promise->setValue(false); });
    const bool woke = co_await future;
    // Dropped after the wait, or handlers of earlier waits would pile up on the reply.
    for (const auto &c : connections)
        QObject::disconnect(c);
    co_return woke;
}

// Ends the running wait, if any, with why it woke.
void goProWake(std::optional<SharedPromise<bool>> &waiting, bool bySignal)
{
    if (!waiting)
        return;
    // The slot is emptied before the promise is set, because the woken coroutine may put its next
    // wait into the same slot. A later signal or timer then finds the slot empty and does nothing.
    SharedPromise<bool> promise = std::move(*waiting);
    waiting.reset();
    promise.setValue(bySignal);
}

void goProRelease(QNetworkReply *reply)
{
    if (!reply)
        return;
    // Disconnecting comes first: abort emits finished, which would otherwise run handlers whose
    // captured state may be gone. deleteLater is used because this can be reached from one of the
    // reply's own signals.
    reply->disconnect();
    reply->abort();
    reply->deleteLater();
}

std::exception_ptr goProReplyFailure(QNetworkReply *reply)
{
    const QString text = goProErrorName(reply->error()) + QStringLiteral(": ") + reply->errorString();
    return std::make_exception_ptr(GoProSocketException(text));
}

// The status attribute stays invalid until the response head has been parsed.
bool goProHasHead(QNetworkReply *reply) { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid(); }

// Opens a request and waits for its head, both within their limits.
QCoro::Task<QNetworkReply *> goProSendAndAwaitHead(QNetworkAccessManager &manager, TimerService &timers, const QUrl &url,
    const std::vector<std::pair<QByteArray, QByteArray>> &headers, qint64 openMs, qint64 headMs)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Setting this header by hand also turns off Qt's own decompression, so the declared content
    // length counts the same bytes that are read.
    request.setRawHeader("Accept-Encoding", "identity");
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = manager.get(request);
    // Owns the reply until release() below, so a throw on the way aborts and deletes it.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> guard(reply, goProRelease);
    bool sent = false;
    const auto sentConnection = QObject::connect(reply, &QNetworkReply::requestSent, reply, [&sent] { sent = true; });
    auto failIfFinished = [&] {
        // A finished reply without a status means the connection failed. A 404 also finishes with
        // an error but has a status, so it passes as a response.
        if (reply->isFinished() && !goProHasHead(reply))
            std::rethrow_exception(goProReplyFailure(reply));
    };
    while (!sent && !goProHasHead(reply)) {
        failIfFinished();
        auto wait = goProNextSignal(reply, timers, openMs, true);
        // The state is checked again after a timeout, since the request may have gone out just as
        // the timer fired. The limit starts anew with each wait.
        if (!co_await wait && !sent && !goProHasHead(reply))
            throw GoProTimeoutException(QStringLiteral("GoPro request to ") + url.path() + QStringLiteral(" was not open in time."), openMs);
    }
    while (!goProHasHead(reply)) {
        failIfFinished();
        auto wait = goProNextSignal(reply, timers, headMs, false);
        if (!co_await wait && !goProHasHead(reply))
            throw GoProTimeoutException(QStringLiteral("No GoPro response head for ") + url.path() + u'.', headMs);
    }
    // The handler refers to a local of this coroutine, while the reply lives on after it returns.
    QObject::disconnect(sentConnection);
    co_return guard.release();
}

} // namespace

const GoProHttpDialect &GoProHttpDialect::openGoPro()
{
    static const GoProHttpDialect dialect {GoProHttpGeneration::openGoPro, QStringLiteral("/gopro/media/list"), true};
    return dialect;
}

const GoProHttpDialect &GoProHttpDialect::legacy()
{
    static const GoProHttpDialect dialect {GoProHttpGeneration::legacy, QStringLiteral("/gp/gpMediaList"), false};
    return dialect;
}

// The last field names the query parameter whose slashes stay readable, so folder 100GOPRO and
// name GX010001.MP4 give path=100GOPRO/GX010001.MP4 instead of a %2F.
GoProHttpRequest GoProHttpDialect::mediaInfoRequest(const QString &folder, const QString &name) const
{
    const QString filePath = folder + u'/' + name;
    if (generation == GoProHttpGeneration::openGoPro)
        return {QStringLiteral("/gopro/media/info"), GoProQuery {{QStringLiteral("path"), filePath}}, {QStringLiteral("path")}};
    return {QStringLiteral("/gp/gpMediaMetadata"),
        GoProQuery {{QStringLiteral("p"), filePath}, {QStringLiteral("t"), QStringLiteral("videoinfo")}}, {QStringLiteral("p")}};
}

std::optional<GoProHttpRequest> GoProHttpDialect::thumbnailRequest(const QString &folder, const QString &name) const
{
    if (generation == GoProHttpGeneration::openGoPro) {
        return GoProHttpRequest {QStringLiteral("/gopro/media/thumbnail"),
            GoProQuery {{QStringLiteral("path"), folder + u'/' + name}}, {QStringLiteral("path")}};
    }
    // The extension is replaced within the name, so a dot in the folder cannot cut the path.
    const qsizetype dot = name.lastIndexOf(u'.');
    // Covers a name without a dot (-1) and one that starts with its only dot (0), where no base
    // name is left. GOPR0001.MP4 becomes GOPR0001.THM.
    if (dot <= 0)
        return std::nullopt;
    const std::optional<QString> path = goProDcimPath(folder, name.left(dot) + QStringLiteral(".THM"));
    if (!path)
        return std::nullopt;
    return GoProHttpRequest {*path, std::nullopt, {}};
}

std::optional<GoProHttpRequest> GoProHttpDialect::turboTransferRequest(bool enable) const
{
    if (!supportsTurboTransfer)
        return std::nullopt;
    return GoProHttpRequest {QStringLiteral("/gopro/media/turbo_transfer"),
        GoProQuery {{QStringLiteral("p"), enable ? QStringLiteral("1") : QStringLiteral("0")}}, {}};
}

bool isSafeGoProPathSegment(const QString &segment)
{
    // Percent-encoding leaves dots alone, so ".." would reach the path unchanged and step out of
    // the folder. It has to be refused here.
    if (segment.isEmpty() || segment == u"." || segment == u"..")
        return false;
    return !segment.contains(u'/') && !segment.contains(u'\\') && !segment.contains(QChar(0));
}

std::optional<QString> goProDcimPath(const QString &folder, const QString &name)
{
    if (!isSafeGoProPathSegment(folder) || !isSafeGoProPathSegment(name))
        return std::nullopt;
    return QStringLiteral("/videos/DCIM/") + goProPathSegment(folder) + u'/' + goProPathSegment(name);
}

// Takes scheme, host and port from base and ignores its path and query. encodedPath must already
// be percent-encoded, as strict mode does not repair it.
QUrl buildGoProHttpUri(
    const QUrl &base, const QString &encodedPath, const std::optional<GoProQuery> &query, const QSet<QString> &slashPreserving)
{
    QUrl url;
    url.setScheme(base.scheme());
    url.setHost(base.host());
    url.setPort(base.port());
    url.setPath(encodedPath, QUrl::StrictMode);
    if (query && !query->empty()) {
        QStringList parts;
        for (const auto &[name, value] : *query) {
            QString encoded = goProFormComponent(value);
            // Undoes the encoding for slashes alone. A literal "%2F" in the value was encoded as
            // "%252F", which this replacement does not match.
            if (slashPreserving.contains(name))
                encoded.replace(QStringLiteral("%2F"), QStringLiteral("/")).replace(QStringLiteral("%2f"), QStringLiteral("/"));
            parts.append(goProFormComponent(name) + u'=' + encoded);
        }
        // Strict mode keeps the text as built, so %2B is not encoded a second time.
        url.setQuery(parts.join(u'&'), QUrl::StrictMode);
    }
    return url;
}

// what() carries the address as well, message() does not. The base is initialised before the
// members, so uri is still whole when its text is formed.
GoProHttpException::GoProHttpException(const QString &message, QUrl uri)
    : std::runtime_error((QStringLiteral("HttpException: ") + message
                             + (uri.isEmpty() ? QString() : QStringLiteral(", uri = ") + uri.toString(QUrl::FullyEncoded)))
                             .toStdString())
    , m_message(message)
    , m_uri(std::move(uri))
{
}

GoProHttpStatusException::GoProHttpStatusException(int statusCode, const QString &path, const QUrl &uri)
    : GoProHttpException(QStringLiteral("GoPro returned HTTP %1 for %2.").arg(statusCode).arg(path), uri)
    , m_status(statusCode)
{
}

// Status exceptions derive from GoProHttpException, so an HTTP 500 or 404 counts as well. A plain
// std::runtime_error does not. The pointer must hold an exception.
bool isGoProTransportFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const GoProHttpException &) {
        return true;
    } catch (const GoProSocketException &) {
        return true;
    } catch (const GoProTimeoutException &) {
        return true;
    } catch (...) {
        return false;
    }
}

GoProHttpStream::GoProHttpStream(QNetworkReply *reply, TimerService &timers, const Clock &clock)
    : m_reply(reply)
    , m_timers(timers)
    , m_clock(clock)
    , m_status(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())
{
    // Captures the shared slot and not the stream itself. A signal that comes while nothing waits
    // is dropped, which loses nothing because awaitBody looks at the reply's state before it
    // waits.
    auto wake = [waiting = m_waiting] { goProWake(*waiting, true); };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, wake);
    QObject::connect(reply, &QNetworkReply::finished, reply, wake);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, wake);
}

GoProHttpStream::~GoProHttpStream() { cancel(); }

std::optional<qint64> GoProHttpStream::contentLength() const
{
    // With a content encoding the declared length counts encoded bytes, which need not match what
    // is read. A missing, malformed or zero length also gives none.
    if (!m_reply || m_reply->hasRawHeader("content-encoding"))
        return std::nullopt;
    bool ok = false;
    const qint64 length = m_reply->rawHeader("content-length").trimmed().toLongLong(&ok);
    return ok && length >= 1 ? std::optional<qint64>(length) : std::nullopt;
}

// The argument must be lower case, since only the reply's names are converted.
QList<QByteArray> GoProHttpStream::headerValues(const QByteArray &lowerCaseName) const
{
    QList<QByteArray> values;
    if (!m_reply)
        return values;
    for (const auto &[name, value] : m_reply->rawHeaderPairs()) {
        if (name.toLower() == lowerCaseName)
            values.append(value);
    }
    return values;
}

QCoro::Task<bool> GoProHttpStream::awaitBody(qint64 dataLimitMs, QString timeoutMessage)
{
    if (!m_reply)
        co_return false;
    // One timer per wait; a wake without bytes (a head update) keeps the deadline of the
    // last chunk, so the limit is counted from the last byte, never from the last signal.
    const qint64 deadline = m_clock.monotonicMs() + dataLimitMs;
    for (;;) {
        // Buffered bytes are handed out before the end or an error is looked at, so data that
        // arrived ahead of a break is not lost.
        if (m_reply->bytesAvailable() > 0)
            co_return true;
        if (m_reply->isFinished()) {
            if (m_reply->error() != QNetworkReply::NoError)
                std::rethrow_exception(goProReplyFailure(m_reply));
            // The network layer can end a body without an error when the connection closes
            // early; a short body is a dropped transfer, so what came is kept and resumed.
            if (const std::optional<qint64> declared = contentLength(); declared && m_received < *declared) {
                throw GoProSocketException(
                    QStringLiteral("The GoPro response ended after %1 of %2 byte(s).").arg(m_received).arg(*declared));
            }
            co_return false;
        }
        // With a limit of 8000 ms and a head update after 5000 ms, the next wait gets 3000 ms.
        const qint64 left = deadline - m_clock.monotonicMs();
        if (left <= 0)
            throw GoProTimeoutException(timeoutMessage, dataLimitMs);
        std::shared_ptr<std::optional<SharedPromise<bool>>> waiting = m_waiting;
        waiting->emplace();
        // Taken before anything can wake the wait, because goProWake moves the promise out of the
        // slot.
        const SharedFuture<bool> woke = (*waiting)->future();
        TimerHandle limit = m_timers.singleShot(left, [waiting] { goProWake(*waiting, false); });
        co_await woke;
        // cancel() may have run during the wait and cleared the reply.
        if (!m_reply)
            throw GoProSocketException(QStringLiteral("The GoPro response was cancelled."));
    }
}

QCoro::Task<std::optional<QByteArray>> GoProHttpStream::nextChunk(qint64 dataLimitMs, QString timeoutMessage)
{
    auto ready = awaitBody(dataLimitMs, std::move(timeoutMessage));
    const bool more = co_await ready;
    if (!more)
        co_return std::nullopt;
    QByteArray chunk = m_reply->readAll();
    m_received += chunk.size();
    co_return chunk;
}

// The buffer must stay valid until the task ends, as it is written after the wait. A max below 1
// returns 0, the same value as the end of the body.
QCoro::Task<qint64> GoProHttpStream::readChunkInto(char *to, qint64 max, qint64 dataLimitMs, QString timeoutMessage)
{
    if (max < 1)
        co_return 0;
    auto ready = awaitBody(dataLimitMs, std::move(timeoutMessage));
    const bool more = co_await ready;
    if (!more)
        co_return 0;
    // Bytes beyond max stay buffered in the reply for the next call.
    const qint64 n = m_reply->read(to, max);
    if (n < 0)
        throw GoProSocketException(QStringLiteral("The GoPro response could not be read."));
    m_received += n;
    co_return n;
}

// The member is cleared before the release, so a second call or the destructor finds null and does
// nothing. The status code is kept in its own field and stays readable.
void GoProHttpStream::cancel() { goProRelease(std::exchange(m_reply, nullptr)); }

GoProHttpClient::GoProHttpClient(TimerService &timers, const Clock &clock)
    : m_timers(timers)
    , m_clock(clock)
    , m_manager(std::make_unique<QNetworkAccessManager>())
{
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

// Defined here because the header only declares QNetworkAccessManager, and deleting it needs the
// full type.
GoProHttpClient::~GoProHttpClient() = default;

QCoro::Task<GoProHttpResponse> GoProHttpClient::get(QUrl url, GoProHttpLimits limits)
{
    std::vector<std::pair<QByteArray, QByteArray>> noHeaders;
    auto stream = co_await open(url, noHeaders, limits.openMs, limits.headMs);
    GoProHttpResponse response;
    response.statusCode = stream->statusCode();
    // Leaving here destroys the stream, which aborts the request with its body unread.
    if (response.statusCode != 200)
        co_return response;
    // Reading the whole body also runs on the head limit: a peer that trickles cannot hold
    // an operation longer than that between two chunks.
    for (;;) {
        std::optional<QByteArray> chunk
            = co_await stream->nextChunk(limits.headMs, QStringLiteral("No GoPro data for ") + url.path() + u'.');
        if (!chunk)
            break;
        // Tested before appending, so the collected body never passes the cap; a body of exactly
        // the cap is accepted.
        if (response.body.size() + chunk->size() > limits.maxBodyBytes) {
            throw GoProHttpException(
                QStringLiteral("GoPro answer for %1 is larger than %2 bytes.").arg(url.path()).arg(limits.maxBodyBytes), url);
        }
        response.body += *chunk;
    }
    co_return response;
}

QCoro::Task<std::unique_ptr<GoProHttpStream>> GoProHttpClient::open(
    QUrl url, std::vector<std::pair<QByteArray, QByteArray>> headers, qint64 openMs, qint64 headMs)
{
    QNetworkReply *reply = co_await goProSendAndAwaitHead(*m_manager, m_timers, url, headers, openMs, headMs);
    // The constructor is private to the stream and its friend, so make_unique could not call it.
    co_return std::unique_ptr<GoProHttpStream>(new GoProHttpStream(reply, m_timers, m_clock));
}

// Accepts a whole number in several spellings: 0, 0.0 and " 0 " give 0, while 1.5, true and "abc"
// give none.
std::optional<qint64> goProCommandCode(const Json &value)
{
    if (value.is_number_integer() || value.is_number_unsigned())
        return jsonInt(value);
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // The bound lies just under the largest 64-bit value, so the cast cannot overflow.
        if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.2e18)
            return static_cast<qint64>(v);
        return std::nullopt;
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 code = fromStd(value.get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(code) : std::nullopt;
    }
    return std::nullopt;
}

namespace {
QString goProTextForm(const Json &value)
{
    if (value.is_string())
        return fromStd(value.get<std::string>());
    return QString::fromUtf8(toJsonBytes(value));
}

bool goProIsSuccessText(const Json &value)
{
    const QString text = goProTextForm(value).trimmed().toLower();
    return text == u"success" || text == u"ok" || text == u"result_success";
}
} // namespace

bool isSuccessfulGoProHttpStatus(const Json &value)
{
    if (const auto code = goProCommandCode(value))
        return *code == 0;
    return goProIsSuccessText(value);
}

// The two fields count differently: status 0 is success, but result 1 is success. So {"result":1}
// gives true and {"status":1} false. With both present, status decides.
std::optional<bool> isSuccessfulGoProCommandResponse(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    if (const Json *status = jsonField(value, "status"))
        return isSuccessfulGoProHttpStatus(*status);
    if (const Json *result = jsonField(value, "result")) {
        if (const auto code = goProCommandCode(*result))
            return *code == 1;
        return goProIsSuccessText(*result);
    }
    return std::nullopt;
}

// Looks at the fields in the same order as isSuccessfulGoProCommandResponse, so the text shows the
// one that decided.
QString formatGoProCommandResponse(const Json &value)
{
    if (value.is_object()) {
        if (const Json *status = jsonField(value, "status"))
            return QStringLiteral("status=") + goProTextForm(*status);
        if (const Json *result = jsonField(value, "result"))
            return QStringLiteral("result=") + goProTextForm(*result);
    }
    return goProTextForm(value);
}

} // namespace quintrel
