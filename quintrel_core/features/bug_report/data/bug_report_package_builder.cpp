#include "quintrel_core/features/bug_report/data/bug_report_package_builder.h"

#include "quintrel_core/platform/iso_time.h"
#include "quintrel_core/platform/logging/diagnostic_log.h"
#include "quintrel_core/platform/logging/diagnostic_text_redaction.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QLocale>
#include <QtCore/QSysInfo>

#include <sys/stat.h>
#include <zip.h>

#include <memory>
#include <utility>
#include <vector>

namespace quintrel {

namespace {

QString bugReportRedactedText(const QString &text, const QStringList &knownPaths)
{
    return redactBackendErrors(redactAbsolutePaths(text, knownPaths));
}

void redactBugReportJsonTexts(Json &value, const QStringList &knownPaths)
{
    if (value.is_string()) {
        value = toStd(bugReportRedactedText(fromStd(value.get<std::string>()), knownPaths));
    } else if (value.is_structured()) {
        for (auto &child : value)
            redactBugReportJsonTexts(child, knownPaths);
    }
}

// The text ends with exactly one line break of its own.
QByteArray bugReportTextEntry(QByteArray text)
{
    if (!text.endsWith('\n'))
        text.append('\n');
    return text;
}

struct BugReportZipEntry {
    QByteArray name;
    QByteArray bytes;
};

[[noreturn]] void throwBugReportZipError(const char *step, zip_error_t *error)
{
    throw BugReportArchiveError(QStringLiteral("Could not %1 the bug report archive: %2")
                                    .arg(QLatin1String(step), QString::fromUtf8(zip_error_strerror(error)))
                                    .toStdString());
}

QByteArray encodeBugReportZip(const std::vector<BugReportZipEntry> &entries, qint64 mtimeSeconds)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        throwBugReportZipError("create", &error);
    // Kept past zip_close so the finished bytes can be read back from it.
    zip_source_keep(buffer);
    std::unique_ptr<zip_source_t, void (*)(zip_source_t *)> bufferGuard(buffer, zip_source_free);
    zip_t *archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive)
        throwBugReportZipError("open", &error);
    auto fail = [&](const char *step) {
        zip_error_t copy;
        zip_error_init(&copy);
        zip_error_set(&copy, zip_error_code_zip(zip_get_error(archive)), zip_error_code_system(zip_get_error(archive)));
        zip_discard(archive);
        throwBugReportZipError(step, &copy);
    };
    for (const auto &entry : entries) {
        zip_source_t *source
            = zip_source_buffer(archive, entry.bytes.constData(), static_cast<zip_uint64_t>(entry.bytes.size()), 0);
        if (!source)
            fail("fill");
        const zip_int64_t index = zip_file_add(archive, entry.name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail("fill");
        }
        const auto at = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0) != 0
            || zip_file_set_external_attributes(
                   archive, at, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(S_IFREG | 0644) << 16)
                != 0
            || zip_file_set_mtime(archive, at, static_cast<time_t>(mtimeSeconds), 0) != 0)
            fail("fill");
    }
    if (zip_close(archive) != 0)
        fail("write");

    if (zip_source_open(buffer) != 0)
        throwBugReportZipError("read", zip_source_error(buffer));
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const zip_int64_t read = zip_source_read(buffer, chunk, sizeof chunk);
        if (read < 0) {
            zip_source_close(buffer);
            throwBugReportZipError("read", zip_source_error(buffer));
        }
        if (read == 0)
            break;
        bytes.append(chunk, static_cast<qsizetype>(read));
    }
    zip_source_close(buffer);
    return bytes;
}

} // namespace

BugReportRuntimeInfo BugReportRuntimeInfo::ofSystem()
{
    return BugReportRuntimeInfo {QSysInfo::prettyProductName(), QLocale::system().name()};
}

BugReportPackageBuilder::BugReportPackageBuilder(
    DiagnosticLog &log, AppInfoSource appInfo, BugReportRuntimeInfo runtime, QStringList knownPaths)
    : m_log(log)
    , m_appInfo(std::move(appInfo))
    , m_runtime(std::move(runtime))
    , m_knownPaths(std::move(knownPaths))
{
}

QCoro::Task<BugReportPackage> BugReportPackageBuilder::build(
    qint64 createdAtUtcMs, BugReportDraft draft, QString reportId, BugReportUser user)
{
    const BugReportAppInfo appInfo = co_await m_appInfo();
    std::vector<DiagnosticLogEntry> entries = m_log.visibleEntriesSnapshot();
    const int entryCount = static_cast<int>(entries.size());

    Json report {{"schemaVersion", 1}, {"reportId", toStd(reportId)},
        {"createdAt", toStd(isoUtcTextFromUs(createdAtUtcMs * 1000))}, {"summary", toStd(draft.summary)},
        {"description", toStd(draft.description)}};
    if (!draft.stepsToReproduce.isEmpty())
        report["stepsToReproduce"] = toStd(draft.stepsToReproduce);
    const bool contactAllowed = bugReportContactAllowed(draft, user);
    Json reporter {
        {"userId", user.userId ? Json(toStd(*user.userId)) : Json(nullptr)}, {"contactAllowed", contactAllowed}};
    if (contactAllowed)
        reporter["email"] = toStd(*user.email);
    report["user"] = std::move(reporter);
    report["app"] = appInfo.toJson();
    report["runtime"] = Json {{"platform", kBugReportPlatform}, {"platformVersion", toStd(m_runtime.platformVersion)},
        {"locale", toStd(m_runtime.locale)}};
    // This build has no source of diagnostic attachments.
    report["diagnostics"]
        = Json {{"retentionHours", kRetentionHours}, {"entryCount", entryCount}, {"attachmentCount", 0}};

    auto encode = [report = std::move(report), entries = std::move(entries), knownPaths = m_knownPaths,
                      mtime = createdAtUtcMs / 1000]() {
        QByteArray lines;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Json line = entries[i].toJson();
            if (line.contains("message"))
                redactBugReportJsonTexts(line["message"], knownPaths);
            if (line.contains("fields"))
                redactBugReportJsonTexts(line["fields"], knownPaths);
            if (i > 0)
                lines.append('\n');
            lines.append(toJsonBytes(line));
        }
        const std::vector<BugReportZipEntry> zipEntries {{kReportEntryName, bugReportTextEntry(toJsonBytes(report, 2))},
            {kLogEntryName, bugReportTextEntry(std::move(lines))}};
        QByteArray bytes = encodeBugReportZip(zipEntries, mtime);
        QString checksum = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        return std::make_pair(std::move(bytes), std::move(checksum));
    };
    auto encoded = co_await runOnWorker(std::move(encode));

    BugReportPackage package;
    package.bytes = std::move(encoded.first);
    package.bundleChecksumSha256 = std::move(encoded.second);
    package.appInfo = appInfo;
    package.platformVersion = m_runtime.platformVersion;
    package.locale = m_runtime.locale;
    package.diagnosticEntryCount = entryCount;
    co_return package;
}

} // namespace quintrel
