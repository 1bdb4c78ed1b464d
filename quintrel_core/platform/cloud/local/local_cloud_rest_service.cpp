/*
 * Answers HTTP requests under /v1/ in two families: document calls, which are put to the local
 * document store, and identity calls, which trade a custom or refresh token for freshly signed
 * tokens or look up a user. handle() first runs checkHead() on method, path and bearer token, then
 * routes by path. The parsing helpers turn JSON into RestWrite and CloudQuery values and throw
 * CloudBackendException on bad input, which handleDocuments() turns into a JSON error with an HTTP
 * status. Requests share the table of open transactions: beginTransaction adds an entry, batchGet
 * records what was read, and commit takes the entry out and compares those reads before it writes.
 */
#include "quintrel_core/platform/cloud/local/local_cloud_rest_service.h"

#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_field_sentinel.h"
#include "quintrel_core/platform/cloud/cloud_query.h"
#include "quintrel_core/platform/cloud/hosted/hosted_document_values.h"
#include "quintrel_core/platform/cloud/local/local_cloud_document_store.h"
#include "quintrel_core/platform/cloud/local/local_cloud_identity.h"
#include "quintrel_core/platform/cloud/local/local_cloud_tokens.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QRandomGenerator>
#include <QtCore/QUrlQuery>

#include <algorithm>
#include <limits>
#include <typeinfo>

namespace quintrel {

namespace {

const QString kRestV1 = QStringLiteral("/v1/");
const QString kRestAccountsPrefix = QStringLiteral("/v1/accounts:");
const QString kRestTokenPath = QStringLiteral("/v1/token");

// The root has no leading slash. The same text is matched against request paths and document names
// and is put before paths in answers, so a change here moves all of them together.
QString restDocumentsRoot()
{
    return QStringLiteral("projects/%1/databases/(default)/documents").arg(QLatin1String(LocalCloudRestService::kProjectId));
}

// Meant to be thrown inside the try block of handleDocuments(), whose catch turns the code into
// the HTTP answer.
CloudBackendException restRefusal(const QString &code, const QString &message)
{
    return CloudBackendException(cloud_plugin::documents(), code, message);
}

// Several codes share a status, so the number alone does not tell them apart: aborted and
// alreadyExists both give 409. The status text that restDocumentsFailure() adds keeps them
// distinct.
int restHttpStatusOf(const QString &code)
{
    if (code == cloud_code::invalidArgument() || code == cloud_code::failedPrecondition())
        return 400;
    if (code == cloud_code::unauthenticated())
        return 401;
    if (code == cloud_code::permissionDenied())
        return 403;
    if (code == cloud_code::notFound())
        return 404;
    if (code == cloud_code::aborted() || code == cloud_code::alreadyExists())
        return 409;
    if (code == cloud_code::resourceExhausted())
        return 429;
    if (code == cloud_code::unavailable())
        return 503;
    if (code == cloud_code::deadlineExceeded())
        return 504;
    // Codes without a line of their own, internal among them, end here.
    return 500;
}

HttpServerResponse restDocumentsFailure(const QString &code, const QString &message)
{
    // The wire form of a code is upper case with underscores, so "not-found" becomes "NOT_FOUND".
    // It is derived from the code, so a new code needs an entry only in restHttpStatusOf().
    QString status = code.toUpper();
    status.replace(u'-', u'_');
    const int http = restHttpStatusOf(code);
    return HttpServerResponse::json(http, Json {{"error", {{"code", http}, {"message", toStd(message)}, {"status", toStd(status)}}}});
}

// The identity services name their failures by a text such as "INVALID_CUSTOM_TOKEN".
HttpServerResponse restIdentityFailure(const char *reason)
{
    return HttpServerResponse::json(400, Json {{"error", {{"code", 400}, {"message", reason}}}});
}

// The scheme is matched with its exact case and one space. A header of another scheme, or no such
// header, gives none; "Bearer " with nothing after it gives an empty token, which is left to the
// verification.
std::optional<QString> restBearerToken(const HttpServerRequest &request)
{
    const QByteArray authorization = request.header("authorization");
    if (!authorization.startsWith("Bearer "))
        return std::nullopt;
    // 7 is the length of "Bearer " with its space.
    return QString::fromLatin1(authorization.mid(7).trimmed());
}

// A field path of the protocol ("a.`b c`.d") as its segments; none when it is ill-formed.
std::optional<QStringList> restFieldPathSegments(const QString &text)
{
    // For the path a.`b c`.d the loop yields "a", "b c" and "d". Inside backticks a dot is plain
    // text; outside them it ends the segment.
    QStringList segments;
    QString current;
    bool quoted = false;
    // Remembers that the current segment was closed by a backtick, after which only a dot or the
    // end may follow. It is cleared at each dot.
    bool wasQuoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // A backslash inside backticks takes the next character as it is, so a segment can
            // hold a backtick or a backslash.
            if (c == u'\\' && i + 1 < text.size()) {
                current += text[++i];
            } else if (c == u'`') {
                quoted = false;
                wasQuoted = true;
            } else {
                current += c;
            }
            continue;
        }
        // A backtick opens a quoted segment only at the segment's start. In the middle of an
        // unquoted one it is kept as an ordinary character.
        if (c == u'`' && current.isEmpty() && !wasQuoted) {
            quoted = true;
        } else if (c == u'.') {
            // Refuses empty segments, as in ".a" or "a..b"; the check after the loop does the same
            // for "a." and for the empty text.
            if (current.isEmpty())
                return std::nullopt;
            segments.push_back(std::exchange(current, QString()));
            wasQuoted = false;
        } else if (wasQuoted) {
            return std::nullopt;
        } else {
            current += c;
        }
    }
    // An unclosed backtick is ill-formed, and so is an empty last segment, even when it was
    // written as a pair of backticks.
    if (quoted || current.isEmpty())
        return std::nullopt;
    segments.push_back(current);
    return segments;
}

// Turns both a value that is no string and an ill-formed path into one invalid-argument refusal,
// so callers can use the result unchecked. The list is never empty, because the parser refuses the
// empty text.
QStringList restFieldPath(const Json &value)
{
    const auto text = jsonString(value);
    auto segments = text ? restFieldPathSegments(*text) : std::nullopt;
    if (!segments)
        throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("A field path is not usable."));
    return *segments;
}

// Gives null both when a step is missing and when the way leads through something that is not a
// map. The pointer leads into data and is valid only as long as data lives unchanged.
const Json *restValueAt(const Json &data, const QStringList &segments)
{
    const Json *at = &data;
    for (const QString &segment : segments) {
        if (!at->is_object())
            return nullptr;
        at = jsonField(*at, toStd(segment));
        if (!at)
            return nullptr;
    }
    return at;
}

// Builds the maps on the way as needed. A value on the way that is not a map is replaced by one,
// and whatever stood at the end is overwritten, so the order of calls decides who wins on the same
// path.
void restPutAt(Json &data, const QStringList &segments, Json value)
{
    Json *slot = &data;
    for (const QString &segment : segments) {
        if (!slot->is_object())
            *slot = Json::object();
        slot = &(*slot)[toStd(segment)];
    }
    *slot = std::move(value);
}

struct RestWrite {
    enum class Kind { Set, Merge, Update, Delete } kind = Kind::Set;
    // A placeholder that gives the field a valid reference at construction. parseWriteRest()
    // replaces it on every path that returns.
    DocumentRef ref = DocumentRef::at(QStringLiteral("a/b"));
    Json data;
    // Filled only for Kind::Update, with dotted paths; Set and Merge carry their content in data,
    // and Delete needs neither.
    std::vector<CloudFieldUpdate> fields;
};

// Strips the database root and keeps the path below it, so root + "/users/u1" becomes "users/u1".
// The path is checked before DocumentRef::at() is reached, and a name of another project or
// database is refused.
DocumentRef restRefOfName(const QString &name)
{
    const QString prefix = restDocumentsRoot() + u'/';
    if (!name.startsWith(prefix) || cloudPathProblem(name.mid(prefix.size()), CloudPathKind::Document))
        throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("The document name is not in this database."));
    return DocumentRef::at(name.mid(prefix.size()));
}

Json restDecodedFields(const Json *fields)
{
    // Whatever code the decoder throws with, the client sent the unreadable value, so it is told
    // invalid-argument; the decoder's own message is kept when it has one.
    try {
        return dataOfHostedFields(fields ? *fields : Json::object());
    } catch (const CloudBackendException &e) {
        throw restRefusal(cloud_code::invalidArgument(), e.message().value_or(QStringLiteral("A value is not readable.")));
    }
}

// Chooses the kind from what the write carries: "delete" gives Delete, a currentDocument
// precondition gives Update, otherwise a mask gives Merge and no mask gives Set. Nothing is
// applied here, so a refusal leaves the store untouched.
RestWrite parseWriteRest(const Json &write)
{
    if (!write.is_object())
        throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("A write is not a map."));
    RestWrite parsed;
    if (const auto removed = jsonString(write, "delete")) {
        parsed.kind = RestWrite::Kind::Delete;
        parsed.ref = restRefOfName(*removed);
        return parsed;
    }
    const Json *update = jsonField(write, "update");
    if (!update || !update->is_object())
        throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("A write names no document."));
    parsed.ref = restRefOfName(jsonString(*update, "name").value_or(QString()));
    // Decoded once as a nested map; the mask below then picks single values out of it by path.
    const Json data = restDecodedFields(jsonField(*update, "fields"));

    std::vector<QStringList> transforms;
    if (const Json *list = jsonField(write, "updateTransforms"); list && list->is_array()) {
        for (const Json &transform : *list) {
            if (!transform.is_object() || jsonString(transform, "setToServerValue") != QStringLiteral("REQUEST_TIME"))
                throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("Only the request time is served as a transform."));
            transforms.push_back(restFieldPath(transform.value("fieldPath", Json())));
        }
    }
    // No mask and an empty mask mean different things: without one the document is overwritten,
    // with an empty one only the transforms are merged in. That is why this is an optional list
    // and not just a list.
    std::optional<std::vector<QStringList>> mask;
    if (const Json *masked = jsonField(write, "updateMask"); masked && masked->is_object()) {
        // Set before the paths are looked at, so an updateMask without fieldPaths still counts as
        // a mask and cannot turn the write into an overwrite.
        mask.emplace();
        if (const Json *paths = jsonField(*masked, "fieldPaths"); paths && paths->is_array()) {
            for (const Json &path : *paths)
                mask->push_back(restFieldPath(path));
        }
    }
    bool mustExist = false;
    if (const Json *current = jsonField(write, "currentDocument"); current && current->is_object()) {
        // The precondition must be exactly {"exists": true}. Any further key is refused rather
        // than silently dropped, since the client would otherwise believe that it had been
        // checked.
        if (jsonBool(*current, "exists") != true || current->size() != 1)
            throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("Only an existing document is served as a precondition."));
        mustExist = true;
    }

    if (mustExist) {
        parsed.kind = RestWrite::Kind::Update;
        // The store's update paths are dotted, so a segment may not hold a dot itself there.
        std::vector<QStringList> named = mask.value_or(std::vector<QStringList>());
        named.insert(named.end(), transforms.begin(), transforms.end());
        // Joining without a separator leaves only the dots that stand inside segments: "a", "b"
        // gives "ab" and passes, while "a", "b.c" gives "ab.c" and is refused. Joined with dots,
        // the latter could not be told from the path a, b, c.
        const auto dotted = [](const QStringList &path) { return path.join(QString()).contains(u'.'); };
        if (std::any_of(named.begin(), named.end(), dotted))
            throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("An updated field's name holds a dot."));
        for (const QStringList &path : mask.value_or(std::vector<QStringList>())) {
            const Json *value = restValueAt(data, path);
            // A path that the mask names but the fields lack means removal. With fields {"a":
            // {"b": 1}} and the mask a.b, c, this adds "a.b" with 1 and "c" with the delete
            // sentinel.
            parsed.fields.push_back({path.join(u'.'), value ? *value : cloudDeleteField()});
        }
        for (const QStringList &path : transforms)
            parsed.fields.push_back({path.join(u'.'), cloudServerTimestamp()});
        return parsed;
    }
    if (!mask) {
        parsed.kind = RestWrite::Kind::Set;
        parsed.data = data;
    } else {
        parsed.kind = RestWrite::Kind::Merge;
        // Only masked paths are carried over, so fields sent outside the mask have no effect.
        // Fields {"a": {"b": 1}, "x": 2} with the mask a.b, c give {"a": {"b": 1}, "c": delete
        // sentinel}.
        parsed.data = Json::object();
        for (const QStringList &path : *mask) {
            const Json *value = restValueAt(data, path);
            restPutAt(parsed.data, path, value ? *value : cloudDeleteField());
        }
    }
    // Runs after the data is filled, so the request time replaces a plain value sent for the same
    // path.
    for (const QStringList &path : transforms)
        restPutAt(parsed.data, path, cloudServerTimestamp());
    return parsed;
}

// A template because commit applies the same writes to two kinds of target, a batch and a
// CloudTransaction, which both offer set, update and remove.
template <typename Target> void applyRestWrite(Target &target, const RestWrite &write)
{
    switch (write.kind) {
    case RestWrite::Kind::Set:
        target.set(write.ref, write.data, CloudSetMode::Overwrite);
        break;
    case RestWrite::Kind::Merge:
        target.set(write.ref, write.data, CloudSetMode::Merge);
        break;
    case RestWrite::Kind::Update:
        target.update(write.ref, write.fields);
        break;
    case RestWrite::Kind::Delete:
        target.remove(write.ref);
        break;
    }
}

// Parses the whole list before the caller applies anything, so one bad write refuses the commit as
// a whole. A body without a "writes" array gives an empty list and is not an error. The order of
// the list is kept.
std::vector<RestWrite> parseWritesRest(const Json &body)
{
    std::vector<RestWrite> writes;
    if (const Json *list = jsonField(body, "writes"); list && list->is_array()) {
        for (const Json &write : *list)
            writes.push_back(parseWriteRest(write));
    }
    return writes;
}

// Needs a snapshot that holds data, as it dereferences it unchecked; callers test for a missing
// document first.
Json restDocumentJson(const CloudDocumentSnapshot &snapshot)
{
    return Json {{"name", toStd(restDocumentsRoot() + u'/' + snapshot.ref.path())}, {"fields", hostedFieldsOf(*snapshot.data)}};
}

// Gives the dotted form in which CloudQuery takes its fields. "__name__" stands for the document's
// name, and parseRestQuery() compares against it to treat that ordering apart.
QString restQueryField(const Json &field)
{
    const Json *path = field.is_object() ? jsonField(field, "fieldPath") : nullptr;
    if (!path)
        throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("A query field names no path."));
    if (jsonString(*path) == QStringLiteral("__name__"))
        return QStringLiteral("__name__");
    return restFieldPath(*path).join(u'.');
}

Json restQueryValue(const Json &value)
{
    try {
        return dataOfHostedValue(value);
    } catch (const CloudBackendException &e) {
        throw restRefusal(cloud_code::invalidArgument(), e.message().value_or(QStringLiteral("A value is not readable.")));
    }
}

// Takes the query by value and hands back the extended one, so the parts of a conjunction are
// chained one after another. A filter of an unknown shape or operator is refused, because skipping
// it would answer with more documents than were asked for.
CloudQuery addRestFilter(CloudQuery query, const Json &filter)
{
    if (const Json *field = jsonField(filter, "fieldFilter"); field && field->is_object()) {
        const QString path = restQueryField(field->value("field", Json()));
        const auto op = jsonString(*field, "op");
        const Json value = restQueryValue(field->value("value", Json()));
        if (op == QStringLiteral("EQUAL"))
            return query.whereEqualTo(path, value);
        if (op == QStringLiteral("ARRAY_CONTAINS"))
            return query.whereArrayContains(path, value);
        // IN needs a list of candidates; with any other value it falls through to the refusal
        // below.
        if (op == QStringLiteral("IN") && value.is_array())
            return query.whereIn(path, std::vector<Json>(value.begin(), value.end()));
        throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("The query's filter is not served."));
    }
    if (const Json *unary = jsonField(filter, "unaryFilter"); unary && unary->is_object()) {
        const QString path = restQueryField(unary->value("field", Json()));
        const auto op = jsonString(*unary, "op");
        if (op == QStringLiteral("IS_NULL"))
            return query.whereEqualTo(path, nullptr);
        if (op == QStringLiteral("IS_NAN"))
            return query.whereEqualTo(path, std::numeric_limits<double>::quiet_NaN());
        throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("The query's filter is not served."));
    }
    if (const Json *composite = jsonField(filter, "compositeFilter"); composite && composite->is_object()) {
        const Json *filters = jsonField(*composite, "filters");
        if (jsonString(*composite, "op") != QStringLiteral("AND") || !filters || !filters->is_array())
            throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("The query's filter is not served."));
        for (const Json &part : *filters) {
            // A composite inside a composite is refused, so the recursion goes one level deep at
            // most, whatever the client sends. An AND over an empty list leaves the query as it
            // was.
            if (jsonField(part, "compositeFilter"))
                throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("The query's filter is not served."));
            query = addRestFilter(std::move(query), part);
        }
        return query;
    }
    throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("The query's filter is not served."));
}

CloudQuery parseRestQuery(const QString &parentPath, const Json &body)
{
    const Json *structured = jsonField(body, "structuredQuery");
    const Json *from = structured && structured->is_object() ? jsonField(*structured, "from") : nullptr;
    // Exactly one collection is served, and a query over all descendants is refused.
    if (!from || !from->is_array() || from->size() != 1 || jsonBool(from->front(), "allDescendants") == true)
        throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("A query reads one collection."));
    const QString id = jsonString(from->front(), "collectionId").value_or(QString());
    // The parent "users/u1" with the id "notes" gives "users/u1/notes"; an empty parent means a
    // collection at the root.
    const QString collectionPath = parentPath.isEmpty() ? id : parentPath + u'/' + id;
    // The id is a single segment. A slash in it would let the query reach a collection deeper than
    // the parent it names, even if the joined path were well formed.
    if (id.isEmpty() || id.contains(u'/') || cloudPathProblem(collectionPath, CloudPathKind::Collection))
        throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("The query's collection is not usable."));
    CloudQuery query(CollectionRef::at(collectionPath));
    if (const Json *where = jsonField(*structured, "where"); where && where->is_object())
        query = addRestFilter(std::move(query), *where);
    // Ordering by name is not passed on to the query. It is only noted here, and decides below how
    // the cursor's last value is read.
    bool byName = false;
    if (const Json *orders = jsonField(*structured, "orderBy"); orders && orders->is_array()) {
        for (const Json &order : *orders) {
            const QString path = restQueryField(order.is_object() ? order.value("field", Json()) : Json());
            if (path == QStringLiteral("__name__")) {
                byName = true;
                continue;
            }
            if (byName)
                throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("The document name orders last."));
            query = query.orderBy(path, jsonString(order, "direction") == QStringLiteral("DESCENDING"));
        }
    }
    if (const Json *start = jsonField(*structured, "startAt"); start && start->is_object()) {
        CloudQueryCursor cursor;
        if (const Json *values = jsonField(*start, "values"); values && values->is_array()) {
            for (const Json &value : *values)
                cursor.values.push_back(restQueryValue(value));
        }
        // With an ordering by name, the last cursor value belongs to the name and not to a field.
        // Ordered by "score" and the name, values 7 and a path p leave 7 in cursor.values and put
        // p into documentPath.
        if (byName) {
            if (cursor.values.empty() || !cursor.values.back().is_string())
                throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("The cursor names no document."));
            cursor.documentPath = fromStd(cursor.values.back().get<std::string>());
            cursor.values.pop_back();
        }
        // The protocol's cursor starts at the values; the store's starts after them.
        if (jsonBool(*start, "before") != false)
            throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("Only a cursor after its values is served."));
        query = query.startAfter(std::move(cursor));
    } else if (byName) {
        throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("Ordering by the document name alone is not served."));
    }
    if (const Json *limit = jsonField(*structured, "limit"); limit && !limit->is_null()) {
        // The limit comes either as a bare number or wrapped, as in {"value": 10}.
        const auto count = jsonInt(limit->is_object() ? limit->value("value", Json()) : *limit);
        // The range is checked on the wide number, before the cast to int, so an oversized limit
        // is refused instead of wrapping round. 0 passes.
        if (!count || *count < 0 || *count > std::numeric_limits<int>::max())
            throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("The query's limit is not usable."));
        query = query.limit(static_cast<int>(*count));
    }
    // Runs last, when filters, orders, cursor and limit are all in place. Its result is not used,
    // so a refusal can come from it only as an exception.
    checkCloudQuery(query);
    return query;
}

QString newRestTransactionId()
{
    QByteArray bytes(18, Qt::Uninitialized);
    // Fills four 32-bit numbers, 16 bytes, and only those are encoded below: the buffer's last two
    // bytes stay uninitialized and must not reach the id. Without padding the 16 bytes give 22
    // characters that need no escaping in a URL.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 4);
    return QString::fromLatin1(bytes.left(16).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

Json restRefreshClaims(const QString &uid, qint64 nowMs)
{
    // Token times are whole seconds: 1999 ms gives 1.
    const qint64 issuedAt = nowMs / 1000;
    // The "typ" claim sets these apart from the other tokens of the same signer; handleIdentity()
    // accepts nothing else as a refresh token.
    return Json {{"iss", "quintrel-local"}, {"typ", "refresh"}, {"sub", toStd(uid)}, {"iat", issuedAt},
        {"exp", issuedAt + LocalCloudRestService::kRefreshTokenLifetimeMs / 1000},
        // Two refresh tokens of the same second differ.
        {"jti", toStd(newRestTransactionId())}};
}

// What the transaction read must still hold when it commits; otherwise the client runs it again.
// Its arguments are copied into the coroutine, which may outlive the caller's function object.
QCoro::Task<void> commitRestTransaction(
    CloudTransaction &transaction, std::vector<LocalCloudRestService::Read> reads, std::vector<RestWrite> writes)
{
    // All reads are checked before the first write is applied, so a conflict leaves nothing half
    // done.
    for (const LocalCloudRestService::Read &read : reads) {
        const CloudDocumentSnapshot now = co_await transaction.get(DocumentRef::at(read.path));
        // Compares whole contents, and a document that was missing counts too: if it has been
        // created since, the commit is aborted. If the transaction read one document twice with
        // different results, both are in the list and at least one of them differs now. The client
        // gets 409 with the status of an aborted call.
        if (now.data != read.data)
            throw restRefusal(cloud_code::aborted(), QStringLiteral("A document the transaction read has changed."));
    }
    for (const RestWrite &write : writes)
        applyRestWrite(transaction, write);
}

} // namespace

LocalCloudRestService::LocalCloudRestService(
    const LocalCloudSigner &signer, const Clock &clock, LocalCloudDocumentStore &documents, const LocalCloudIdentity &identity)
    : m_signer(signer)
    , m_clock(clock)
    , m_store(documents)
    , m_identity(identity)
{
}

LocalCloudRestService::~LocalCloudRestService() = default;

// Claims everything under /v1/, including paths that no method answers; checkHead() gives those a
// 404.
bool LocalCloudRestService::serves(const QString &path) { return path.startsWith(kRestV1); }

bool LocalCloudRestService::isDocumentsPath(const QString &path) { return path.startsWith(kRestV1 + QStringLiteral("projects/")); }

// Gives none both for a missing bearer token and for one that fails verification at the current
// time, so callers cannot tell the two apart.
std::optional<QString> LocalCloudRestService::callerOf(const HttpServerRequest &request) const
{
    const auto token = restBearerToken(request);
    return token ? verifyLocalIdToken(m_signer, *token, m_clock.nowUtcMs()) : std::nullopt;
}

// Uses only method, path and headers, so it can decide before a body is there. None means that the
// request may go on. Document paths need a valid ID token; the identity paths do not, because they
// are where a client obtains one.
std::optional<HttpServerResponse> LocalCloudRestService::checkHead(const HttpServerRequest &head) const
{
    if (isDocumentsPath(head.path)) {
        if (!callerOf(head))
            return restDocumentsFailure(cloud_code::unauthenticated(), QStringLiteral("The request needs a valid ID token."));
        return std::nullopt;
    }
    if (head.method != "POST" || (head.path != kRestTokenPath && !head.path.startsWith(kRestAccountsPrefix)))
        return HttpServerResponse::json(404, Json {{"error", {{"code", 404}, {"message", "NOT_FOUND"}}}});
    return std::nullopt;
}

// Takes the request by value, since the coroutine may be suspended while the store works and a
// reference could dangle by then. checkHead() runs here as well, so the routing below sees only
// the two known families of paths.
QCoro::Task<HttpServerResponse> LocalCloudRestService::handle(HttpServerRequest request)
{
    if (auto refusal = checkHead(request))
        co_return std::move(*refusal);
    if (isDocumentsPath(request.path))
        co_return co_await handleDocuments(std::move(request));
    co_return handleIdentity(request);
}

// Ends transactions by age first and then, if the table is still full, the oldest ones until there
// is room for one more. The client of a dropped transaction is told at its next batchGet or commit
// that it is not open. The table is changed without a lock, so calls must not run on several
// threads at once.
void LocalCloudRestService::dropEndedTransactions(qint64 nowMs)
{
    for (auto it = m_transactions.begin(); it != m_transactions.end();) {
        // A transaction exactly as old as the lifetime is still kept.
        if (nowMs - it->startedMs > kTransactionLifetimeMs)
            it = m_transactions.erase(it);
        else
            ++it;
    }
    // The comparison includes equality because the caller inserts right afterwards: with the table
    // at its maximum one entry goes, and the new one brings it back to the maximum.
    while (m_transactions.size() >= kMaxOpenTransactions) {
        auto oldest = m_transactions.begin();
        for (auto it = m_transactions.begin(); it != m_transactions.end(); ++it) {
            if (it->startedMs < oldest->startedMs)
                oldest = it;
        }
        m_transactions.erase(oldest);
    }
}

QCoro::Task<HttpServerResponse> LocalCloudRestService::handleDocuments(HttpServerRequest request)
{
    const QString uid = *callerOf(request);
    const QString root = restDocumentsRoot();
    QString resource = request.path.mid(kRestV1.size());
    // The root must be followed by nothing, a slash or a colon; a bare prefix test would also
    // accept a longer last segment such as "documentsX".
    if (resource != root && !resource.startsWith(root + u'/') && !resource.startsWith(root + u':'))
        co_return restDocumentsFailure(cloud_code::notFound(), QStringLiteral("No such database."));
    resource = resource.mid(root.size());
    QString verb;
    // Only a colon in the last segment starts a verb, so one in an earlier segment stays part of
    // the path. "/users/u1:runQuery" gives the verb "runQuery" and, with the slash dropped below,
    // the resource "users/u1".
    if (const qsizetype colon = resource.lastIndexOf(u':'); colon >= 0 && !resource.mid(colon + 1).contains(u'/')) {
        verb = resource.mid(colon + 1);
        resource = resource.left(colon);
    }
    if (resource.startsWith(u'/'))
        resource = resource.mid(1);

    // The function holds its own copy of the uid, so it does not depend on this coroutine's frame.
    auto documents = m_store.documentsFor([uid] { return CloudCaller::user(uid); });
    // An empty body counts as an empty map, so that a GET passes the check below. Text that is not
    // JSON gives none and is refused inside the try block, in the same form as other errors.
    const auto body = request.body.isEmpty() ? std::optional<Json>(Json::object()) : tryParseJson(request.body);
    try {
        if (!body || !body->is_object())
            throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("The request must be a JSON map."));
        const qint64 nowMs = m_clock.nowUtcMs();
        if (verb.isEmpty()) {
            if (request.method != "GET" || cloudPathProblem(resource, CloudPathKind::Document))
                throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("Only documents are read by name."));
            const CloudDocumentSnapshot snapshot = co_await documents->get(DocumentRef::at(resource));
            if (!snapshot.data)
                co_return restDocumentsFailure(cloud_code::notFound(), QStringLiteral("No such document."));
            co_return HttpServerResponse::json(200, restDocumentJson(snapshot));
        }
        if (request.method != "POST")
            throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("The method is not served."));
        if (verb == QStringLiteral("runQuery")) {
            if (!resource.isEmpty() && cloudPathProblem(resource, CloudPathKind::Document))
                throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("A query's parent is a document."));
            const CloudQuerySnapshot snapshot = co_await documents->query(parseRestQuery(resource, *body));
            Json answer = Json::array();
            for (const CloudDocumentSnapshot &document : snapshot.documents) {
                if (document.data)
                    answer.push_back(Json {{"document", restDocumentJson(document)}});
            }
            // A query without results is answered by a list holding one empty map, [{}], and not
            // by an empty list.
            if (answer.empty())
                answer.push_back(Json::object());
            co_return HttpServerResponse::json(200, answer);
        }
        // The verbs from here on act on the database as a whole, so a document path before the
        // colon is refused.
        if (!resource.isEmpty())
            throw restRefusal(cloud_code::notFound(), QStringLiteral("The method is not served here."));
        if (verb == QStringLiteral("beginTransaction")) {
            // Must come before the insertion, as it makes the room that keeps the table within its
            // limit.
            dropEndedTransactions(nowMs);
            const QString id = newRestTransactionId();
            m_transactions.insert(id, Transaction {uid, nowMs, {}});
            co_return HttpServerResponse::json(200, Json {{"transaction", toStd(id)}});
        }
        if (verb == QStringLiteral("rollback")) {
            const QString id = jsonString(*body, "transaction").value_or(QString());
            // An unknown id or another caller's is left alone and still answered with success, so
            // a repeated rollback does no harm and the answer does not reveal whether such a
            // transaction exists.
            if (m_transactions.contains(id) && m_transactions.value(id).uid == uid)
                m_transactions.remove(id);
            co_return HttpServerResponse::json(200, Json::object());
        }
        // Optional for both batchGet and commit: without one they work outside any transaction. An
        // id that is given must be open, so a client cannot lose its conflict check unnoticed.
        const std::optional<QString> transactionId = jsonString(*body, "transaction");
        // A transaction is its starter's own: another caller's id is as good as none.
        if (transactionId && (!m_transactions.contains(*transactionId) || m_transactions.value(*transactionId).uid != uid))
            throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("The transaction is not open."));
        if (verb == QStringLiteral("batchGet")) {
            const Json *names = jsonField(*body, "documents");
            if (!names || !names->is_array())
                throw restRefusal(cloud_code::invalidArgument(), QStringLiteral("The request names no documents."));
            Json answer = Json::array();
            std::vector<Read> reads;
            for (const Json &name : *names) {
                const DocumentRef ref = restRefOfName(jsonString(name).value_or(QString()));
                const CloudDocumentSnapshot snapshot = co_await documents->get(ref);
                // Missing documents are recorded as well, with empty data, so that commit notices
                // when one has been created in the meantime.
                reads.push_back({ref.path(), snapshot.data});
                if (snapshot.data)
                    answer.push_back(Json {{"found", restDocumentJson(snapshot)}});
                else
                    answer.push_back(Json {{"missing", toStd(root + u'/' + ref.path())}});
            }
            if (transactionId) {
                // Looked up again because other requests may have run during the co_await above
                // and ended this transaction; an iterator from before might be invalid. If it is
                // gone, the reads are still answered, and a later commit with this id is refused.
                if (auto it = m_transactions.find(*transactionId); it != m_transactions.end())
                    it->reads.insert(it->reads.end(), reads.begin(), reads.end());
            }
            co_return HttpServerResponse::json(200, answer);
        }
        if (verb == QStringLiteral("commit")) {
            // Parsed before the transaction is taken out of the table, so a malformed commit
            // leaves it open.
            const std::vector<RestWrite> writes = parseWritesRest(*body);
            if (!transactionId) {
                auto batch = documents->batch();
                for (const RestWrite &write : writes)
                    applyRestWrite(*batch, write);
                co_await batch->commit();
                co_return HttpServerResponse::json(200, Json {{"writeResults", Json::array()}});
            }
            // Taking the entry out spends the id whatever the outcome. A second commit with it is
            // refused, and after a conflict the client has to begin a new transaction.
            const std::vector<Read> reads = m_transactions.take(*transactionId).reads;
            // What the transaction read must still hold when it commits; otherwise the client runs it again.
            // A named body: g++ 12 destroys a temporary function object of a co_await expression twice.
            CloudDocuments::TransactionBody checkedCommit = [reads, writes](CloudTransaction &transaction) {
                return commitRestTransaction(transaction, reads, writes);
            };
            co_await documents->runTransaction(std::move(checkedCommit));
            co_return HttpServerResponse::json(200, Json {{"writeResults", Json::array()}});
        }
        throw restRefusal(cloud_code::notFound(), QStringLiteral("The method is not served."));
    } catch (const CloudBackendException &e) {
        co_return restDocumentsFailure(e.code(), e.message().value_or(QStringLiteral("The request was refused.")));
    } catch (const std::exception &e) {
        // Only the exception's type goes to the log and nothing of it to the client, since its
        // text could carry document contents.
        AppLog::of("local_cloud").error(QStringLiteral("A document request failed."), Json {{"error", typeNameOf(typeid(e))}});
    }
    // Reached only after the catch above: each way through the try block either returns or throws.
    co_return restDocumentsFailure(cloud_code::internal(), QStringLiteral("Internal error."));
}

HttpServerResponse LocalCloudRestService::handleIdentity(const HttpServerRequest &request)
{
    const qint64 nowMs = m_clock.nowUtcMs();
    // Signs a pair for one user from the same nowMs, so both tokens carry the same time of issue.
    // First is the ID token, second the refresh token.
    auto session = [&](const CloudUser &user) {
        const CloudIdToken id = mintLocalIdToken(m_signer, user, nowMs);
        return std::make_pair(id.raw, m_signer.sign(restRefreshClaims(user.uid, nowMs)));
    };

    if (request.path == kRestTokenPath) {
        // This path takes a form-encoded body, while the accounts methods below take JSON, so it
        // is handled before the body is parsed.
        const QUrlQuery form(QString::fromUtf8(request.body));
        if (form.queryItemValue(QStringLiteral("grant_type")) != QStringLiteral("refresh_token"))
            return restIdentityFailure("INVALID_GRANT_TYPE");
        const QString refresh = form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
        const auto claims = m_signer.verify(refresh, nowMs);
        // A good signature is not enough: without the "refresh" type, another token of the same
        // signer, such as an ID token, could be used to obtain new ones.
        const auto uid = claims && jsonString(*claims, "typ") == QStringLiteral("refresh") ? jsonString(*claims, "sub") : std::nullopt;
        // The user is looked up at each exchange, so a uid that the identity no longer knows gets
        // no new tokens, even while its refresh token is still valid.
        const auto user = uid ? m_identity.userOf(*uid) : std::nullopt;
        if (!user)
            return restIdentityFailure("INVALID_REFRESH_TOKEN");
        const auto [idToken, refreshToken] = session(*user);
        // The lifetime is sent in seconds and as text, not as a number. The keys here have
        // underscores, while signInWithCustomToken answers with names such as "idToken".
        return HttpServerResponse::json(200, Json {{"id_token", toStd(idToken)}, {"refresh_token", toStd(refreshToken)},
            {"expires_in", std::to_string(kLocalTokenLifetimeMs / 1000)}, {"token_type", "Bearer"}, {"user_id", toStd(user->uid)}});
    }

    // checkHead() has let only this prefix through besides the token path, so the rest is the
    // method's name: "/v1/accounts:lookup" gives "lookup".
    const QString method = request.path.mid(kRestAccountsPrefix.size());
    const auto body = tryParseJson(request.body);
    if (!body || !body->is_object())
        return restIdentityFailure("INVALID_JSON");
    if (method == QStringLiteral("signInWithCustomToken")) {
        // A missing token is verified as an empty string, and an unknown user gets the same answer
        // as a bad token, so the client cannot tell these cases apart.
        const auto uid = verifyLocalCustomToken(m_signer, jsonString(*body, "token").value_or(QString()), nowMs);
        const auto user = uid ? m_identity.userOf(*uid) : std::nullopt;
        if (!user)
            return restIdentityFailure("INVALID_CUSTOM_TOKEN");
        const auto [idToken, refreshToken] = session(*user);
        return HttpServerResponse::json(200, Json {{"idToken", toStd(idToken)}, {"refreshToken", toStd(refreshToken)},
            {"expiresIn", std::to_string(kLocalTokenLifetimeMs / 1000)}, {"localId", toStd(user->uid)}});
    }
    if (method == QStringLiteral("lookup")) {
        // The ID token comes from the body here, not from the authorization header that document
        // calls use.
        const auto uid = verifyLocalIdToken(m_signer, jsonString(*body, "idToken").value_or(QString()), nowMs);
        const auto user = uid ? m_identity.userOf(*uid) : std::nullopt;
        if (!user)
            return restIdentityFailure("INVALID_ID_TOKEN");
        // The address and the display name are added only when the user has them; the client sees
        // an absent key, never a null.
        Json record {{"localId", toStd(user->uid)}, {"emailVerified", user->isEmailVerified}};
        if (user->email)
            record["email"] = toStd(*user->email);
        if (user->displayName)
            record["displayName"] = toStd(*user->displayName);
        Json providers = Json::array();
        for (const QString &provider : user->providerIds)
            providers.push_back(Json {{"providerId", toStd(provider)}});
        record["providerUserInfo"] = std::move(providers);
        return HttpServerResponse::json(200, Json {{"users", Json::array({std::move(record)})}});
    }
    // Accounts come only from the owner's approval: no sign-up, no password sign-in.
    return restIdentityFailure("OPERATION_NOT_ALLOWED");
}

} // namespace quintrel
