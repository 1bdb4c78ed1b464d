/*
 * Takes in a bug report in two calls, with its state kept on disk in between as one JSON record
 * per report id. Staging checks the request, stores it whole and answers where the bundle goes;
 * completing reads the record back, measures the uploaded object against it, copies the bundle
 * beside the record and only then changes the status. Both calls check the id before it becomes
 * part of a path, and an existing record is open only to the uid stored in it. Writes and the
 * bundle's hashing run on a worker, while the small record is read directly in the coroutine.
 */
#include "quintrel_core/platform/cloud/local/local_bug_reports.h"

#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/local/local_cloud_object_store.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

namespace quintrel {

namespace {

// Both words are stored in report.json as well as sent in answers. Renaming the second would make
// reports already filed look unfinished to complete.
const char *const kBugReportStaging = "staging";
const char *const kBugReportUploaded = "uploaded";

[[noreturn]] void refuseBugReport(const char *code, const QString &message)
{
    throw CallableFunctionsException(QString::fromLatin1(code), message);
}

// Report ids name folders, so only plain ids pass.
QString bugReportIdOf(const Json &data)
{
    // Neither a dot nor a slash passes, so an id such as "../x" is refused before it becomes part
    // of a folder or object path.
    static const QRegularExpression plainId(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    const Json *value = jsonField(data, "reportId");
    // A missing or unreadable id becomes the empty string, which fails the minimum of one
    // character, so all bad ids end in the same error.
    const QString id = value ? jsonString(*value).value_or(QString()) : QString();
    if (!plainId.match(id).hasMatch())
        refuseBugReport("invalid-argument", QStringLiteral("The report id is not valid."));
    return id;
}

QString bugReportFolderOf(const QString &reportsFolder, const QString &reportId)
{
    return reportsFolder + u'/' + reportId;
}

std::optional<Json> readBugReportRecord(const QString &folder)
{
    // A missing file, broken JSON and JSON that is not an object all give nullopt. For stage that
    // means a new report, for complete a report that was not staged.
    QFile file(folder + QStringLiteral("/report.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    auto record = tryParseJson(file.readAll());
    if (!record || !record->is_object())
        return std::nullopt;
    return record;
}

void writeBugReportRecord(const QString &folder, const Json &record)
{
    // mkpath also succeeds when the folder exists, so the same function serves the first write and
    // the later status change.
    if (!QDir().mkpath(folder))
        throw FileWriteError(folder, QStringLiteral("cannot create the report folder"));
    writeFileAtomically(folder + QStringLiteral("/report.json"), toJsonBytes(record, 2));
}

Json bugReportStageAnswer(const Json &record)
{
    // Built from the record alone, so a repeated stage call gets the same path and metadata as the
    // first. The uid, the times and the request stay out of the answer.
    return Json{{"reportId", record.value("reportId", "")},
                {"storagePath", record.value("storagePath", "")},
                {"uploadMetadata", record.value("uploadMetadata", Json::object())},
                {"status", record.value("status", kBugReportStaging)}};
}

void requireBugReportOwner(const Json &record, const LocalCallContext &context)
{
    // The test for a uid must stay in front, because the comparison dereferences it.
    if (!context.caller.uid || record.value("uid", std::string()) != toStd(*context.caller.uid))
        refuseBugReport("permission-denied", QStringLiteral("The report belongs to another account."));
}

void checkBugReportRequest(const Json &data)
{
    // Only presence and type are checked here; an empty string passes.
    for (const char *key : {"summary", "appName", "appVersion", "platform"}) {
        const Json *value = jsonField(data, key);
        if (!value || !value->is_string())
            refuseBugReport("invalid-argument", QStringLiteral("The report needs \"%1\".").arg(QLatin1String(key)));
    }
    const Json *size = jsonField(data, "bundleSizeBytes");
    const auto bytes = size ? jsonInt(*size) : std::nullopt;
    // Accepts 1 to 67108864 bytes (64 * 1024 * 1024), both ends included.
    if (!bytes || *bytes <= 0 || *bytes > LocalBugReports::kMaxBundleBytes)
        refuseBugReport("invalid-argument", QStringLiteral("The bundle size is not valid."));
    // Lower case only, because complete compares this text with toHex(), which writes lower-case
    // digits; an upper-case checksum could not match there.
    static const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
    const Json *checksum = jsonField(data, "bundleChecksumSha256");
    if (!checksum || !sha256.match(jsonString(*checksum).value_or(QString())).hasMatch())
        refuseBugReport("invalid-argument", QStringLiteral("The bundle checksum is not valid."));
}

} // namespace

LocalBugReports::LocalBugReports(QString reportsFolder, std::shared_ptr<LocalCloudObjectStore> objects, const Clock &clock)
    : m_folder(std::move(reportsFolder))
    , m_objects(std::move(objects))
    , m_clock(clock)
{
}

QCoro::Task<Json> LocalBugReports::stage(LocalCallContext context, Json data)
{
    const QString reportId = bugReportIdOf(data);
    const QString folder = bugReportFolderOf(m_folder, reportId);
    // A known id is answered from its record without looking at the new request, so the size and
    // checksum of the first call stay the ones that count.
    if (auto existing = readBugReportRecord(folder)) {
        requireBugReportOwner(*existing, context);
        co_return bugReportStageAnswer(*existing);
    }
    checkBugReportRequest(data);
    const QString uid = context.caller.uid.value_or(QString());
    // The path lies below the caller's own users/ tree, where the standard access rules let that
    // uid write. Uid "u1" and report "r1" give users/u1/bug_reports/r1/bundle.zip.
    const QString storagePath = QStringLiteral("users/%1/bug_reports/%2/bundle.zip").arg(uid, reportId);
    // The whole request is kept under "report", since complete later takes the expected size and
    // checksum from there.
    Json record{{"reportId", toStd(reportId)},
                {"uid", toStd(uid)},
                {"status", kBugReportStaging},
                {"storagePath", toStd(storagePath)},
                {"uploadMetadata", Json{{"reportId", toStd(reportId)}, {"uid", toStd(uid)}}},
                {"stagedAtMs", m_clock.nowUtcMs()},
                {"report", data}};
    // Captures copies, because the record is still needed for the answer after the worker has run.
    auto write = [folder, record] { writeBugReportRecord(folder, record); };
    co_await runOnWorker(std::move(write));
    AppLog::of("local_cloud").info(QStringLiteral("Bug report staged."), Json{{"reportId", toStd(reportId)}});
    co_return bugReportStageAnswer(record);
}

QCoro::Task<Json> LocalBugReports::complete(LocalCallContext context, Json data)
{
    const QString reportId = bugReportIdOf(data);
    const QString folder = bugReportFolderOf(m_folder, reportId);
    auto found = readBugReportRecord(folder);
    if (!found)
        refuseBugReport("not-found", QStringLiteral("The report was not staged."));
    Json record = std::move(*found);
    requireBugReportOwner(record, context);
    // A repeated call must end here: the first success normally removed the uploaded object, so
    // going on would report the bundle as not uploaded.
    if (record.value("status", std::string()) == kBugReportUploaded)
        co_return Json{{"reportId", toStd(reportId)}, {"status", kBugReportUploaded}};

    const Json *generation = jsonField(data, "generation");
    // The generation is optional. Without a readable string the worker skips that comparison, and
    // size and checksum alone decide.
    const std::optional<QString> expectedGeneration = generation ? jsonString(*generation) : std::nullopt;
    const QString storagePath = fromStd(record.value("storagePath", std::string()));
    // The worker gets its own copies and the shared store pointer, so it touches neither this
    // object nor the call's context. The time is taken here too, before the bundle is read.
    const auto objects = m_objects;
    const CloudCaller caller = context.caller;
    const Json staged = record.value("report", Json::object());
    const qint64 nowMs = m_clock.nowUtcMs();
    auto file = [objects, caller, storagePath, expectedGeneration, staged, folder, record, nowMs]() mutable {
        CloudObjectMetadata meta;
        QByteArray bytes;
        // Either call may fail because there is no such object or for another backend reason; the
        // client sees the same failed-precondition for both.
        try {
            meta = objects->metadata(caller, storagePath);
            bytes = objects->read(caller, storagePath, kMaxBundleBytes);
        } catch (const CloudBackendException &) {
            refuseBugReport("failed-precondition", QStringLiteral("The bundle was not uploaded."));
        }
        // Compared as decimal text: generation 7 equals "7" but not "07".
        if (expectedGeneration && *expectedGeneration != QString::number(meta.generation))
            refuseBugReport("failed-precondition", QStringLiteral("The bundle changed after its upload."));
        const QString checksum = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        // The defaults make an incomplete record fail: no byte array has size -1, and no digest is
        // empty.
        if (bytes.size() != staged.value("bundleSizeBytes", qint64(-1)) || checksum != fromStd(staged.value("bundleChecksumSha256", std::string())))
            refuseBugReport("failed-precondition", QStringLiteral("The bundle does not match the staged report."));
        // The order matters: bundle, then record, then removal. If a write throws, the uploaded
        // object is still in the store, so complete can be called again; the status changes only
        // once the bundle is in place.
        writeFileAtomically(folder + QStringLiteral("/bundle.zip"), bytes);
        record["status"] = kBugReportUploaded;
        record["generation"] = toStd(QString::number(meta.generation));
        record["completedAtMs"] = nowMs;
        writeBugReportRecord(folder, record);
        try {
            objects->remove(caller, storagePath);
        } catch (const CloudBackendException &) {
            // The report is filed; a staged copy left behind costs only space.
        }
    };
    co_await runOnWorker(std::move(file));
    AppLog::of("local_cloud").info(QStringLiteral("Bug report filed."), Json{{"reportId", toStd(reportId)}});
    co_return Json{{"reportId", toStd(reportId)}, {"status", kBugReportUploaded}};
}

} // namespace quintrel
