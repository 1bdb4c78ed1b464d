/*
 * Reads, writes, queries and watches documents through Firestore's REST interface. The public
 * methods copy the shared pointer to Core and hand their work to it; Core builds the JSON body,
 * awaits the tokens, sends the request and turns the reply into snapshots or a
 * CloudBackendException. Batches and transactions collect encoded writes first and send them in a
 * single commit. Listeners are timers that repeat a read and deliver only changed answers, and the
 * offline flag in Core holds them back. Core's coroutines use their own object after suspending,
 * so a caller must keep a shared pointer to it across the await.
 */
#include "quintrel_core/platform/cloud/hosted/hosted_cloud_documents.h"

#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_document_write.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/cloud/cloud_timestamp.h"
#include "quintrel_core/platform/cloud/hosted/hosted_document_values.h"
#include "quintrel_core/platform/cloud/hosted/hosted_rest_call.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QRandomGenerator>
#include <QtNetwork/QNetworkRequest>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace quintrel {

namespace {

// The wait before a lost transaction's second attempt, doubling up to the ceiling.
constexpr qint64 kTransactionBackoffMs = 100;
constexpr qint64 kTransactionBackoffMaxMs = 1000;

// The error names accepted from a reply, in lower case with hyphens. A name that is not in this
// list never replaces the code derived from the HTTP status.
constexpr std::array<const char *, 16> kHostedDocsStatusNames {"cancelled", "unknown", "invalid-argument",
    "deadline-exceeded", "not-found", "already-exists", "permission-denied", "resource-exhausted",
    "failed-precondition", "aborted", "out-of-range", "unimplemented", "internal", "unavailable", "data-loss",
    "unauthenticated"};

CloudBackendException hostedDocsError(const QString &code, const QString &message)
{
    return CloudBackendException(cloud_plugin::documents(), code, message);
}

// Gives the fallback code when the reply's body names no known status. The mapping is coarser than
// the body: 409 becomes aborted here, while a body that says ALREADY_EXISTS turns the same reply
// into already-exists. Other statuses from 500 up count as internal, and the rest as unknown.
QString hostedDocsCodeForHttp(int status)
{
    switch (status) {
    case 400:
        return cloud_code::invalidArgument();
    case 401:
        return cloud_code::unauthenticated();
    case 403:
        return cloud_code::permissionDenied();
    case 404:
        return cloud_code::notFound();
    case 409:
        return cloud_code::aborted();
    case 412:
        return cloud_code::failedPrecondition();
    case 429:
        return cloud_code::resourceExhausted();
    case 499:
        return cloud_code::cancelled();
    case 503:
        return cloud_code::unavailable();
    case 504:
        return cloud_code::deadlineExceeded();
    default:
        return status >= 500 ? cloud_code::internal() : cloud_code::unknown();
    }
}

// The failure of a reply that is not 200, from its {"error": {...}} body (an array of one for
// streamed answers) when it has one.
CloudBackendException hostedDocsFailure(const HostedRestReply &reply)
{
    const std::optional<Json> body = tryParseJson(reply.body);
    // Points into body, so body has to stay alive and unchanged until the message has been read.
    const Json *error = nullptr;
    if (body && body->is_object())
        error = jsonField(*body, "error");
    else if (body && body->is_array() && !body->empty() && body->front().is_object())
        error = jsonField(body->front(), "error");
    // The code and message start from the HTTP status alone, so a body that is empty, not JSON or
    // of another shape still gives a usable error. The body's fields then replace them one by one.
    QString code = hostedDocsCodeForHttp(reply.status);
    QString message = QStringLiteral("The document service answered HTTP %1.").arg(reply.status);
    if (error && error->is_object()) {
        if (const auto status = jsonString(*error, "status"); status && !status->isEmpty()) {
            // The service writes FAILED_PRECONDITION where the codes read failed-precondition, so
            // the name is lowered and its underscores become hyphens before the lookup.
            const QString named = status->toLower().replace(u'_', u'-');
            if (std::any_of(kHostedDocsStatusNames.begin(), kHostedDocsStatusNames.end(),
                    [&](const char *n) { return named == QLatin1String(n); }))
                code = named;
        }
        // The text comes from outside, so its length is capped at 2000 characters.
        if (const auto text = jsonString(*error, "message"); text && !text->isEmpty())
            message = text->left(2000);
    }
    return hostedDocsError(code, message);
}

// Sentinels and timestamps can be JSON objects too. They count as single values here, because
// walking into one would treat its inner keys as document fields.
bool isPlainHostedMap(const Json &value)
{
    return value.is_object() && !cloudFieldSentinelOf(value) && !cloudTimestampFromJson(value);
}

// Removes server-timestamp sentinels from the maps of value, noting their paths.
Json stripHostedTransforms(const Json &value, QStringList &path, QStringList &transforms)
{
    // Anything but a plain map comes back as it is, so arrays are not searched for sentinels. For
    // {"a": {"b": server timestamp, "c": 1}} the result is {"a": {"c": 1}} and transforms gains
    // a.b. A map that held only timestamps stays behind as an empty map.
    if (!isPlainHostedMap(value))
        return value;
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        // The path is one stack shared by the whole recursion. Each push needs its pop at the end
        // of the same round, or the paths noted later would carry a stale segment.
        path.push_back(fromStd(it.key()));
        if (cloudFieldSentinelOf(it.value()) == CloudFieldSentinel::ServerTimestamp)
            transforms.push_back(hostedFieldPath(path));
        else
            out[it.key()] = stripHostedTransforms(it.value(), path, transforms);
        path.pop_back();
    }
    return out;
}

// The mask of a merge: every leaf (a value that is not a non-empty plain map) by its path;
// deletes are in the mask and not in the data, server timestamps only among the transforms.
void collectHostedMergeMask(const Json &map, QStringList &path, QStringList &mask, QStringList &transforms)
{
    for (auto it = map.begin(); it != map.end(); ++it) {
        path.push_back(fromStd(it.key()));
        const auto sentinel = cloudFieldSentinelOf(it.value());
        if (sentinel == CloudFieldSentinel::ServerTimestamp)
            transforms.push_back(hostedFieldPath(path));
        else if (isPlainHostedMap(it.value()) && !it.value().empty())
            collectHostedMergeMask(it.value(), path, mask, transforms);
        else
            mask.push_back(hostedFieldPath(path));
        path.pop_back();
    }
}

// Builds the values that go with the merge mask by dropping sentinels of both kinds at every map
// level. From {"n": 1, "old": delete, "at": server timestamp} only {"n": 1} is left; old lives on
// in the mask and at in the transforms.
Json hostedMergeData(const Json &map)
{
    Json out = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (cloudFieldSentinelOf(it.value()))
            continue;
        out[it.key()] = isPlainHostedMap(it.value()) ? hostedMergeData(it.value()) : it.value();
    }
    return out;
}

// REQUEST_TIME makes the service fill in the time at which it handles the commit, so the local
// clock plays no part.
Json hostedTransformsJson(const QStringList &paths)
{
    Json transforms = Json::array();
    for (const QString &path : paths)
        transforms.push_back(Json {{"fieldPath", toStd(path)}, {"setToServerValue", "REQUEST_TIME"}});
    return transforms;
}

Json hostedMaskJson(const QStringList &paths)
{
    Json list = Json::array();
    for (const QString &path : paths)
        list.push_back(toStd(path));
    return Json {{"fieldPaths", std::move(list)}};
}

} // namespace

// One listener's polls as the network switch sees them.
class HostedDocumentsListenerPoll {
public:
    // The base has no template parameter, so that Core can keep document and query pollers in one
    // list.
    virtual ~HostedDocumentsListenerPoll() = default;
    // Polls now, or right after the poll under way.
    virtual void wake() = 0;
};

// The state shared by the public object, its batches, its transactions and the coroutines under
// way. The network manager and the timer service are held by reference and must outlive it.
struct HostedCloudDocuments::Core {
    Options options;
    QNetworkAccessManager &http;
    TimerService &timers;
    QString root;
    // Read by the pollers when their timer fires. Single reads, queries and commits do not look at
    // it.
    bool offline = false;
    // Weak, so that this list does not keep a poller alive once its subscription is gone. Expired
    // entries are swept out when the next listener starts.
    std::vector<std::weak_ptr<HostedDocumentsListenerPoll>> listeners;

    // Turns a relative path into the full resource name the service expects: users/u1 becomes
    // projects/P/databases/D/documents/users/u1.
    QString nameOf(const QString &path) const { return root + u'/' + path; }

    // Keeps a path the endpoint already has and appends to it. The resource may end in a method
    // such as :commit, which is part of the path and not a query.
    QUrl urlOf(const QString &resource) const
    {
        QUrl url = options.endpoint;
        url.setPath(url.path() + QStringLiteral("/v1/") + resource);
        return url;
    }

    // Adds the headers, sends the request and returns the reply whatever its HTTP status, so
    // callers must check the status themselves. Only a missing token or a transport failure throws
    // from here as a backend error.
    QCoro::Task<HostedRestReply> send(QUrl url, QByteArray verb, std::optional<Json> body)
    {
        QNetworkRequest request(url);
        if (body)
            request.setRawHeader("Content-Type", "application/json");
        if (options.idToken) {
            // Two outcomes are kept apart: a provider that throws ends the request as
            // unauthenticated, while one that yields no token lets it go out without an
            // Authorization header. The provider is asked again for each request, so it can hand
            // out a renewed token.
            std::optional<QString> token;
            bool failed = false;
            try {
                token = co_await options.idToken();
            } catch (...) {
                failed = true;
            }
            if (failed)
                throw hostedDocsError(cloud_code::unauthenticated(), QStringLiteral("No ID token could be had for the request."));
            if (token)
                request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
        }
        auto attesting = hostedAttestationHeader(options.attestationToken);
        const std::optional<QByteArray> attestation = co_await attesting;
        if (attestation)
            request.setRawHeader("X-Firebase-AppCheck", *attestation);
        const QByteArray payload = body ? toJsonBytes(*body) : QByteArray();
        HostedRestReply reply;
        std::optional<CloudBackendException> failure;
        try {
            reply = co_await sendHostedRest(http, std::move(request), verb, payload, options.requestTimeoutMs, kReplyMaxBytes, timers);
        } catch (const HostedTransportError &e) {
            // A timeout becomes deadline-exceeded, a reply over the size limit resource-exhausted,
            // and every other transport failure unavailable. Callers therefore have to handle just
            // one exception type for the network.
            const QString code = e.kind() == HostedTransportError::Kind::TimedOut ? cloud_code::deadlineExceeded()
                : e.kind() == HostedTransportError::Kind::TooLarge                ? cloud_code::resourceExhausted()
                                                                                  : cloud_code::unavailable();
            failure = hostedDocsError(code, QString::fromStdString(e.what()));
        }
        if (failure)
            throw *failure;
        co_return reply;
    }

    // Accepts only a 200 whose body parses as JSON. Callers still have to check the shape of the
    // answer, as a valid reply may be an array or an object.
    QCoro::Task<Json> sendJson(QUrl url, QByteArray verb, std::optional<Json> body)
    {
        const HostedRestReply reply = co_await send(std::move(url), std::move(verb), std::move(body));
        if (reply.status != 200)
            throw hostedDocsFailure(reply);
        auto parsed = tryParseJson(reply.body);
        if (!parsed)
            throw hostedDocsError(QStringLiteral("data-loss"), QStringLiteral("The document service's answer is not JSON."));
        co_return std::move(*parsed);
    }

    // The path of a document the service names, checked like any path from outside.
    DocumentRef refOf(const Json &document) const
    {
        // The name must start with root and a slash, and the remainder must pass as a document
        // path. The slash matters: without it, a sibling name that merely begins with the same
        // text would match.
        const auto name = jsonString(document, "name");
        const QString prefix = root + u'/';
        if (!name || !name->startsWith(prefix) || cloudPathProblem(name->mid(prefix.size()), CloudPathKind::Document))
            throw hostedDocsError(QStringLiteral("data-loss"), QStringLiteral("The document service named a document outside the database."));
        return DocumentRef::at(name->mid(prefix.size()));
    }

    CloudDocumentSnapshot snapshotOf(const Json &document) const
    {
        CloudDocumentSnapshot snapshot {refOf(document), std::nullopt};
        const Json *fields = jsonField(document, "fields");
        // Data left unset means a missing document throughout, so a document that the service
        // sends without fields is still decoded here instead of being left without data.
        snapshot.data = dataOfHostedFields(fields ? *fields : Json());
        return snapshot;
    }

    // Outside a transaction this is a plain GET. A missing document is an ordinary result, a
    // snapshot without data, while other failures throw.
    QCoro::Task<CloudDocumentSnapshot> get(DocumentRef ref, std::optional<QString> transaction)
    {
        if (transaction)
            co_return co_await getInTransaction(std::move(ref), *transaction);
        const HostedRestReply reply = co_await send(urlOf(nameOf(ref.path())), "GET", std::nullopt);
        if (reply.status == 404) {
            const std::optional<Json> body = tryParseJson(reply.body);
            // A 404 alone is not enough to call the document missing. The body must be an object
            // whose error carries the status NOT_FOUND; otherwise control falls through to the
            // status check below and throws.
            const Json *error = body && body->is_object() ? jsonField(*body, "error") : nullptr;
            // A missing document, not a missing database.
            if (error && jsonString(*error, "status") == QStringLiteral("NOT_FOUND"))
                co_return CloudDocumentSnapshot {ref, std::nullopt};
        }
        if (reply.status != 200)
            throw hostedDocsFailure(reply);
        const auto document = tryParseJson(reply.body);
        if (!document || !document->is_object())
            throw hostedDocsError(QStringLiteral("data-loss"), QStringLiteral("The document service's answer is not a document."));
        CloudDocumentSnapshot snapshot = snapshotOf(*document);
        // A reply for another path is refused, so the caller never gets a snapshot whose ref
        // differs from the one asked for.
        if (!(snapshot.ref == ref))
            throw hostedDocsError(QStringLiteral("data-loss"), QStringLiteral("The document service answered with another document."));
        co_return snapshot;
    }

    // Reads inside a transaction go through ":batchGet", which tells a missing document apart.
    QCoro::Task<CloudDocumentSnapshot> getInTransaction(DocumentRef ref, QString transaction)
    {
        Json body = Json::object();
        body["documents"] = Json::array();
        body["documents"].push_back(toStd(nameOf(ref.path())));
        body["transaction"] = toStd(transaction);
        const Json answer = co_await sendJson(urlOf(root + QStringLiteral(":batchGet")), "POST", std::move(body));
        if (answer.is_array()) {
            for (const Json &part : answer) {
                // The answer is a list in which a part may carry neither a found nor a missing
                // document. Such parts are passed over, and only one that names the wanted
                // document settles the read.
                if (!part.is_object())
                    continue;
                if (const Json *found = jsonField(part, "found"); found && found->is_object()) {
                    CloudDocumentSnapshot snapshot = snapshotOf(*found);
                    if (snapshot.ref == ref)
                        co_return snapshot;
                }
                if (jsonString(part, "missing") == nameOf(ref.path()))
                    co_return CloudDocumentSnapshot {ref, std::nullopt};
            }
        }
        // Reached when no part mentions the document. This must not be reported as missing,
        // because the transaction would then act on an absence the service never confirmed.
        throw hostedDocsError(QStringLiteral("data-loss"), QStringLiteral("The document service did not answer for the document."));
    }

    // Sends the writes as one request, which the service applies as a whole or not at all. With a
    // transaction id, it also checks that the transaction's reads still hold.
    QCoro::Task<void> commit(Json writes, std::optional<QString> transaction)
    {
        Json body = Json::object();
        body["writes"] = std::move(writes);
        if (transaction)
            body["transaction"] = toStd(*transaction);
        co_await sendJson(urlOf(root + QStringLiteral(":commit")), "POST", std::move(body));
    }

    QCoro::Task<QString> beginTransaction(std::optional<QString> retrying)
    {
        Json readWrite = Json::object();
        // Naming the lost attempt tells the service that this one is its retry. The first attempt
        // has no such id and sends an empty readWrite object.
        if (retrying)
            readWrite["retryTransaction"] = toStd(*retrying);
        Json body = Json::object();
        body["options"]["readWrite"] = std::move(readWrite);
        const Json answer = co_await sendJson(urlOf(root + QStringLiteral(":beginTransaction")), "POST", std::move(body));
        const auto id = jsonString(answer, "transaction");
        if (!id || id->isEmpty())
            throw hostedDocsError(QStringLiteral("data-loss"), QStringLiteral("The document service began no transaction."));
        co_return copyOf(*id);
    }

    QCoro::Task<void> rollback(QString transaction)
    {
        // A backend error is swallowed here so that the caller can go on to report the error that
        // led to the rollback, not a second one from the cleanup.
        try {
            Json body = Json::object();
            body["transaction"] = toStd(transaction);
            co_await sendJson(urlOf(root + QStringLiteral(":rollback")), "POST", std::move(body));
        } catch (const CloudBackendException &) {
            // The service drops an unfinished transaction by itself.
        }
    }

    // Encodes a set without a currentDocument condition, so it also creates a document that does
    // not exist. Called before anything is sent, so refused data costs no request.
    Json setWrite(const DocumentRef &ref, const Json &data, CloudSetMode mode) const
    {
        // The same refusals as every store.
        applyCloudSet(std::nullopt, data, mode, CloudTimestamp {});
        QStringList path;
        QStringList transforms;
        Json write = Json::object();
        if (mode == CloudSetMode::Overwrite) {
            // An overwrite carries no mask, and the service then replaces the whole document with
            // these fields.
            const Json stripped = stripHostedTransforms(data, path, transforms);
            write["update"] = Json {{"name", toStd(nameOf(ref.path()))}, {"fields", hostedFieldsOf(stripped)}};
        } else {
            QStringList mask;
            collectHostedMergeMask(data, path, mask, transforms);
            write["update"] = Json {{"name", toStd(nameOf(ref.path()))}, {"fields", hostedFieldsOf(hostedMergeData(data))}};
            // The mask is sent even when it is empty, as in a merge made only of server
            // timestamps. Without the mask the same write would replace the whole document. A path
            // in the mask that has no value in the fields is deleted.
            write["updateMask"] = hostedMaskJson(mask);
        }
        if (!transforms.isEmpty())
            write["updateTransforms"] = hostedTransformsJson(transforms);
        return write;
    }

    Json updateWrite(const DocumentRef &ref, const std::vector<CloudFieldUpdate> &fields) const
    {
        // Called for its refusals alone; the result is dropped. It runs before encoding, so the
        // loop below works on fields that have passed it.
        applyCloudUpdate(Json::object(), fields, CloudTimestamp {});
        QStringList mask;
        QStringList transforms;
        Json data = Json::object();
        for (const CloudFieldUpdate &field : fields) {
            // A dot in the field path separates map levels, so a.b means the field b inside the
            // map a.
            QStringList segments = field.fieldPath.split(u'.');
            const auto sentinel = cloudFieldSentinelOf(field.value);
            if (sentinel == CloudFieldSentinel::ServerTimestamp) {
                transforms.push_back(hostedFieldPath(segments));
                continue;
            }
            mask.push_back(hostedFieldPath(segments));
            // A path that is in the mask but has no value in the data is what the service reads as
            // a delete.
            if (sentinel == CloudFieldSentinel::Delete)
                continue;
            // Walks down from the root and lets the index operator create the maps on the way.
            // Updates of a.b to 1 and a.c to 2 thus share one map, {"a": {"b": 1, "c": 2}}, with
            // a.b and a.c in the mask.
            Json *slot = &data;
            for (const QString &segment : segments)
                slot = &(*slot)[toStd(segment)];
            // The walk starts with the full path of the field, so that a timestamp inside its
            // value is noted from the document's root: a.b set to {"at": server timestamp} gives
            // the transform a.b.at. A copy is used because the walk changes the list.
            QStringList nested = segments;
            *slot = stripHostedTransforms(field.value, nested, transforms);
        }
        Json write = Json::object();
        write["update"] = Json {{"name", toStd(nameOf(ref.path()))}, {"fields", hostedFieldsOf(data)}};
        write["updateMask"] = hostedMaskJson(mask);
        if (!transforms.isEmpty())
            write["updateTransforms"] = hostedTransformsJson(transforms);
        // Makes the commit fail when the document does not exist. Without it, the update would
        // create one.
        write["currentDocument"] = Json {{"exists", true}};
        return write;
    }

    // Sets no condition, so deleting a document that is not there succeeds as well.
    Json deleteWrite(const DocumentRef &ref) const { return Json {{"delete", toStd(nameOf(ref.path()))}}; }

    // Translates the query into the service's form. Only the collection's last segment goes in
    // here; the document above it is part of the URL that runQuery builds.
    Json structuredQuery(const CloudQuery &query) const
    {
        Json structured = Json::object();
        structured["from"] = Json::array({Json {{"collectionId", toStd(query.collection().id())}}});
        const auto fieldOf = [](const QString &dotted) { return Json {{"fieldPath", toStd(hostedFieldPath(dotted.split(u'.')))}}; };
        Json filters = Json::array();
        for (const CloudQueryFilter &filter : query.filters()) {
            // The service tests for null and NaN with unary filters that carry no value. Only
            // equality is turned this way; a null in another operator goes through the ordinary
            // filter.
            const bool isNullValue = filter.op == CloudFilterOp::Equal && filter.value.is_null();
            const bool isNaNValue = filter.op == CloudFilterOp::Equal && filter.value.is_number_float()
                && std::isnan(filter.value.get<double>());
            if (isNullValue || isNaNValue) {
                filters.push_back(Json {{"unaryFilter", {{"op", isNullValue ? "IS_NULL" : "IS_NAN"}, {"field", fieldOf(filter.fieldPath)}}}});
                continue;
            }
            const char *op = filter.op == CloudFilterOp::Equal ? "EQUAL" : filter.op == CloudFilterOp::ArrayContains ? "ARRAY_CONTAINS" : "IN";
            filters.push_back(Json {{"fieldFilter", {{"field", fieldOf(filter.fieldPath)}, {"op", op}, {"value", hostedValueOf(filter.value)}}}});
        }
        // A single filter stands alone, several are joined by AND, and with none the where key is
        // left out.
        if (filters.size() == 1)
            structured["where"] = filters.front();
        else if (!filters.empty())
            structured["where"] = Json {{"compositeFilter", {{"op", "AND"}, {"filters", std::move(filters)}}}};
        Json orders = Json::array();
        for (const CloudQueryOrder &order : query.orders())
            orders.push_back(Json {{"field", fieldOf(order.fieldPath)}, {"direction", order.descending ? "DESCENDING" : "ASCENDING"}});
        if (const auto &cursor = query.cursor()) {
            Json values = Json::array();
            for (const Json &value : cursor->values)
                values.push_back(hostedValueOf(value));
            if (cursor->documentPath) {
                // The document name breaks ties between equal order values and follows the
                // direction of the last order, or ascending when there is none. Ordering by age
                // descending with the cursor 30 and users/u7 gives the orders age and __name__,
                // both descending, and two cursor values. With the age alone, the remaining
                // documents of age 30 would be skipped.
                const bool descending = !query.orders().empty() && query.orders().back().descending;
                orders.push_back(Json {{"field", {{"fieldPath", "__name__"}}}, {"direction", descending ? "DESCENDING" : "ASCENDING"}});
                values.push_back(Json {{"referenceValue", toStd(nameOf(*cursor->documentPath))}});
            }
            // With before set to false the results begin after the cursor's position, so the last
            // document of one page is not repeated on the next. The values must stand in the same
            // sequence as the orders.
            structured["startAt"] = Json {{"values", std::move(values)}, {"before", false}};
        }
        // Must come after the cursor block, which may add the __name__ order.
        if (!orders.empty())
            structured["orderBy"] = std::move(orders);
        if (const auto &limit = query.limitCount())
            structured["limit"] = *limit;
        return structured;
    }

    QCoro::Task<CloudQuerySnapshot> runQuery(CloudQuery query)
    {
        checkCloudQuery(query);
        // The cursor's path goes into a resource name, so it is checked before the body is built.
        if (const auto &cursor = query.cursor(); cursor && cursor->documentPath) {
            if (auto problem = cloudPathProblem(*cursor->documentPath, CloudPathKind::Document))
                throw hostedDocsError(cloud_code::invalidArgument(), *problem);
        }
        // A top-level collection is queried under root, a nested one under its document:
        // users/u1/posts runs at the name of users/u1, with posts as the collection id.
        const auto parent = query.collection().parent();
        const QString parentName = parent ? nameOf(parent->path()) : root;
        Json body = Json::object();
        body["structuredQuery"] = structuredQuery(query);
        const Json answer = co_await sendJson(urlOf(parentName + QStringLiteral(":runQuery")), "POST", std::move(body));
        if (!answer.is_array())
            throw hostedDocsError(QStringLiteral("data-loss"), QStringLiteral("The document service's query answer is not a list."));
        CloudQuerySnapshot snapshot;
        for (const Json &part : answer) {
            const Json *document = part.is_object() ? jsonField(part, "document") : nullptr;
            // Parts without a document carry only progress details, so an empty result can still
            // be a list with entries in it.
            if (!document)
                continue;
            CloudDocumentSnapshot found = snapshotOf(*document);
            if (!(found.ref.parent() == query.collection()))
                throw hostedDocsError(QStringLiteral("data-loss"), QStringLiteral("The document service answered with a document outside the collection."));
            snapshot.documents.push_back(std::move(found));
        }
        co_return snapshot;
    }
};

namespace {

using HostedDocsCore = HostedCloudDocuments::Core;

// Encodes each write at the moment it is added, so later changes to the caller's data have no
// effect on it. The write calls do not throw a backend refusal; it surfaces at commit.
class HostedWriteBatch final : public CloudWriteBatch {
public:
    explicit HostedWriteBatch(std::shared_ptr<HostedDocsCore> core) : m_core(std::move(core)) {}

    void set(const DocumentRef &ref, Json data, CloudSetMode mode) override { add([=, this] { return m_core->setWrite(ref, data, mode); }); }
    void update(const DocumentRef &ref, std::vector<CloudFieldUpdate> fields) override
    {
        add([=, this] { return m_core->updateWrite(ref, fields); });
    }
    void remove(const DocumentRef &ref) override { add([=, this] { return m_core->deleteWrite(ref); }); }

    QCoro::Task<void> commit() override
    {
        if (m_committed)
            throw hostedDocsError(cloud_code::failedPrecondition(), QStringLiteral("The batch was committed already."));
        // Set before anything can fail, so a batch whose commit was refused or lost cannot be
        // committed a second time.
        m_committed = true;
        if (m_refusal)
            throw *m_refusal;
        // The shared pointer and the writes move into the coroutine's own frame, so the request
        // does not depend on the batch once it is suspended.
        auto core = m_core;
        Json writes = std::move(m_writes);
        co_await core->commit(std::move(writes), std::nullopt);
    }

private:
    // A refused write fails the commit, as with every store; the batch writes nothing then.
    void add(const std::function<Json()> &build)
    {
        try {
            m_writes.push_back(build());
        } catch (const CloudBackendException &e) {
            // Only the first refusal is kept, as it is the one nearest to the caller's mistake;
            // later ones do not replace it.
            if (!m_refusal)
                m_refusal = e;
        }
    }

    std::shared_ptr<HostedDocsCore> m_core;
    Json m_writes = Json::array();
    std::optional<CloudBackendException> m_refusal;
    bool m_committed = false;
};

// One attempt of a transaction. Reads go to the service at once under the attempt's id, while
// writes are only gathered for runTransaction to commit. A retry gets a fresh object, so no writes
// carry over.
class HostedTransaction final : public CloudTransaction {
public:
    HostedTransaction(std::shared_ptr<HostedDocsCore> core, QString id) : m_core(std::move(core)), m_id(std::move(id)) {}

    QCoro::Task<CloudDocumentSnapshot> get(const DocumentRef &ref) override
    {
        if (!m_writes.empty())
            throw hostedDocsError(cloud_code::invalidArgument(), QStringLiteral("Every read of a transaction must come before its writes."));
        auto core = m_core;
        const QString id = m_id;
        const DocumentRef target = ref;
        std::optional<CloudBackendException> failure;
        CloudDocumentSnapshot snapshot {target, std::nullopt};
        try {
            snapshot = co_await core->get(target, id);
        } catch (const CloudBackendException &e) {
            failure = e;
        }
        if (failure) {
            // Remembered separately from the exception, because the body may catch this error and
            // throw one of its own. runTransaction then still sees that the attempt was lost to
            // another writer and tries again.
            if (failure->code() == cloud_code::aborted())
                m_contended = true;
            throw *failure;
        }
        co_return snapshot;
    }
    void set(const DocumentRef &ref, Json data, CloudSetMode mode) override { add([&] { return m_core->setWrite(ref, data, mode); }); }
    void update(const DocumentRef &ref, std::vector<CloudFieldUpdate> fields) override
    {
        add([&] { return m_core->updateWrite(ref, fields); });
    }
    void remove(const DocumentRef &ref) override { add([&] { return m_core->deleteWrite(ref); }); }

    bool contended() const { return m_contended; }
    // The write calls do not throw their refusals into the body, so runTransaction has to ask for
    // them before it commits.
    const std::optional<CloudBackendException> &refusal() const { return m_refusal; }
    Json takeWrites() { return std::exchange(m_writes, Json::array()); }

private:
    void add(const std::function<Json()> &build)
    {
        try {
            m_writes.push_back(build());
        } catch (const CloudBackendException &e) {
            if (!m_refusal)
                m_refusal = e;
        }
    }

    std::shared_ptr<HostedDocsCore> m_core;
    QString m_id;
    Json m_writes = Json::array();
    std::optional<CloudBackendException> m_refusal;
    bool m_contended = false;
};

// A document's or a query's answer, as a value a poll can compare.
Json hostedDocumentAnswer(const CloudDocumentSnapshot &snapshot)
{
    // The exists flag keeps a missing document distinct from one whose data is empty, so a change
    // between the two counts as news.
    return snapshot.data ? Json {{"exists", true}, {"data", *snapshot.data}} : Json {{"exists", false}};
}

Json hostedQueryAnswer(const CloudQuerySnapshot &snapshot)
{
    // Paths and positions are part of the value. A document that moves in the order, or gives way
    // to another with equal data, therefore counts as a change.
    Json answer = Json::array();
    for (const auto &document : snapshot.documents)
        answer.push_back(Json {{"path", toStd(document.ref.path())}, {"data", document.data.value_or(Json())}});
    return answer;
}

// One listener's polls, until its subscription ends or a poll fails. The answer last
// delivered decides whether a poll has news.
template <typename Snapshot>
class HostedPoller final : public HostedDocumentsListenerPoll, public std::enable_shared_from_this<HostedPoller<Snapshot>> {
public:
    using Fetch = std::function<QCoro::Task<Snapshot>(HostedDocsCore &)>;

    HostedPoller(std::weak_ptr<HostedDocsCore> core, qint64 intervalMs, Fetch fetch, Json (*answerOf)(const Snapshot &),
        std::function<void(const Snapshot &)> deliver, CloudDocuments::ErrorListener onError)
        : m_core(std::move(core))
        , m_intervalMs(intervalMs)
        , m_fetch(std::move(fetch))
        , m_answerOf(answerOf)
        , m_deliver(std::move(deliver))
        , m_onError(std::move(onError))
    {
    }

    void schedule(qint64 delayMs)
    {
        // Does nothing once the poller has stopped or Core is gone, so callers need not check
        // first.
        auto core = m_core.lock();
        if (!core || !m_active)
            return;
        // The timer callback holds the poller weakly. A strong pointer would form a cycle, since
        // the poller owns the timer's handle.
        std::weak_ptr<HostedPoller> self = this->weak_from_this();
        m_timer = core->timers.singleShot(delayMs, [self] {
            auto poller = self.lock();
            if (!poller)
                return;
            auto now = poller->m_core.lock();
            if (now && now->offline)
                return; // held until the network is back; wake() polls then
            SharedFuture<void>::fromTask(pollOnce(poller));
        });
    }

    void wake() override
    {
        if (!m_active)
            return;
        // A fetch under way may have started before the network came back, so its answer is not
        // enough. The request is noted, and pollOnce runs the next poll with no delay instead of
        // starting a second fetch beside it.
        if (m_polling) {
            m_wakeAfterPoll = true;
            return;
        }
        // The pending timer is dropped first; otherwise its poll would come in addition to the one
        // scheduled here.
        m_timer.cancel();
        schedule(0);
    }

    void stop()
    {
        m_active = false;
        m_timer.cancel();
    }

private:
    // Takes the shared pointer by value, so the poller lives until the coroutine ends even if the
    // subscription is dropped meanwhile. The local core does the same for the object that the
    // fetch runs on.
    static QCoro::Task<void> pollOnce(std::shared_ptr<HostedPoller> self)
    {
        auto core = self->m_core.lock();
        if (!core || !self->m_active)
            co_return;
        std::optional<Snapshot> snapshot;
        std::optional<CloudBackendException> failure;
        self->m_polling = true;
        try {
            snapshot = co_await self->m_fetch(*core);
        } catch (const CloudBackendException &e) {
            failure = e;
        } catch (const std::exception &e) {
            failure = hostedDocsError(cloud_code::unknown(), QString::fromUtf8(e.what()));
        }
        self->m_polling = false;
        // The subscription may have ended during the fetch. Its answer or failure is then
        // discarded, so the listener is not called after stop().
        if (!self->m_active)
            co_return;
        if (failure) {
            // A failure of any kind ends the listener: it is marked inactive, told once and not
            // scheduled again. Listening on takes a new subscription.
            self->m_active = false;
            self->m_onError(*failure);
            co_return;
        }
        Json answer = self->m_answerOf(*snapshot);
        // Before the first answer m_last is empty and differs from every value, so the first
        // snapshot is delivered even when the document is missing or the query finds nothing.
        if (self->m_last != answer) {
            self->m_last = std::move(answer);
            self->m_deliver(*snapshot);
        }
        const bool again = std::exchange(self->m_wakeAfterPoll, false);
        // If the listener ended its subscription inside the delivery, schedule() sees the inactive
        // poller and sets no timer.
        self->schedule(again ? 0 : self->m_intervalMs);
    }

    // Weak, so an open subscription does not keep Core alive; polling ends by itself when the last
    // owner lets go.
    std::weak_ptr<HostedDocsCore> m_core;
    qint64 m_intervalMs;
    Fetch m_fetch;
    Json (*m_answerOf)(const Snapshot &);
    std::function<void(const Snapshot &)> m_deliver;
    CloudDocuments::ErrorListener m_onError;
    bool m_active = true;
    bool m_polling = false;
    bool m_wakeAfterPoll = false;
    TimerHandle m_timer;
    std::optional<Json> m_last;
};

template <typename Snapshot>
Subscription startHostedPolling(const std::shared_ptr<HostedDocsCore> &core, typename HostedPoller<Snapshot>::Fetch fetch,
    Json (*answerOf)(const Snapshot &), std::function<void(const Snapshot &)> deliver, CloudDocuments::ErrorListener onError)
{
    auto poller = std::make_shared<HostedPoller<Snapshot>>(
        core, core->options.pollIntervalMs, std::move(fetch), answerOf, std::move(deliver), std::move(onError));
    std::erase_if(core->listeners, [](const auto &listener) { return listener.expired(); });
    core->listeners.push_back(poller);
    // The first answer comes from the loop, never inside the listen call.
    poller->schedule(0);
    // The subscription owns the poller between polls, as the list and the timer refer to it only
    // weakly.
    return Subscription([poller] { poller->stop(); });
}

} // namespace

HostedCloudDocuments::HostedCloudDocuments(Options options, QNetworkAccessManager &http, TimerService &timers)
{
    // Raises a shorter interval to the minimum, so that no setting can make the listeners flood
    // the service.
    options.pollIntervalMs = std::max(options.pollIntervalMs, kMinPollIntervalMs);
    // Has to be built before options is moved into Core on the next line.
    const QString root = QStringLiteral("projects/%1/databases/%2/documents").arg(options.projectId, options.databaseId);
    m_core = std::make_shared<Core>(Core {std::move(options), http, timers, root});
}

HostedCloudDocuments::~HostedCloudDocuments() = default;

QCoro::Task<void> HostedCloudDocuments::disableNetwork()
{
    // Fetches already under way run to their end and may still deliver; the next timer to fire
    // finds the flag and stops there.
    m_core->offline = true;
    co_return;
}

QCoro::Task<void> HostedCloudDocuments::enableNetwork()
{
    auto core = m_core;
    core->offline = false;
    // The loop walks a copy, so a listener added or removed meanwhile cannot invalidate the
    // iteration. The flag is cleared before the wake-ups, or their timers would find the network
    // still off.
    const auto listeners = core->listeners;
    for (const auto &listener : listeners) {
        if (auto poll = listener.lock())
            poll->wake();
    }
    co_return;
}

// The source argument is unused: each read goes to the service.
QCoro::Task<CloudDocumentSnapshot> HostedCloudDocuments::get(DocumentRef ref, CloudSource)
{
    auto core = m_core;
    co_return co_await core->get(std::move(ref), std::nullopt);
}

QCoro::Task<void> HostedCloudDocuments::set(DocumentRef ref, Json data, CloudSetMode mode)
{
    auto core = m_core;
    // Encoding comes first, so invalid data is refused before a request is made.
    Json write = core->setWrite(ref, data, mode);
    Json writes = Json::array();
    writes.push_back(std::move(write));
    co_await core->commit(std::move(writes), std::nullopt);
}

QCoro::Task<void> HostedCloudDocuments::update(DocumentRef ref, std::vector<CloudFieldUpdate> fields)
{
    auto core = m_core;
    Json write = core->updateWrite(ref, fields);
    Json writes = Json::array();
    writes.push_back(std::move(write));
    co_await core->commit(std::move(writes), std::nullopt);
}

QCoro::Task<void> HostedCloudDocuments::remove(DocumentRef ref)
{
    auto core = m_core;
    Json write = core->deleteWrite(ref);
    Json writes = Json::array();
    writes.push_back(std::move(write));
    co_await core->commit(std::move(writes), std::nullopt);
}

std::unique_ptr<CloudWriteBatch> HostedCloudDocuments::batch() { return std::make_unique<HostedWriteBatch>(m_core); }

// Runs the body against a new transaction until a commit succeeds, so the body may run several
// times and its effects outside the transaction must bear repeating. Only contention leads to
// another attempt, seen as an aborted read or an aborted commit; other errors end the run at once.
QCoro::Task<void> HostedCloudDocuments::runTransaction(TransactionBody body)
{
    auto core = m_core;
    std::optional<QString> previous;
    for (int attempt = 1; attempt <= kCloudTransactionMaxAttempts; ++attempt) {
        if (attempt > 1) {
            // Writers that lost together and start again at once meet again: each waits a
            // growing, random while first, so that one of them gets through.
            const qint64 ceilingMs = std::min<qint64>(kTransactionBackoffMaxMs, kTransactionBackoffMs << (attempt - 2));
            // Waits between half the ceiling and the full ceiling. Before attempt 2 the ceiling is
            // 100 ms and the wait 50 to 100 ms, before attempt 3 it is 200 ms and 100 to 200 ms; a
            // shift that gives 1600 is cut to 1000.
            co_await core->timers.delay(ceilingMs / 2 + QRandomGenerator::global()->bounded(ceilingMs / 2 + 1));
        }
        const QString id = co_await core->beginTransaction(previous);
        previous = id;
        HostedTransaction transaction(core, id);
        std::exception_ptr failure;
        try {
            co_await body(transaction);
        } catch (...) {
            // C++ does not allow co_await inside a catch handler, so the exception is kept here
            // and the rollback awaited after the block.
            failure = std::current_exception();
        }
        if (failure) {
            co_await core->rollback(id);
            if (transaction.contended())
                continue;
            std::rethrow_exception(failure);
        }
        // The body finished, but one of its writes was refused. Nothing is committed then, and
        // trying again is left to the caller.
        if (transaction.refusal()) {
            co_await core->rollback(id);
            throw *transaction.refusal();
        }
        bool aborted = false;
        try {
            co_await core->commit(transaction.takeWrites(), id);
        } catch (const CloudBackendException &e) {
            // An aborted commit leads to the next attempt, which passes this id on as the one to
            // retry. Other codes go straight to the caller.
            if (e.code() != cloud_code::aborted())
                throw;
            aborted = true;
        }
        if (!aborted)
            co_return;
    }
    throw hostedDocsError(cloud_code::aborted(),
        QStringLiteral("The transaction lost to other writers %1 times.").arg(kCloudTransactionMaxAttempts));
}

QCoro::Task<CloudQuerySnapshot> HostedCloudDocuments::query(CloudQuery query, CloudSource)
{
    auto core = m_core;
    co_return co_await core->runQuery(std::move(query));
}

Subscription HostedCloudDocuments::listenDocument(DocumentRef ref, DocumentListener onSnapshot, ErrorListener onError)
{
    // The lambda owns a copy of the ref because it runs again for each poll. It is not a coroutine
    // itself: it passes its copy by value to get() and returns that task, so its captures need not
    // outlive the call.
    return startHostedPolling<CloudDocumentSnapshot>(m_core,
        [ref](HostedDocsCore &core) { return core.get(ref, std::nullopt); }, hostedDocumentAnswer, std::move(onSnapshot),
        std::move(onError));
}

Subscription HostedCloudDocuments::listenQuery(CloudQuery query, QueryListener onSnapshot, ErrorListener onError)
{
    // Each poll runs the whole query again and compares the full result, so the listener gets
    // complete snapshots and not single changes. An invalid query is reported through the error
    // listener at the first poll, not thrown from this call.
    return startHostedPolling<CloudQuerySnapshot>(m_core,
        [query](HostedDocsCore &core) { return core.runQuery(query); }, hostedQueryAnswer, std::move(onSnapshot),
        std::move(onError));
}

} // namespace quintrel
