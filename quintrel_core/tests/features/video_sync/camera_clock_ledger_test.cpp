/*
 * Tests how a clip is assigned a camera brand, how one ledger entry becomes JSON and is read back,
 * and how the whole ledger is kept as text in preferences. The brand and entry tests run tables of
 * good and bad input through plain functions. The store tests share a fixture whose fake
 * preferences can be filled with raw text or told to refuse writes, so later checks build on what
 * earlier steps left stored.
 */
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_sync/data/preferences_camera_clock_ledger_store.h"
#include "quintrel_core/features/video_sync/domain/camera_clock_brand.h"

#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

TEST(CameraClockBrandTest, ClipsAreToldApartBySourceNameAndFolder)
{
    struct Case {
        const char *sourceId;
        std::optional<QString> fileName;
        QString localPath;
        std::optional<QString> folder;
        CameraClockBrand brand;
    };
    // The first row shows the order of the rules: GX010123.MP4 looks like a goPro name, yet the
    // source id insta360 decides. Imported clips are judged by name and then by folder, where
    // 100GOPRO matches but 1000GOPRO, with one digit more, does not.
    const Case cases[] = {
        {"insta360", QStringLiteral("GX010123.MP4"), {}, std::nullopt, CameraClockBrand::insta360},
        {"dji", std::nullopt, QStringLiteral("/v/clip.mp4"), std::nullopt, CameraClockBrand::dji},
        {"gopro", QStringLiteral("GX010123.MP4"), {}, std::nullopt, CameraClockBrand::goPro},
        {"gopro", QStringLiteral("gopr0042.mov"), {}, std::nullopt, CameraClockBrand::goPro},
        {"imported", QStringLiteral("  DJI_0001.MP4 "), {}, std::nullopt, CameraClockBrand::dji},
        {"imported", QStringLiteral("DJI_20240512093011_0007_D.MP4"), {}, std::nullopt, CameraClockBrand::dji},
        {"imported", QStringLiteral("VID_20240512_093011_00_012.insv"), {}, std::nullopt, CameraClockBrand::insta360},
        // A blank file name falls back to the last part of the local path.
        {"imported", QStringLiteral("  "), QStringLiteral("C:\\cards\\GH012345.MP4"), std::nullopt, CameraClockBrand::goPro},
        {"imported", QStringLiteral("clip.mp4"), {}, QStringLiteral("/media/DCIM/100GOPRO"), CameraClockBrand::goPro},
        {"imported", QStringLiteral("clip.mp4"), {}, QStringLiteral("E:\\DCIM\\DJI_001\\"), CameraClockBrand::dji},
        {"imported", QStringLiteral("clip.mp4"), {}, QStringLiteral("/media/1000GOPRO"), CameraClockBrand::other},
    };
    for (const auto &c : cases) {
        SessionVideoSegment segment;
        segment.sourceId = QString::fromLatin1(c.sourceId);
        segment.sourceFileName = c.fileName;
        segment.localPath = c.localPath;
        segment.sourceFolder = c.folder;
        EXPECT_EQ(cameraClockBrandOf(segment), c.brand) << c.sourceId << " " << c.fileName.value_or("-").toStdString();
    }
    // Keys are matched by exact case, so the enumerator's spelling goPro is not a key.
    EXPECT_EQ(cameraClockBrandForKey(u"gopro"), CameraClockBrand::goPro);
    EXPECT_FALSE(cameraClockBrandForKey(u"goPro"));
}

QDateTime utcMs(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()); }

TEST(CameraClockLedgerTest, EntriesReadOnlyKnownStatesWithIntegerTimes)
{
    const CameraClockLedgerEntry told {CameraClockLedgerState::told, utcMs(1'700'000'000'123)};
    // The exact text fixes the member order as well: state comes first, although sorted keys would
    // put sessionStartedAtMs before it.
    EXPECT_EQ(told.toJson().dump(), R"({"state":"told","sessionStartedAtMs":1700000000123})");
    EXPECT_EQ(CameraClockLedgerEntry::tryFromJson(told.toJson()), told);
    // Each text breaks one rule: not an object, no time, an unknown state, a fractional time, a
    // time held as a string, a state that is a number. None may be rounded or converted into an
    // entry.
    for (const char *bad : {R"([])", R"({"state":"ok"})", R"({"state":"shown","sessionStartedAtMs":1})",
             R"({"state":"ok","sessionStartedAtMs":1.5})", R"({"state":"ok","sessionStartedAtMs":"1"})",
             R"({"state":1,"sessionStartedAtMs":1})"}) {
        EXPECT_FALSE(CameraClockLedgerEntry::tryFromJson(Json::parse(bad))) << bad;
    }
}

struct LedgerStoreFixture : ::testing::Test {
    LedgerStoreFixture() { runTask(logs.log.setVerbosity(DiagnosticLogVerbosity::trace)); }

    CameraClockLedger loadFrom(const QString &text)
    {
        // Replaces whatever is stored, so a later load in the same test sees this text alone.
        preferences.setString(QStringLiteral("camera_clock_notice_ledger"), text);
        return runTask(store.load());
    }
    int unreadableLogs()
    {
        int count = 0;
        for (const auto &entry : logs.entries())
            count += entry.message == u"Stored camera clock notices were unreadable; starting afresh." ? 1 : 0;
        return count;
    }

    LoggingTestScope logs;
    FakePreferencesStore preferences;
    PreferencesCameraClockLedgerStore store {preferences};
};

TEST_F(LedgerStoreFixture, UnreadableLedgersReadAsEmptyAndBadMembersAreDropped)
{
    EXPECT_TRUE(runTask(store.load()).empty());
    EXPECT_TRUE(loadFrom(QString()).empty());
    EXPECT_EQ(unreadableLogs(), 0);
    EXPECT_TRUE(loadFrom(QStringLiteral("[]")).empty());
    EXPECT_TRUE(loadFrom(QStringLiteral("{not json")).empty());
    // One entry for the text of the wrong JSON type and one for the text that does not parse.
    EXPECT_EQ(unreadableLogs(), 2);

    // Damage inside a valid object costs just the member it is in: sony is no known brand and sure
    // is no known state, so gopro alone is kept and the count of unreadable ledgers stays at 2.
    const auto ledger = loadFrom(QStringLiteral(R"({"sony":{"state":"told","sessionStartedAtMs":5},)"
                                                R"("dji":{"state":"sure","sessionStartedAtMs":5},)"
                                                R"("gopro":{"state":"told","sessionStartedAtMs":7}})"));
    EXPECT_EQ(ledger, (CameraClockLedger {{CameraClockBrand::goPro, {CameraClockLedgerState::told, utcMs(7)}}}));
    EXPECT_EQ(unreadableLogs(), 2);
}

TEST_F(LedgerStoreFixture, SavedLedgersReadBackAndRefusedWritesFail)
{
    // Listed with other first, yet the stored text must start with gopro, so the text does not
    // depend on the order of insertion.
    const CameraClockLedger ledger {{CameraClockBrand::other, {CameraClockLedgerState::ok, utcMs(10)}},
        {CameraClockBrand::goPro, {CameraClockLedgerState::told, utcMs(20)}}};
    runTask(store.save(ledger));
    EXPECT_EQ(preferences.getString(QStringLiteral("camera_clock_notice_ledger")),
        QStringLiteral(R"({"gopro":{"state":"told","sessionStartedAtMs":20},"other":{"state":"ok","sessionStartedAtMs":10}})"));
    EXPECT_EQ(runTask(store.load()), ledger);

    preferences.setRefuseWrites(true);
    // A refused write has to reach the caller as an exception, and the load after it must still
    // give the earlier ledger rather than the empty one.
    EXPECT_THROW(runTask(store.save({})), CameraClockLedgerSaveError);
    EXPECT_EQ(runTask(store.load()), ledger);
}

} // namespace
