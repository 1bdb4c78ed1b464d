/*
 * Checks what a reporter's input turns into: the zip bundle, the app version reported with it and
 * the triage text. The fixture builds packages with a fixed time and fixed runtime values, and
 * readZip opens the result with libzip so that names, attributes and contents can be compared
 * exactly. The remaining tests need no archive: they cover the fallback between compiled and
 * packaged version values, and the message and attributes derived from a submission.
 */
#include "quintrel_core/features/bug_report/data/bug_report_package_builder.h"
#include "quintrel_core/features/bug_report/domain/bug_report_feedback.h"
#include "quintrel_core/features/bug_report/domain/bug_report_repository.h"
#include "quintrel_core/features/bug_report/domain/desktop_app_version.h"
#include "quintrel_core/platform/app_build_info.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QCryptographicHash>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

namespace quintrel {
namespace {

using testing::runTask;

struct ReadZipEntry {
    QString name;
    QByteArray bytes;
    zip_uint16_t method = 0;
    zip_uint8_t opsys = 0;
    zip_uint32_t mode = 0;
};

// Unpacks every entry into memory. Bytes that don't open as a zip record a failure and give an
// empty list, so callers must assert the entry count before they index into it.
std::vector<ReadZipEntry> readZip(const QByteArray &bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves ownership of the buffer with the caller, and libzip reads from it directly. The
    // bytes must stay alive until the archive is closed.
    zip_source_t *source
        = zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
    // ZIP_CHECKCONS adds stricter consistency checks, so an archive whose headers disagree is
    // rejected at opening.
    zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (!archive) {
        ADD_FAILURE() << "not a zip: " << zip_error_strerror(&error);
        return {};
    }
    std::vector<ReadZipEntry> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        ReadZipEntry entry;
        // Raw mode returns the name bytes as stored, without libzip guessing or converting their
        // encoding.
        entry.name = QString::fromUtf8(zip_get_name(archive, index, ZIP_FL_ENC_RAW));
        zip_stat_t stat;
        zip_stat_index(archive, index, 0, &stat);
        entry.method = stat.comp_method;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, index, 0, &entry.opsys, &attributes);
        // For entries made on Unix, the upper 16 bits hold the file mode. A regular file with mode
        // 0644 has attributes 0x81A40000, which gives 0x81A4, the same as S_IFREG | 0644.
        entry.mode = attributes >> 16;
        zip_file_t *file = zip_fopen_index(archive, index, 0);
        // stat.size is the uncompressed size, so the buffer has to grow to it before the read
        // fills it.
        entry.bytes.resize(static_cast<qsizetype>(stat.size));
        zip_fread(file, entry.bytes.data(), stat.size);
        zip_fclose(file);
        entries.push_back(std::move(entry));
    }
    zip_close(archive);
    return entries;
}

class BugReportPackageTest : public ::testing::Test {
protected:
    // Passes every value that would otherwise depend on the machine or the clock. The time,
    // 1767225600123 ms, is 2026-01-01T00:00:00.123Z and shows up as createdAt. The last builder
    // argument is a directory that the log test expects to be missing from the bundled log.
    BugReportPackage build(const BugReportDraft &draft, const BugReportUser &user)
    {
        BugReportPackageBuilder builder(logs.log, appInfo,
            BugReportRuntimeInfo {QStringLiteral("Debian GNU/Linux 12"), QStringLiteral("de_DE")},
            {QStringLiteral("/srv/quintrel-support")});
        return runTask(builder.build(1'767'225'600'123, draft, QStringLiteral("bug_1767225600123_0af3"), user));
    }

    testing::LoggingTestScope logs;
    BugReportPackageBuilder::AppInfoSource appInfo = []() -> QCoro::Task<BugReportAppInfo> {
        co_return BugReportAppInfo {QStringLiteral("Quintrel"), QStringLiteral("quintrel"), QStringLiteral("0.3.18"),
            QStringLiteral("202611031317")};
    };
};

// Follows two log records holding private details into the bundle, then compares the report as a
// whole and the log line by line.
TEST_F(BugReportPackageTest, ArchiveHoldsTheReportThenTheRedactedLog)
{
    // The file name contains a space, so redaction that stopped at the first blank would leave
    // part of "track day" behind.
    logs.log.addRecord(QStringLiteral("session_import"), DiagnosticLogLevel::info,
        QStringLiteral("Imported /home/driver/Videos/track day.mp4"), Json {{"count", 3}});
    // Puts private text in three places: the message, a field, and an array nested in the fields.
    // Both error texts are expected to shrink to the bare code, such as
    // cloud_firestore/unavailable.
    logs.log.addRecord(QStringLiteral("sync"), DiagnosticLogLevel::warning,
        QStringLiteral("Pull failed: [cloud_firestore/unavailable] The service for user driver@example.test is down"),
        Json {{"error", "[firebase_storage/unauthorized] token for /srv/quintrel-support/x"},
            {"nested", {"/srv/quintrel-support/db"}}});

    const BugReportPackage package
        = build(BugReportDraft {QStringLiteral("Lap times vanish"), QStringLiteral("After import"), QString(), false},
            BugReportUser {QStringLiteral("uid-7"), QStringLiteral("driver@example.test")});

    // The checksum covers the finished zip, not its contents: 32 bytes of SHA-256 written as 64
    // hex digits.
    EXPECT_EQ(package.bundleChecksumSha256,
        QString::fromLatin1(QCryptographicHash::hash(package.bytes, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(package.bundleChecksumSha256.size(), 64);
    EXPECT_EQ(package.sizeBytes(), package.bytes.size());
    EXPECT_EQ(package.diagnosticEntryCount, 2);
    EXPECT_EQ(package.platform, QStringLiteral("linux"));
    EXPECT_EQ(package.locale, QStringLiteral("de_DE"));

    const auto entries = readZip(package.bytes);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, QStringLiteral("report.json"));
    EXPECT_EQ(entries[1].name, QStringLiteral("diagnostic_log.ndjson"));
    for (const auto &entry : entries) {
        EXPECT_EQ(entry.method, ZIP_CM_DEFLATE);
        EXPECT_EQ(entry.opsys, ZIP_OPSYS_UNIX);
        EXPECT_EQ(entry.mode, static_cast<zip_uint32_t>(S_IFREG | 0644));
        EXPECT_TRUE(entry.bytes.endsWith('\n') && !entry.bytes.endsWith("\n\n")) << entry.name.toStdString();
    }

    const Json report = parseJson(entries[0].bytes);
    // Writing the parsed report again with an indent of 2 must give the same bytes, which pins
    // both the layout and the single newline at the end.
    EXPECT_EQ(entries[0].bytes, toJsonBytes(report, 2) + '\n');
    // The user has an e-mail address, but the draft doesn't allow contact, so no "email" key is
    // expected. Empty steps likewise leave out their key.
    const Json expected = Json::parse(R"({
        "schemaVersion": 1, "reportId": "bug_1767225600123_0af3", "createdAt": "2026-01-01T00:00:00.123Z",
        "summary": "Lap times vanish", "description": "After import",
        "user": {"userId": "uid-7", "contactAllowed": false},
        "app": {"appName": "Quintrel", "packageName": "quintrel", "version": "0.3.18", "buildNumber": "202611031317"},
        "runtime": {"platform": "linux", "platformVersion": "Debian GNU/Linux 12", "locale": "de_DE"},
        "diagnostics": {"retentionHours": 24, "entryCount": 2, "attachmentCount": 0}})",
        nullptr, true, false)
                              .get<Json>();
    EXPECT_EQ(report, expected) << report.dump(2);
    // Keys sorted by name would start with "app", so this shows that the order of writing is kept.
    EXPECT_EQ(report.begin().key(), "schemaVersion");

    // The final newline is cut off first; otherwise the split would give a third, empty line for
    // two records.
    const QList<QByteArray> lines = entries[1].bytes.chopped(1).split('\n');
    ASSERT_EQ(lines.size(), 2);
    const Json first = parseJson(lines[0]);
    EXPECT_EQ(first["scope"], "session_import");
    EXPECT_EQ(first["level"], "info");
    EXPECT_EQ(first["fields"], (Json {{"count", 3}}));
    const Json second = parseJson(lines[1]);
    EXPECT_EQ(second["message"], "Pull failed: cloud_firestore/unavailable");
    EXPECT_EQ(second["fields"]["error"], "firebase_storage/unauthorized");
    const QByteArray log = entries[1].bytes;
    // Each fragment comes from one of the records above, and the search runs over the raw file, so
    // fields that aren't checked one by one are covered too.
    for (const char *leak : {"/home/driver", "track day", "/srv/quintrel-support", "is down", "driver@example"})
        EXPECT_FALSE(log.contains(leak)) << leak << " in " << log.toStdString();
}

// Contact needs both the draft's permission and an address. Asking for it without an address still
// gives contactAllowed false, while a typed address is included even when there is no user id.
TEST_F(BugReportPackageTest, ReporterAndStepsShapeTheReport)
{
    struct Case {
        const char *name;
        BugReportDraft draft;
        BugReportUser user;
        Json expectedUser;
        bool hasSteps;
    };
    const std::vector<Case> cases {
        {"anonymous without e-mail", {QStringLiteral("s"), {}, {}, false}, {},
            Json::parse(R"({"userId": null, "contactAllowed": false})"), false},
        {"anonymous with a typed e-mail", {QStringLiteral("s"), {}, QStringLiteral("1. open"), true},
            {std::nullopt, QStringLiteral("me@example.test")},
            Json::parse(R"({"userId": null, "contactAllowed": true, "email": "me@example.test"})"), true},
        {"contact asked without an address", {QStringLiteral("s"), {}, {}, true}, {QStringLiteral("u1"), std::nullopt},
            Json::parse(R"({"userId": "u1", "contactAllowed": false})"), false},
    };
    for (const auto &c : cases) {
        // The package is a temporary, but it lives until the end of this full expression, and
        // readZip returns copies.
        const auto entries = readZip(build(c.draft, c.user).bytes);
        ASSERT_EQ(entries.size(), 2u) << c.name;
        const Json report = parseJson(entries[0].bytes);
        EXPECT_EQ(report["user"], c.expectedUser) << c.name;
        EXPECT_EQ(report.contains("stepsToReproduce"), c.hasSteps) << c.name;
        // The log is empty here.
        EXPECT_EQ(entries[1].bytes, QByteArray("\n")) << c.name;
        // The log file is still in the archive with no records, as a lone newline, so the count
        // rather than the file size tells that it is empty.
        EXPECT_EQ(report["diagnostics"]["entryCount"], 0) << c.name;
    }
}

TEST(DesktopAppVersion, CompiledValuesWinAndAMissingOneFallsBackToThePackage)
{
    testing::LoggingTestScope logs;
    // These values differ from the ones passed in below, so a result shows which source it came
    // from.
    auto package = []() -> QCoro::Task<DesktopPackageInfo> {
        co_return DesktopPackageInfo {
            QStringLiteral("Quintrel"), QStringLiteral("quintrel"), QStringLiteral("9.9.9"), QStringLiteral("77")};
    };

    const auto compiled = runTask(DesktopAppVersion::resolve({.readPackageInfo = package}));
    EXPECT_EQ(compiled.version, QString::fromUtf8(app_build::kVersion));
    EXPECT_FALSE(compiled.version.isEmpty());

    // The arguments are the package reader, the build id and the marketing version, in that order,
    // while the result lists the version first.
    const auto both
        = runTask(DesktopAppVersion::resolve({package, QStringLiteral("202611031317"), QStringLiteral("0.3.18")}));
    EXPECT_EQ(both, (DesktopAppVersion {QStringLiteral("0.3.18"), QStringLiteral("202611031317")}));
    auto infoCount = [&] {
        int n = 0;
        for (const auto &entry : logs.entries())
            n += entry.scope == QStringLiteral("appVersion");
        return n;
    };
    // Taken after the two lookups above, so that only a record added by the fallback below is
    // counted.
    const int before = infoCount();

    // Only the marketing version is empty. The fallback works value by value: the version becomes
    // the packaged 9.9.9, while the build id stays 202611031317 instead of becoming 77.
    const auto info = runTask(desktopBugReportAppInfo({package, QStringLiteral("202611031317"), QString()}));
    EXPECT_EQ(info,
        (BugReportAppInfo {QStringLiteral("Quintrel"), QStringLiteral("quintrel"), QStringLiteral("9.9.9"),
            QStringLiteral("202611031317")}));
    ASSERT_EQ(infoCount(), before + 1);
    // Reading the last entry relies on the assertion above, which guarantees at least one record.
    const auto entry = logs.entries().back();
    EXPECT_EQ(entry.message, QStringLiteral("A compiled-in version value is missing; reporting packaged metadata."));
    EXPECT_EQ(*entry.fields,
        (Json {{"haveBuildId", true}, {"haveMarketingVersion", false}, {"packagedVersion", "9.9.9"},
            {"packagedBuildNumber", "77"}}));
}

TEST(BugReportFeedback, TriageFormsAreCappedAndShortWhenFieldsAreEmpty)
{
    BugReportSubmission submission;
    submission.reportId = QStringLiteral("bug_1_abcd");
    // Longer than the attribute cap: the triage message must keep all 500 characters, while no
    // attribute value may exceed 200.
    submission.draft.summary = QString(500, u'x');
    submission.package.appInfo = BugReportAppInfo {
        QStringLiteral("Quintrel"), QStringLiteral("quintrel"), QStringLiteral("0.3.18"), QStringLiteral("42")};
    submission.package.bytes = QByteArray(1234, 'z');
    submission.package.diagnosticEntryCount = 5;
    submission.user.email = QStringLiteral("a@example.test"); // not contactable: the draft did not allow it

    // Without a bundle, the message says so in place of a storage path. Empty description and
    // steps add no sections or headings.
    const auto feedback = BugReportFeedback::withoutBundle(submission);
    EXPECT_EQ(feedback.triageMessage(),
        QString(500, u'x') + QStringLiteral("\n\nDiagnostics bundle: not uploaded (device could not attest)"));
    const auto attributes = feedback.triageAttributes();
    ASSERT_EQ(attributes.size(), 11u);
    for (const auto &[key, value] : attributes)
        EXPECT_LE(value.size(), 200) << key.toStdString();
    // Finds an attribute by key. An absent key gives a visible marker, so a failed comparison
    // shows that the key was missing rather than its value empty.
    auto attribute = [&](const char *key) {
        for (const auto &[k, v] : attributes)
            if (k == QLatin1String(key))
                return v;
        return QStringLiteral("<missing>");
    };
    // Version and build number are joined with a plus sign.
    EXPECT_EQ(attribute("app_version"), QStringLiteral("0.3.18+42"));
    EXPECT_EQ(attribute("bundle_size_bytes"), QStringLiteral("1234"));
    EXPECT_EQ(attribute("diagnostic_entries"), QStringLiteral("5"));
    // True because the submission has no user id; the e-mail address it does have makes no
    // difference.
    EXPECT_EQ(attribute("anonymous"), QStringLiteral("true"));
    EXPECT_EQ(attribute("contactable"), QStringLiteral("false"));

    // Turns the same submission into the opposite case: a known user, contact allowed, and both
    // description and steps filled in.
    submission.user.userId = QStringLiteral("u1");
    submission.draft = {QStringLiteral("Crash"), QStringLiteral("desc"), QStringLiteral("1. go"), true};
    const auto uploaded
        = BugReportFeedback::forSubmission(submission, BugReportUploadResult {QStringLiteral("users/u1/b.zip")});
    EXPECT_EQ(uploaded.triageMessage(),
        QStringLiteral("Crash\n\nDiagnostics bundle: users/u1/b.zip\n\ndesc\n\nSteps to reproduce:\n1. go"));
    // The address was there all along; it is passed on now that the draft allows contact.
    EXPECT_EQ(uploaded.contactEmail, QStringLiteral("a@example.test"));
    // Read by position as the last two of the eleven attributes, so a changed order can fail here
    // even if the keys are all present.
    EXPECT_EQ(uploaded.triageAttributes()[9].second, QStringLiteral("false"));
    EXPECT_EQ(uploaded.triageAttributes()[10].second, QStringLiteral("true"));
}

} // namespace
} // namespace quintrel
