/*
 * Checks how a measured camera clock error becomes one notice, and how the controller keeps notice
 * and ledger in step while saves are slow or fail. The first tests call assess and dismiss
 * directly, feeding the ledger returned by one call into the next. The rest drive the controller
 * through a scripted store whose gate can hold a save half way, so that dismissing, queuing or
 * destroying the controller can happen during it.
 */
#include "quintrel_core/features/video_sync/domain/camera_clock_notices.h"
#include "quintrel_core/features/video_sync/presentation/camera_clock_notice_controller.h"

#include "quintrel_core/tests/features/video_sync/started_task.h"
#include "quintrel_core/tests/support/answer_gate.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

#include <stdexcept>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

using Brand = CameraClockBrand;
using Reason = CameraClockWithheldReason;
using State = CameraClockLedgerState;

const QDateTime kMay12 = QDateTime(QDate(2024, 5, 12), QTime(9, 0), QTimeZone::utc());

// Each clip sits at its stored offset, so its clock error is its capture start minus the
// session start plus that offset.
class StoredOffsetAlignment final : public SessionVideoSyncAlignment {
public:
    qint64 clipOffsetMs(const SessionVideoSegment &segment) const override { return segment.syncOffsetMs.value_or(0); }
    qint64 anchorStartMsOf(const QString &, qint64 fallbackMs) const override { return fallbackMs; }
    std::shared_ptr<const SessionVideoSyncAlignment> withReferenceOffset(qint64) const override
    {
        return std::make_shared<StoredOffsetAlignment>();
    }
    QStringList placementFingerprint() const override { return {}; }
};

SessionRecordingSummary sessionAt(const QDateTime &start, std::optional<qint64> keptErrorMs = std::nullopt)
{
    SessionRecordingSummary session;
    session.id = QStringLiteral("session-%1").arg(start.toMSecsSinceEpoch());
    session.startedAt = start;
    session.stoppedAt = start.addSecs(3600);
    session.videoCaptureWindow.cameraClockErrorMs = keptErrorMs;
    return session;
}

// With a sync offset of 0 the error comes out as errorMs: a capture start 31'000 ms after the
// session start reads as a clock 31 s ahead. The source is imported, which leaves the brand to the
// file name.
SessionVideoSegment wrongBy(const QString &group, const QString &fileName, qint64 errorMs, const QDateTime &start)
{
    SessionVideoSegment segment;
    segment.groupId = group;
    segment.sourceId = QStringLiteral("imported");
    segment.sourceFileName = fileName;
    segment.localPath = QStringLiteral("/clips/") + fileName;
    segment.syncOffsetMs = 0;
    segment.syncSource = QStringLiteral("chirp");
    segment.captureStartedAt = start.addMSecs(errorMs);
    return segment;
}

const QString kGoPro = QStringLiteral("GX010001.MP4");
const QString kGoPro2 = QStringLiteral("GX010002.MP4");
const QString kDji = QStringLiteral("DJI_0001.MP4");

CameraClockAssessment assessAt(const QDateTime &start, const QList<SessionVideoSegment> &segments,
    const CameraClockLedger &ledger = {}, const QStringList &order = {}, std::optional<qint64> kept = std::nullopt)
{
    const StoredOffsetAlignment alignment;
    return CameraClockNotices::assess(&alignment, order, ledger, segments, sessionAt(start, kept));
}

TEST(CameraClockNoticesTest, OneNoticePerBrandFromTheFirstGroupAndRightClocksAreRecorded)
{
    // The clip order c, b, a overrules the list order. Clip c is 2 s off and counts as right, so
    // dji goes into the ledger; b comes before a, so its 95 s and not the 31 s of a are shown.
    const auto assessment = assessAt(kMay12,
        {wrongBy("a", kGoPro, 31'000, kMay12), wrongBy("b", kGoPro2, 95'000, kMay12), wrongBy("c", kDji, -2'000, kMay12)},
        {}, {"c", "b", "a"});
    ASSERT_TRUE(assessment.notice);
    EXPECT_EQ(assessment.notice->brand, Brand::goPro);
    EXPECT_EQ(assessment.notice->groupId, "b"); // first of the brand in the clip order
    EXPECT_EQ(assessment.notice->error.errorMs, 95'000);
    EXPECT_EQ(assessment.notice->sessionStartedAt, kMay12);
    // goPro is missing here because showing a notice records nothing; the told entry comes from
    // dismiss.
    EXPECT_EQ(assessment.ledger, (CameraClockLedger {{Brand::dji, {State::ok, kMay12}}}));
    EXPECT_TRUE(assessment.withheld.empty());
}

TEST(CameraClockNoticesTest, ThirtySecondsIsStillRight)
{
    // The limit is inclusive in both directions: 30'000 ms is right and 30'001 ms is wrong. A
    // right clock is recorded and a wrong one is not, hence the opposite checks.
    for (const auto &[errorMs, wrong] : {std::pair {qint64(30'000), false}, {qint64(-30'000), false},
             {qint64(30'001), true}, {qint64(-30'001), true}}) {
        const auto assessment = assessAt(kMay12, {wrongBy("a", kGoPro, errorMs, kMay12)});
        EXPECT_EQ(assessment.notice.has_value(), wrong) << errorMs;
        EXPECT_EQ(assessment.ledger.contains(Brand::goPro), !wrong) << errorMs;
    }
}

TEST(CameraClockNoticesTest, TheLedgerTellsABrandAgainOnlyAfterALaterRightClock)
{
    const QDateTime june = kMay12.addDays(30);
    const QDateTime july = kMay12.addDays(60);

    // An older session opened after a newer one measured the clock right.
    const CameraClockLedger rightInJune {{Brand::goPro, {State::ok, june}}};
    auto older = assessAt(kMay12, {wrongBy("a", kGoPro, 60'000, kMay12)}, rightInJune);
    EXPECT_FALSE(older.notice);
    EXPECT_EQ(older.withheld, (std::map<Brand, Reason> {{Brand::goPro, Reason::setSince}}));
    // A right clock in an older session must not move the entry back from June to May, or wrong
    // sessions between the two would be told about again.
    auto olderRight = assessAt(kMay12, {wrongBy("a", kGoPro, 0, kMay12)}, rightInJune);
    EXPECT_EQ(olderRight.ledger, rightInJune);

    // Told, reopened: withheld; then right in June, wrong again in July: told again.
    auto told = CameraClockNotices::dismiss({}, *assessAt(kMay12, {wrongBy("a", kGoPro, 60'000, kMay12)}).notice);
    EXPECT_EQ(told, (CameraClockLedger {{Brand::goPro, {State::told, kMay12}}}));
    auto reopened = assessAt(kMay12, {wrongBy("a", kGoPro, 60'000, kMay12)}, told);
    EXPECT_FALSE(reopened.notice);
    EXPECT_EQ(reopened.withheld, (std::map<Brand, Reason> {{Brand::goPro, Reason::alreadyTold}}));
    // A later right clock replaces the told entry, and that replacement is what allows the July
    // notice.
    auto setRight = assessAt(june, {wrongBy("a", kGoPro, 1'000, june)}, told);
    EXPECT_EQ(setRight.ledger, rightInJune);
    auto wrongAgain = assessAt(july, {wrongBy("a", kGoPro, 60'000, july)}, setRight.ledger);
    ASSERT_TRUE(wrongAgain.notice);
    EXPECT_EQ(wrongAgain.notice->brand, Brand::goPro);
}

TEST(CameraClockNoticesTest, ErrorsTheSessionAlreadyRecordedAreWithheld)
{
    // The session already holds an error of 3'590'000 ms, 10 s from the measured 3'600'000 ms, so
    // the clip tells nothing new. The brand is withheld and the ledger gets neither ok nor told.
    const auto kept = assessAt(kMay12, {wrongBy("a", kDji, 3'600'000, kMay12)}, {}, {}, 3'590'000);
    EXPECT_FALSE(kept.notice);
    EXPECT_EQ(kept.withheld, (std::map<Brand, Reason> {{Brand::dji, Reason::setByQuintrel}}));
    EXPECT_TRUE(kept.ledger.empty());

    // Nothing is measured without an alignment.
    EXPECT_FALSE(CameraClockNotices::assess(nullptr, {}, {}, {wrongBy("a", kDji, 90'000, kMay12)}, sessionAt(kMay12)).notice);
}

class ScriptedLedgerStore final : public CameraClockLedgerStore {
public:
    QCoro::Task<CameraClockLedger> load() override
    {
        ++loads;
        CameraClockLedger copy = stored; // co_return of a member would move it out
        co_return copy;
    }
    QCoro::Task<> save(CameraClockLedger ledger) override
    {
        // The count goes up before the gate, so it includes saves that are still waiting or that
        // fail. stored changes last, so a held or failed save leaves the previous ledger readable.
        ++saves;
        co_await gate.pass();
        if (failSaves)
            throw std::runtime_error("preferences are read-only");
        stored = std::move(ledger);
    }

    CameraClockLedger stored;
    int loads = 0;
    int saves = 0;
    bool failSaves = false;
    AnswerGate gate;
};

struct NoticeControllerFixture : ::testing::Test {
    NoticeControllerFixture() { runTask(logs.log.setVerbosity(DiagnosticLogVerbosity::trace)); }

    QCoro::Task<> assess(const QList<SessionVideoSegment> &segments)
    {
        // Each call makes a new alignment object, so repeated inputs are equal in content without
        // being the same objects.
        return controller.assess(std::make_shared<StoredOffsetAlignment>(), {}, segments, sessionAt(kMay12));
    }
    QStringList messages()
    {
        QStringList texts;
        for (const auto &entry : logs.entries())
            texts.append(entry.message);
        return texts;
    }

    LoggingTestScope logs;
    ScriptedLedgerStore store;
    CameraClockNoticeController controller {store};
    // Both errors are beyond 30 s, so assessing these clips finds no right clock and has nothing
    // to save.
    QList<SessionVideoSegment> twoWrong {wrongBy("a", kGoPro, 45'000, kMay12), wrongBy("b", kDji, -120'000, kMay12)};
};

TEST_F(NoticeControllerFixture, ShowsOneNoticeAndUnchangedInputsQueueNothing)
{
    int notified = 0;
    auto subscription = controller.addListener([&] { ++notified; });
    runTask(assess(twoWrong));
    ASSERT_TRUE(controller.notice());
    EXPECT_EQ(controller.notice()->brand, Brand::goPro);
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(messages().contains("Showing the camera clock notice"));

    runTask(assess(twoWrong));
    runTask(assess(twoWrong));
    EXPECT_EQ(store.loads, 1);
    EXPECT_EQ(store.saves, 0);
    EXPECT_EQ(notified, 1);
}

TEST_F(NoticeControllerFixture, DismissingRecordsTheBrandAndShowsTheNextOne)
{
    runTask(assess(twoWrong));
    // Dismissing also brings up the next notice from the same inputs: goPro is now withheld as
    // told, which lets dji through.
    runTask(controller.dismiss());
    EXPECT_EQ(store.stored.at(Brand::goPro), (CameraClockLedgerEntry {State::told, kMay12}));
    ASSERT_TRUE(controller.notice());
    EXPECT_EQ(controller.notice()->brand, Brand::dji);
    EXPECT_EQ(controller.withheld(), (std::map<Brand, Reason> {{Brand::goPro, Reason::alreadyTold}}));

    runTask(controller.dismiss());
    EXPECT_FALSE(controller.notice());
    EXPECT_EQ(store.stored.size(), 2u);
    runTask(controller.dismiss()); // nothing shown: nothing to do
    EXPECT_EQ(store.saves, 2);
}

TEST_F(NoticeControllerFixture, ADismissalDuringAnAssessmentsSaveWins)
{
    runTask(assess({wrongBy("a", kGoPro, 45'000, kMay12)}));
    ASSERT_TRUE(controller.notice());

    store.gate.hold();
    // The right dji clock gives this assessment an entry to save, so it stops at the gate. Without
    // such a clip the loop below would never end.
    Started saving(assess({wrongBy("a", kGoPro, 45'000, kMay12), wrongBy("b", kDji, 0, kMay12)}));
    while (store.gate.waiting == 0)
        drainPostedEvents();
    Started dismissed(controller.dismiss());
    EXPECT_FALSE(controller.notice()); // hidden at once
    int shownAgain = 0;
    // Added after the notice was hidden, so it counts just the notifications at which a notice is
    // visible again.
    auto subscription = controller.addListener([&] { shownAgain += controller.notice() ? 1 : 0; });
    store.gate.release();
    saving.value();
    dismissed.value();

    EXPECT_FALSE(controller.notice());
    EXPECT_EQ(shownAgain, 0);
    // Both entries must survive: the held save may not overwrite the dismissal, and the dismissal
    // may not drop the dji entry.
    EXPECT_EQ(store.stored,
        (CameraClockLedger {{Brand::goPro, {State::told, kMay12}}, {Brand::dji, {State::ok, kMay12}}}));
}

TEST_F(NoticeControllerFixture, FailedSavesAreLoggedAndTheSameInputsAreAssessedAgain)
{
    // The right dji clock is needed so that the first assessment tries to save at all; with
    // twoWrong the failure would not occur.
    const QList<SessionVideoSegment> wrongAndRight {wrongBy("a", kGoPro, 45'000, kMay12), wrongBy("b", kDji, 0, kMay12)};
    store.failSaves = true;
    runTask(assess(wrongAndRight));
    EXPECT_FALSE(controller.notice());
    EXPECT_TRUE(messages().contains("Camera clock notice could not be assessed"));

    runTask(assess(wrongAndRight)); // the ledger in memory has the entry already: nothing to save
    ASSERT_TRUE(controller.notice());
    EXPECT_EQ(store.saves, 1);

    // A failed acknowledgement still hides the notice, while the store keeps no trace of it.
    runTask(controller.dismiss());
    EXPECT_TRUE(messages().contains("Camera clock notice acknowledgement was not saved"));
    EXPECT_FALSE(controller.notice());
    EXPECT_TRUE(store.stored.empty());
}

} // namespace

namespace {

TEST(CameraClockNoticeControllerLifetimeTest, StepsQueuedWhenTheControllerGoesEndWithoutIt)
{
    LoggingTestScope logs;
    ScriptedLedgerStore store;
    // Held by pointer so that the test can destroy it while its tasks are unfinished; the store
    // and its gate, declared earlier, outlive it.
    auto controller = std::make_unique<CameraClockNoticeController>(store);
    store.gate.hold();
    Started saving(controller->assess(std::make_shared<StoredOffsetAlignment>(), {},
        {wrongBy("a", kGoPro, 45'000, kMay12), wrongBy("b", kDji, 0, kMay12)}, sessionAt(kMay12)));
    while (store.gate.waiting == 0)
        drainPostedEvents();
    // Started while the first save is held. After the reset both tasks must still finish without
    // the destroyed controller, and the save count stays at 1.
    Started queued(controller->assess(std::make_shared<StoredOffsetAlignment>(), {}, {}, sessionAt(kMay12)));
    controller.reset();
    store.gate.release();
    saving.value();
    queued.value();
    EXPECT_EQ(store.saves, 1);
}

} // namespace
