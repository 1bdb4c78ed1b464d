/*
 * Turns finished background tasks into JSON and back, and keeps them in two files in one folder:
 * the history and the markers of running imports. Reading goes from raw bytes through a UTF-8
 * check and the JSON parser to fromJson, which either skips a record or throws and so gives up the
 * whole file. Each writer puts its data in a waiting slot, and the first caller drains that slot
 * in a loop while later callers just replace its content. File errors are logged and not passed to
 * the caller, so a finished save does not prove that the data reached the disk.
 */
#include "apps/desktop/features/background_tasks/background_task_history.h"

#include "quintrel_core/features/session/data/session_recording_codec.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/log_bridge.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringDecoder>

#include <array>
#include <chrono>
#include <cstdlib>

namespace quintrel {

namespace {

const QString historyScope = QStringLiteral("background_tasks");
// The representable range of a stored time, in milliseconds either side of the epoch.
constexpr qint64 historyMaxEpochMs = 8'640'000'000'000'000LL;

// The three tables are indexed by enum value, so their order must match the enum declarations. The
// names are also the stored form: renaming one makes older records with that name unreadable or,
// for a delivery, read as none.
constexpr std::array<const char *, 3> kindNames = {"videoExport", "videoImport", "videoAutoSync"};
constexpr std::array<const char *, 4> outcomeNames = {"completed", "failed", "cancelled", "interrupted"};
constexpr std::array<const char *, 4> deliveryNames = {"none", "pending", "delivered", "failed"};

// Finds the enumerator by its position in the table, so "failed" among the outcomes is index 1. A
// missing value, a value that is not a string and an unknown name give the same empty result; the
// caller decides whether that drops the record or falls back to a default.
template <typename E, std::size_t N>
std::optional<E> historyEnumByName(const std::array<const char *, N> &names, const Json *value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    const std::string &text = value->get_ref<const std::string &>();
    for (std::size_t i = 0; i < N; ++i)
        if (text == names[i])
            return static_cast<E>(i);
    return std::nullopt;
}

// A stored null counts as an absent key. The pointer leads into the object, so it is valid only
// while that object lives unchanged.
const Json *historyPresent(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Absent is allowed, wrong type is not: the exception leaves fromJson and ends the reading of the
// file, instead of dropping this one record.
std::optional<QString> historyString(const Json &object, const char *key)
{
    const Json *v = historyPresent(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        throw BackgroundTaskRecordError(std::string("\"") + key + "\" is not a string");
    return fromStd(v->get<std::string>());
}

// Only JSON integers pass; a count written as 2.0 is a floating-point number and throws.
std::optional<int> historyCount(const Json &object, const char *key)
{
    const Json *v = historyPresent(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number_integer())
        throw BackgroundTaskRecordError(std::string("\"") + key + "\" is not an integer");
    return int(v->get<qint64>());
}

QDateTime historyUtcFromMs(qint64 ms)
{
    if (std::llabs(ms) > historyMaxEpochMs)
        throw BackgroundTaskRecordError("time out of range");
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// The export metadata's map form: checked, then kept as stored.
Json historyExportMetadata(const Json &value)
{
    // Checks one key of the map; a key that is absent or null passes.
    const auto requireString = [&](const char *key) {
        const Json *v = historyPresent(value, key);
        if (v && !v->is_string())
            throw BackgroundTaskRecordError(std::string("export metadata \"") + key + "\" is not a string");
    };
    requireString("sessionId");
    requireString("sessionTrackName");
    requireString("targetType");
    requireString("sourceAssignmentKey");
    for (const char *key : {"sessionStartedAtMillis", "lapNumber"}) {
        const Json *v = historyPresent(value, key);
        if (v && !v->is_number_integer())
            throw BackgroundTaskRecordError(std::string("export metadata \"") + key + "\" is not an integer");
    }
    // The map goes back whole, with keys that were not checked, so a later save writes them out
    // again.
    return value;
}

QByteArray readHistoryFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileWriteError(path, file.errorString());
    const QByteArray bytes = file.readAll();
    // The conversion is run just for its error flag and the text is thrown away. The parser gets
    // the original bytes, and bad UTF-8 is reported as a record error before any parsing.
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8(bytes));
    if (utf8.hasError())
        throw BackgroundTaskRecordError("the file is not UTF-8");
    return bytes;
}

} // namespace

QString backgroundTaskKindName(BackgroundTaskKind kind)
{
    return QString::fromLatin1(kindNames[std::size_t(kind)]);
}

QString backgroundTaskOutcomeName(BackgroundTaskOutcome outcome)
{
    return QString::fromLatin1(outcomeNames[std::size_t(outcome)]);
}

QString backgroundTaskDeliveryName(BackgroundTaskDelivery delivery)
{
    return QString::fromLatin1(deliveryNames[std::size_t(delivery)]);
}

// The task's own id comes first, followed by the native job id when there is one.
QStringList BackgroundTaskHistoryRecord::queueIds() const
{
    QStringList ids {id};
    if (nativeJobId)
        ids.push_back(*nativeJobId);
    return ids;
}

// An empty argument means "leave as it is", so passing nullopt for the delivery changes just the
// retried flag. The record itself is not modified.
BackgroundTaskHistoryRecord BackgroundTaskHistoryRecord::copyWith(
    std::optional<BackgroundTaskDelivery> newDelivery, std::optional<bool> newRetried) const
{
    BackgroundTaskHistoryRecord copy = *this;
    if (newDelivery)
        copy.delivery = *newDelivery;
    if (newRetried)
        copy.retried = *newRetried;
    return copy;
}

// Empty optionals and several default values are left out to keep the file short, and fromJson
// puts the same defaults back. A default changed on one side must change on the other, or stored
// records change their meaning.
Json BackgroundTaskHistoryRecord::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["kind"] = backgroundTaskKindName(kind);
    j["outcome"] = backgroundTaskOutcomeName(outcome);
    j["finishedAtMs"] = finishedAt.toMSecsSinceEpoch();
    const auto put = [&j](const char *key, const std::optional<QString> &value) {
        if (value)
            j[key] = *value;
    };
    put("nativeJobId", nativeJobId);
    if (exportMetadata)
        j["exportMetadata"] = *exportMetadata;
    put("errorCode", errorCode);
    put("renderedPath", renderedPath);
    put("fileName", fileName);
    put("destinationPath", destinationPath);
    j["delivery"] = backgroundTaskDeliveryName(delivery);
    if (retryDescriptor)
        j["retryDescriptor"] = *retryDescriptor;
    if (retried)
        j["retried"] = true;
    put("sessionId", sessionId);
    put("trackName", trackName);
    // As the session holds it: a zoneless reading stays zoneless, so a restart in another
    // UTC offset does not move it.
    if (sessionStartedAt) {
        // The codec may answer null for a time; the key is then left out, and the record reads
        // back without a session start.
        if (Json start = SessionRecordingCodec::encodeDate(sessionStartedAt); !start.is_null())
            j["sessionStartedAt"] = std::move(start);
    }
    // One session is the default and is not written. A count of 0 is written, since its absence
    // would read back as 1.
    if (sessionCount != 1)
        j["sessionCount"] = sessionCount;
    put("importKind", importKind);
    put("importError", importError);
    if (importedCount != 0)
        j["importedCount"] = importedCount;
    if (failedCount != 0)
        j["failedCount"] = failedCount;
    if (!unreadableFiles.isEmpty()) {
        Json names = Json::array();
        for (const QString &name : unreadableFiles)
            names.push_back(name.toStdString());
        j["unreadableFiles"] = names;
    }
    put("syncResult", syncResult);
    if (fastExport)
        j["fastExport"] = true;
    return j;
}

// Id, kind, outcome and finish time are required: without a usable one the result is empty and the
// caller skips this record alone. Most other fields are read through helpers that throw on a wrong
// type.
std::optional<BackgroundTaskHistoryRecord> BackgroundTaskHistoryRecord::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json *id = historyPresent(value, "id");
    const auto kind = historyEnumByName<BackgroundTaskKind>(kindNames, historyPresent(value, "kind"));
    const auto outcome = historyEnumByName<BackgroundTaskOutcome>(outcomeNames, historyPresent(value, "outcome"));
    const Json *finished = historyPresent(value, "finishedAtMs");
    if (!id || !id->is_string() || id->get_ref<const std::string &>().empty() || !kind || !outcome || !finished
        || !finished->is_number_integer())
        return std::nullopt;
    BackgroundTaskHistoryRecord r;
    r.id = fromStd(id->get<std::string>());
    r.kind = *kind;
    r.outcome = *outcome;
    // An integer outside the representable range throws here, so it fails the file, while a
    // missing or non-integer time just drops the record.
    r.finishedAt = historyUtcFromMs(finished->get<qint64>());
    r.nativeJobId = historyString(value, "nativeJobId");
    // Metadata that is not an object is ignored, but an object with a wrongly typed known key
    // throws.
    if (const Json *m = historyPresent(value, "exportMetadata"); m && m->is_object())
        r.exportMetadata = historyExportMetadata(*m);
    r.errorCode = historyString(value, "errorCode");
    r.renderedPath = historyString(value, "renderedPath");
    r.fileName = historyString(value, "fileName");
    r.destinationPath = historyString(value, "destinationPath");
    // Lenient on purpose of the fallback: an unknown or missing delivery name reads as none and
    // the record is kept.
    r.delivery = historyEnumByName<BackgroundTaskDelivery>(deliveryNames, historyPresent(value, "delivery"))
                     .value_or(BackgroundTaskDelivery::none);
    if (const Json *d = historyPresent(value, "retryDescriptor"); d && d->is_object())
        r.retryDescriptor = *d;
    const Json *retried = historyPresent(value, "retried");
    // Anything but a stored true reads as false, without an error.
    r.retried = retried && retried->is_boolean() && retried->get<bool>();
    r.sessionId = historyString(value, "sessionId");
    r.trackName = historyString(value, "trackName");
    if (const Json *s = historyPresent(value, "sessionStartedAt"); s && s->is_string())
        r.sessionStartedAt = SessionRecordingCodec::decodeDate(*s);
    r.sessionCount = historyCount(value, "sessionCount").value_or(1);
    r.importKind = historyString(value, "importKind");
    r.importError = historyString(value, "importError");
    r.importedCount = historyCount(value, "importedCount").value_or(0);
    r.failedCount = historyCount(value, "failedCount").value_or(0);
    if (const Json *names = historyPresent(value, "unreadableFiles"); names && names->is_array()) {
        for (const Json &name : *names) {
            // Entries that are not strings are passed over and the remaining names keep their
            // order.
            if (name.is_string())
                r.unreadableFiles.append(fromStd(name.get<std::string>()));
        }
    }
    r.syncResult = historyString(value, "syncResult");
    const Json *fast = historyPresent(value, "fastExport");
    r.fastExport = fast && fast->is_boolean() && fast->get<bool>();
    return r;
}

BackgroundTaskHistoryStore::BackgroundTaskHistoryStore(const QString &supportFolder)
    : m_historyPath(QDir(supportFolder).filePath(QStringLiteral("background_task_history.json")))
    , m_markerPath(QDir(supportFolder).filePath(QStringLiteral("video_import_in_flight.json")))
{
}

QCoro::Task<BackgroundTaskHistorySnapshot> BackgroundTaskHistoryStore::load()
{
    // A missing file is the normal first run, so it gives the empty snapshot without a log entry.
    if (!QFile::exists(m_historyPath))
        co_return BackgroundTaskHistorySnapshot {};
    try {
        const Json doc = parseJson(readHistoryFile(m_historyPath));
        if (!doc.is_object()) {
            logbridge::write(LogLevel::warning, historyScope, QStringLiteral("History file was not an object; starting empty."));
            co_return BackgroundTaskHistorySnapshot {};
        }
        BackgroundTaskHistorySnapshot snapshot;
        // Elements that fromJson answers with nothing are dropped one by one; the rest keep their
        // stored order.
        if (const Json *records = historyPresent(doc, "records"); records && records->is_array())
            for (const Json &element : *records)
                if (auto record = BackgroundTaskHistoryRecord::fromJson(element))
                    snapshot.records.push_back(std::move(*record));
        if (const Json *seen = historyPresent(doc, "lastSeenAtMs"); seen && seen->is_number_integer())
            snapshot.lastSeenAt = historyUtcFromMs(seen->get<qint64>());
        co_return snapshot;
    } catch (...) {
        // Failures to open, decode or parse and wrongly typed fields all end here. Records already
        // collected are given up too, and the caller gets an empty history.
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("background_task_history_read_failed"), historyScope);
    }
    co_return BackgroundTaskHistorySnapshot {};
}

QCoro::Task<> BackgroundTaskHistoryStore::save(BackgroundTaskHistorySnapshot snapshot)
{
    // The slot is filled before the flag is tested, so a running writer finds the newest snapshot.
    // If A is being written when B and then C arrive, C replaces B and the file is written twice,
    // with A and C. The calls for B and C return at once, before their data is on disk.
    m_waitingHistory = std::move(snapshot);
    if (m_historyWriting)
        co_return;
    m_historyWriting = true;
    // The coroutine keeps its own share of the flag, because the store and its members may be
    // destroyed while it is suspended.
    const auto alive = m_alive;
    while (m_waitingHistory) {
        const BackgroundTaskHistorySnapshot next = std::move(*m_waitingHistory);
        // Emptied before the write starts, so a snapshot that arrives during the write refills the
        // slot and sends the loop round again.
        m_waitingHistory.reset();
        try {
            Json doc = Json::object();
            doc["version"] = 1;
            if (next.lastSeenAt)
                doc["lastSeenAtMs"] = next.lastSeenAt->toUTC().toMSecsSinceEpoch();
            Json records = Json::array();
            for (const BackgroundTaskHistoryRecord &r : next.records)
                records.push_back(r.toJson());
            doc["records"] = std::move(records);
            co_await atomicWriteString(m_historyPath, QString::fromUtf8(toJsonBytes(doc)));
        } catch (...) {
            // The failed snapshot is not tried again; the loop goes on with a newer one if it is
            // waiting.
            logbridge::recordNonFatal(std::current_exception(), QStringLiteral("background_task_history_write_failed"), historyScope);
        }
        // Lets snapshots handed in meanwhile collapse into the next write.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // Must come before the loop condition, which reads a member: once the store is gone
        // nothing but the local flag may be touched. A snapshot still waiting then is lost.
        if (!*alive)
            co_return;
    }
    // There is no suspension between the last look at the slot and this line, so no save on the
    // same thread can slip in and be left waiting.
    m_historyWriting = false;
}

// Works like save, with its own slot and flag. An empty list in the slot is a real request, to
// delete the file, while an empty slot means there is nothing to do.
QCoro::Task<> BackgroundTaskHistoryStore::writeImportMarkers(std::vector<BackgroundTaskHistoryRecord> records)
{
    m_waitingMarkers = std::move(records);
    if (m_markersWriting)
        co_return;
    m_markersWriting = true;
    const auto alive = m_alive;
    while (m_waitingMarkers) {
        const std::vector<BackgroundTaskHistoryRecord> next = std::move(*m_waitingMarkers);
        m_waitingMarkers.reset();
        try {
            if (next.empty()) {
                // A file that is already gone counts as deleted; only a failed removal is an
                // error.
                if (QFile::exists(m_markerPath) && !QFile::remove(m_markerPath))
                    throw FileWriteError(m_markerPath, QStringLiteral("could not delete"));
            } else {
                Json array = Json::array();
                for (const BackgroundTaskHistoryRecord &r : next)
                    array.push_back(r.toJson());
                co_await atomicWriteString(m_markerPath, QString::fromUtf8(toJsonBytes(array)));
            }
        } catch (...) {
            Json fields = Json::object();
            // The log entry names just the type of the failure, not its message.
            fields["type"] = logbridge::failureTypeName(std::current_exception());
            logbridge::write(LogLevel::warning, historyScope, QStringLiteral("Could not update the running import note."), fields);
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!*alive)
            co_return;
    }
    m_markersWriting = false;
}

// Each marker keeps the outcome it was stored with; nothing here turns it into an interrupted one,
// so whoever writes the markers must set that.
QCoro::Task<std::vector<BackgroundTaskHistoryRecord>> BackgroundTaskHistoryStore::takeImportMarkers()
{
    std::vector<BackgroundTaskHistoryRecord> markers;
    if (!QFile::exists(m_markerPath))
        co_return markers;
    try {
        Json doc = parseJson(readHistoryFile(m_markerPath));
        // Removed once the text has parsed and before the records are decoded, so a record that
        // throws below is not met again by the next call. A file that does not parse stays where
        // it is.
        QFile::remove(m_markerPath);
        // A file that holds one bare record is wrapped in an array, so the loop below handles both
        // forms.
        if (!doc.is_array()) {
            Json single = Json::array();
            single.push_back(std::move(doc));
            doc = std::move(single);
        }
        for (const Json &element : doc)
            if (auto record = BackgroundTaskHistoryRecord::fromJson(element))
                markers.push_back(std::move(*record));
        co_return markers;
    } catch (...) {
        logbridge::recordNonFatal(std::current_exception(), QStringLiteral("background_task_import_marker_read_failed"), historyScope);
    }
    // After a failure the list is empty, even if some markers had already been decoded.
    co_return std::vector<BackgroundTaskHistoryRecord> {};
}

} // namespace quintrel
