/*
 * Serves three kinds of request from one loopback server: object storage under "/v0/", documents
 * when a REST service is present, and callable functions for whatever path is left. A request is
 * judged first by its head and again when it is handled with its body, both times through the same
 * caller checks. The routing is spelled out separately in the body limit, the two head callbacks
 * and the handler, so a change to the paths has to reach all of them. Storage work runs on worker
 * threads, and failures end as JSON error bodies in the form each protocol uses.
 */
#include "quintrel_core/platform/cloud/local/local_cloud_http_service.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/cloud/local/local_cloud_functions.h"
#include "quintrel_core/platform/cloud/local/local_cloud_object_store.h"
#include "quintrel_core/platform/cloud/local/local_cloud_rest_service.h"
#include "quintrel_core/platform/cloud/local/local_cloud_tokens.h"
#include "quintrel_core/platform/iso_time.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QByteArrayView>
#include <QtCore/QUrl>

#include <typeinfo>
#include <variant>

namespace quintrel {

namespace {

// A function name cannot contain a slash, so this prefix never hides a callable.
const QString kStoragePrefix = QStringLiteral("/v0/");

AppLogger &httpServiceLog()
{
    return AppLog::of("local_cloud");
}

// A callable error names its status in words: code "not-found" gives HTTP 404 with {"error":
// {"status": "NOT_FOUND", "message": ...}}. The "details" key is present only when the function
// supplied details.
HttpServerResponse callableFailure(const QString &code, const QString &message, const std::optional<Json> &details = std::nullopt)
{
    Json error{{"status", toStd(callableWireStatus(code))}, {"message", toStd(message)}};
    if (details)
        error["details"] = *details;
    return HttpServerResponse::json(callableHttpStatus(code), Json{{"error", std::move(error)}});
}

// Storage errors repeat the HTTP status as a number in the body, where callable errors carry a
// status name.
HttpServerResponse storageFailure(int status, const QString &message)
{
    return HttpServerResponse::json(status, Json{{"error", Json{{"code", status}, {"message", toStd(message)}}}});
}

// A code without a line here answers 500, so an object store error that clients must tell apart
// needs its own entry.
int storageStatusOf(const QString &code)
{
    if (code == cloud_code::unauthenticated())
        return 401;
    if (code == cloud_code::unauthorized())
        return 403;
    if (code == cloud_code::objectNotFound())
        return 404;
    if (code == cloud_code::invalidArgument())
        return 400;
    if (code == cloud_code::downloadSizeExceeded())
        return 413;
    return 500;
}

// The token after the scheme word ("Bearer abc" → "abc"), or none without that scheme.
std::optional<QString> bearerOf(const QByteArray &authorization, std::initializer_list<QByteArrayView> schemes)
{
    for (QByteArrayView scheme : schemes) {
        // The scheme is matched with its exact case, and at least one character must follow the
        // space: "Bearer " is 7 bytes long, which is not more than 6 + 1, so it yields none.
        if (authorization.size() > scheme.size() + 1 && authorization.startsWith(scheme) && authorization[scheme.size()] == ' ')
            return QString::fromLatin1(authorization.mid(scheme.size() + 1).trimmed());
    }
    return std::nullopt;
}

// Generation and size go out as decimal strings, the storage API's JSON form for 64-bit numbers,
// which a client reading numbers as doubles could otherwise round.
Json storageResource(const QString &bucket, const CloudObjectMetadata &meta)
{
    Json custom = Json::object();
    for (auto it = meta.customMetadata.cbegin(); it != meta.customMetadata.cend(); ++it)
        custom[toStd(it.key())] = toStd(it.value());
    return Json{{"name", toStd(meta.path)},
                {"bucket", toStd(bucket)},
                {"generation", toStd(QString::number(meta.generation))},
                {"metageneration", "1"},
                {"contentType", toStd(meta.contentType)},
                {"size", toStd(QString::number(meta.size))},
                {"md5Hash", toStd(meta.md5Base64)},
                {"metadata", std::move(custom)}};
}

// The content type is the one in the second part's own headers, and stays empty when they name
// none.
struct StorageMultipart {
    Json metadata;
    QByteArray bytes;
    QString contentType;
};

// The two parts of a "multipart/related" upload: the metadata JSON and the object bytes.
std::optional<StorageMultipart> parseStorageMultipart(const QByteArray &contentType, const QByteArray &body)
{
    // With the boundary abc, the body has to read "--abc", headers, a blank line, the JSON,
    // "--abc", headers, a blank line, the object bytes and "--abc--", with CRLF line ends. Any
    // departure returns none, which the caller answers with 400.
    const qsizetype at = contentType.indexOf("boundary=");
    if (!contentType.startsWith("multipart/related") || at < 0)
        return std::nullopt;
    // The 9 skips "boundary=" itself. The value may be quoted, and the quotes are not part of the
    // delimiter.
    QByteArray boundary = contentType.mid(at + 9).trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"') && boundary.size() >= 2)
        boundary = boundary.mid(1, boundary.size() - 2);
    if (boundary.isEmpty())
        return std::nullopt;
    const QByteArray open = "--" + boundary + "\r\n";
    const QByteArray between = "\r\n--" + boundary + "\r\n";
    const QByteArray close = "\r\n--" + boundary + "--";
    const QByteArrayView view(body);
    if (!view.startsWith(open))
        return std::nullopt;
    const qsizetype headEnd = view.indexOf("\r\n\r\n", open.size());
    // A missing first blank line is carried on as -1, so the one test below covers both a missing
    // head and a missing second delimiter.
    const qsizetype firstEnd = headEnd < 0 ? -1 : view.indexOf(between, headEnd + 4);
    if (firstEnd < 0)
        return std::nullopt;
    auto metadata = tryParseJson(body.mid(headEnd + 4, firstEnd - headEnd - 4));
    const qsizetype secondHead = firstEnd + between.size();
    const qsizetype secondHeadEnd = view.indexOf("\r\n\r\n", secondHead);
    // The closing delimiter is searched from the end, so object bytes that happen to contain the
    // same text are not cut short.
    const qsizetype dataEnd = view.lastIndexOf(close);
    // A missing closing delimiter is -1 and fails the last comparison too. An empty object is
    // allowed: the delimiter then starts right after the blank line, at secondHeadEnd + 4, and the
    // bytes come out empty.
    if (!metadata || !metadata->is_object() || secondHeadEnd < 0 || dataEnd < secondHeadEnd + 4)
        return std::nullopt;
    // Only whitespace, such as a final line break, may follow the closing delimiter.
    if (!view.sliced(dataEnd + close.size()).trimmed().isEmpty())
        return std::nullopt;
    StorageMultipart parts;
    parts.metadata = std::move(*metadata);
    // Splitting at the line feed leaves a carriage return on each line, which trimming removes.
    // Header names are compared in lower case, and 13 is the length of "content-type:".
    for (const QByteArray &line : body.mid(secondHead, secondHeadEnd - secondHead).split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.toLower().startsWith("content-type:"))
            parts.contentType = QString::fromLatin1(trimmed.mid(13).trimmed());
    }
    parts.bytes = body.mid(secondHeadEnd + 4, dataEnd - secondHeadEnd - 4);
    return parts;
}

} // namespace

// The callbacks capture this, so the service must stay at its address and must not be destroyed
// before the server it owns has stopped calling them.
LocalCloudHttpService::LocalCloudHttpService(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
    auto handler = [this](HttpServerRequest request) { return handle(std::move(request)); };
    LoopbackHttpServerOptions options;
    // Requests are refused from their head, so an unauthenticated upload or call costs none of its body.
    options.headCheck = [this](const HttpServerRequest &head) { return checkHead(head); };
    // Sign-in and linking calls come without a token, and their bodies must not fill every working place.
    options.headVerified = [this](const HttpServerRequest &head) { return headVerified(head); };
    options.timers = m_deps.timers;
    m_server = std::make_unique<LoopbackHttpServer>(std::move(handler), &LocalCloudHttpService::bodyLimit, std::move(options));
}

LocalCloudHttpService::~LocalCloudHttpService() = default;

bool LocalCloudHttpService::listen(quint16 port)
{
    return m_server->listen(port);
}

QString LocalCloudHttpService::origin() const
{
    return m_server->origin();
}

int LocalCloudHttpService::openConnectionsForTesting() const { return m_server->openConnections(); }

// Only a storage POST has its body read, so other storage methods get no upload allowance.
qint64 LocalCloudHttpService::bodyLimit(const QByteArray &method, const QString &path)
{
    if (method == "POST" && path.startsWith(kStoragePrefix))
        return kUploadBodyLimit;
    if (LocalCloudRestService::isDocumentsPath(path))
        return LocalCloudRestService::kDocumentsBodyLimit;
    return kCallableBodyLimit;
}

// Callables come last and take every path the others leave, so an unknown path is answered as an
// unknown function.
QCoro::Task<HttpServerResponse> LocalCloudHttpService::handle(HttpServerRequest request)
{
    if (request.path.startsWith(kStoragePrefix))
        co_return co_await handleStorage(std::move(request));
    if (m_deps.rest && LocalCloudRestService::serves(request.path))
        co_return co_await m_deps.rest->handle(std::move(request));
    co_return co_await handleCallable(std::move(request));
}

// Gives either the caller's context or a finished refusal. It reads nothing but the head, which
// lets checkHead use it before the body has arrived and handleCallable use it again afterwards.
std::variant<LocalCallContext, HttpServerResponse> LocalCloudHttpService::callableCaller(const HttpServerRequest &request) const
{
    const QString name = request.path.mid(1);
    // A method other than POST or a name with a slash skips the lookup and gets the same
    // "not-found" as an unregistered name.
    const auto access = request.method == "POST" && !name.contains(u'/') ? m_deps.functions.access(name) : std::nullopt;
    if (!access)
        return callableFailure(QStringLiteral("not-found"), QStringLiteral("No such function."));
    // Comparing only the start lets parameters through, as in "application/json; charset=utf-8".
    if (!request.header("content-type").startsWith("application/json"))
        return callableFailure(QStringLiteral("invalid-argument"), QStringLiteral("The request must be JSON."));

    const qint64 nowMs = m_deps.clock.nowUtcMs();
    LocalCallContext context{CloudCaller::nobody(), request.peerAddress};
    // Without the header the caller stays nobody, which is enough for functions open to anyone. A
    // header that is present must verify: a bad or expired token is refused even for those
    // functions, not treated as signed out.
    if (const QByteArray authorization = request.header("authorization"); !authorization.isEmpty()) {
        const auto token = bearerOf(authorization, {"Bearer"});
        const auto uid = token ? verifyLocalIdToken(m_deps.signer, *token, nowMs) : std::nullopt;
        if (!uid)
            return callableFailure(QStringLiteral("unauthenticated"), QStringLiteral("The ID token is invalid or expired."));
        context.caller = CloudCaller::user(*uid);
    }
    // The App Check token is optional, but one that is sent has to verify.
    if (const QByteArray appCheck = request.header("x-firebase-appcheck");
        !appCheck.isEmpty() && !verifyLocalAppCheckToken(m_deps.signer, QString::fromLatin1(appCheck), m_deps.appId, nowMs))
        return callableFailure(QStringLiteral("unauthenticated"), QStringLiteral("The App Check token is invalid or expired."));
    // The function table makes this check too; making it here refuses the call before its body is
    // read.
    if (*access == LocalCallAccess::SignedIn && !context.caller.uid)
        return callableFailure(QStringLiteral("unauthenticated"), QStringLiteral("The function must be called while signed in."));
    return context;
}

// The head check hands nothing on, so the caller is worked out anew with the current time, and a
// token that expired while the body was arriving no longer counts.
QCoro::Task<HttpServerResponse> LocalCloudHttpService::handleCallable(HttpServerRequest request)
{
    auto checked = callableCaller(request);
    if (auto *refusal = std::get_if<HttpServerResponse>(&checked))
        co_return std::move(*refusal);
    LocalCallContext context = std::get<LocalCallContext>(std::move(checked));
    const auto body = tryParseJson(request.body);
    // The contains test also guards the lookup of "data" below, since the const operator[] must
    // not be given a missing key.
    if (!body || !body->is_object() || !body->contains("data"))
        co_return callableFailure(QStringLiteral("invalid-argument"), QStringLiteral("The request must be a map with \"data\"."));

    const QString name = request.path.mid(1);
    try {
        Json result = co_await m_deps.functions.call(name, std::move(context), (*body)["data"]);
        co_return HttpServerResponse::json(200, Json{{"result", std::move(result)}});
    } catch (const CallableFunctionsException &e) {
        // A function's deliberate failure reaches the client whole, with its code, message and
        // details.
        co_return callableFailure(e.code(), e.message(), e.details());
    } catch (const std::exception &e) {
        // Any other exception is logged by type only, and the client sees just the general
        // "internal" error below.
        httpServiceLog().error(QStringLiteral("A callable function failed."), Json{{"function", toStd(name)}, {"error", typeNameOf(typeid(e))}});
    }
    co_return callableFailure(QStringLiteral("internal"), QStringLiteral("Internal error."));
}

// Gives the uid of the signed-in user or a finished refusal. Unlike callables, storage has no
// anonymous access, so a missing token is refused as well.
std::variant<QString, HttpServerResponse> LocalCloudHttpService::storageCaller(const HttpServerRequest &request) const
{
    // "/v0/b/<bucket>/o" and "/v0/b/<bucket>/o/<object path as one segment>"
    const QList<QByteArray> segments = request.rawPath.split('/');
    // Splitting the still-encoded path keeps an object path in one segment:
    // "/v0/b/media/o/a%2Fb.png" gives "", "v0", "b", "media", "o" and "a%2Fb.png". Six segments
    // address an object, five the bucket's collection.
    if (segments.size() < 5 || segments.size() > 6 || segments[1] != "v0" || segments[2] != "b" || segments[4] != "o")
        return storageFailure(404, QStringLiteral("Not found."));
    // The bucket is compared before the token, so a wrong one answers 404 whether or not the
    // caller is signed in.
    if (QUrl::fromPercentEncoding(segments[3]) != m_deps.bucket)
        return storageFailure(404, QStringLiteral("The bucket does not exist."));

    const qint64 nowMs = m_deps.clock.nowUtcMs();
    const auto token = bearerOf(request.header("authorization"), {"Firebase", "Bearer"});
    if (!token)
        return storageFailure(401, QStringLiteral("The request is not authenticated."));
    const auto uid = verifyLocalIdToken(m_deps.signer, *token, nowMs);
    if (!uid)
        return storageFailure(401, QStringLiteral("The ID token is invalid or expired."));
    if (const QByteArray appCheck = request.header("x-firebase-appcheck");
        !appCheck.isEmpty() && !verifyLocalAppCheckToken(m_deps.signer, QString::fromLatin1(appCheck), m_deps.appId, nowMs))
        return storageFailure(401, QStringLiteral("The App Check token is invalid or expired."));
    return *uid;
}

// The answer holds only for heads that checkHead lets through, because for callables it looks at
// the presence of the header and not at the token.
bool LocalCloudHttpService::headVerified(const HttpServerRequest &head) const
{
    // Storage refuses every head without a valid token, and a callable every head with an invalid one.
    if (head.path.startsWith(kStoragePrefix))
        return true;
    if (m_deps.rest && LocalCloudRestService::serves(head.path))
        return m_deps.rest->callerOf(head).has_value();
    return !head.header("authorization").isEmpty();
}

// None means the request may go on to its body. The caller found here is dropped, as the handlers
// determine it again.
std::optional<HttpServerResponse> LocalCloudHttpService::checkHead(const HttpServerRequest &head) const
{
    if (head.path.startsWith(kStoragePrefix)) {
        auto checked = storageCaller(head);
        if (auto *refusal = std::get_if<HttpServerResponse>(&checked))
            return std::move(*refusal);
        return std::nullopt;
    }
    if (m_deps.rest && LocalCloudRestService::serves(head.path))
        return m_deps.rest->checkHead(head);
    auto checked = callableCaller(head);
    if (auto *refusal = std::get_if<HttpServerResponse>(&checked))
        return std::move(*refusal);
    return std::nullopt;
}

// The segment count selects the operation: five segments are an upload named by the query, six
// address an existing object by path. The indexing below relies on storageCaller having accepted
// the path's shape.
QCoro::Task<HttpServerResponse> LocalCloudHttpService::handleStorage(HttpServerRequest request)
{
    auto checked = storageCaller(request);
    if (auto *refusal = std::get_if<HttpServerResponse>(&checked))
        co_return std::move(*refusal);
    const CloudCaller caller = CloudCaller::user(std::get<QString>(checked));
    const QList<QByteArray> segments = request.rawPath.split('/');
    // Local copies let the worker jobs capture what they need by value, without reaching through
    // this from another thread.
    const auto objects = m_deps.objects;
    const QString bucket = m_deps.bucket;

    try {
        if (segments.size() == 5) {
            if (request.method != "POST")
                co_return storageFailure(405, QStringLiteral("Method not allowed."));
            if (request.header("x-goog-upload-protocol") != "multipart")
                co_return storageFailure(400, QStringLiteral("Only multipart uploads are served."));
            auto parts = parseStorageMultipart(request.header("content-type"), request.body);
            // The parsed parts hold their own bytes, so the raw body is released before the upload
            // waits for a worker.
            request.body.clear();
            const QString name = request.query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
            if (!parts || name.isEmpty())
                co_return storageFailure(400, QStringLiteral("The upload is not a valid multipart request."));
            // The metadata may leave the name out, but a name it gives must be a string equal to
            // the one in the query.
            if (const Json *named = jsonField(parts->metadata, "name"); named && jsonString(*named) != name)
                co_return storageFailure(400, QStringLiteral("The object name does not match the request."));
            CloudObjectUpload upload;
            upload.path = name;
            upload.bytes = std::move(parts->bytes);
            const Json *contentType = jsonField(parts->metadata, "contentType");
            // The type in the metadata JSON wins; the part's header fills in when that field is
            // absent or not a string.
            upload.contentType = contentType ? jsonString(*contentType).value_or(parts->contentType) : parts->contentType;
            if (const Json *custom = jsonField(parts->metadata, "metadata"); custom && custom->is_object()) {
                for (auto it = custom->begin(); it != custom->end(); ++it) {
                    // Custom values that are not strings are left out, and the upload still goes
                    // ahead.
                    if (it->is_string())
                        upload.customMetadata.insert(fromStd(it.key()), fromStd(it->get<std::string>()));
                }
            }
            // Generation 0 stands for an object that does not exist yet, so a match on 0 asks for
            // the upload to create and not replace.
            upload.createOnly = request.query.queryItemValue(QStringLiteral("ifGenerationMatch")) == QStringLiteral("0");
            auto put = [objects, caller, upload = std::move(upload)] { return objects->put(caller, upload); };
            const CloudObjectMetadata meta = co_await runOnWorker(std::move(put));
            co_return HttpServerResponse::json(200, storageResource(bucket, meta));
        }

        // Decoding only after the split restores the slashes: "a%2Fb.png" becomes "a/b.png".
        const QString path = QUrl::fromPercentEncoding(segments[5]);
        if (request.method == "DELETE") {
            auto remove = [objects, caller, path] { objects->remove(caller, path); };
            co_await runOnWorker(std::move(remove));
            HttpServerResponse response;
            // 204 tells the client that the removal succeeded and that no body follows.
            response.status = 204;
            co_return response;
        }
        if (request.method != "GET")
            co_return storageFailure(405, QStringLiteral("Method not allowed."));
        // With alt=media a GET returns the object's bytes; without it, the JSON description at the
        // end of this block.
        if (request.query.queryItemValue(QStringLiteral("alt")) == QStringLiteral("media")) {
            // One worker job fetches both the content type and the bytes, with the upload limit
            // also given as the bound for the read.
            auto read = [objects, caller, path] {
                return std::make_pair(objects->metadata(caller, path), objects->read(caller, path, kUploadBodyLimit));
            };
            auto [meta, bytes] = co_await runOnWorker(std::move(read));
            HttpServerResponse response;
            // An object stored without a type is sent as plain binary.
            response.contentType = meta.contentType.isEmpty() ? QByteArray("application/octet-stream") : meta.contentType.toUtf8();
            response.body = std::move(bytes);
            co_return response;
        }
        auto metadata = [objects, caller, path] { return objects->metadata(caller, path); };
        const CloudObjectMetadata meta = co_await runOnWorker(std::move(metadata));
        co_return HttpServerResponse::json(200, storageResource(bucket, meta));
    } catch (const CloudBackendException &e) {
        // The object store's refusals keep their own message where they have one, and
        // storageStatusOf picks the HTTP status.
        co_return storageFailure(storageStatusOf(e.code()), e.message().value_or(QStringLiteral("The request was refused.")));
    } catch (const std::exception &e) {
        httpServiceLog().error(QStringLiteral("A storage request failed."), Json{{"error", typeNameOf(typeid(e))}});
    }
    // Reached only after an unexpected exception has been logged, since each path through the try
    // block returns.
    co_return storageFailure(500, QStringLiteral("Internal error."));
}

} // namespace quintrel
