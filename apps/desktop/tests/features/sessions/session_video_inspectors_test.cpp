/*
 * Builds the manage and sync inspectors of the video section over a real view model and file
 * stores in temporary folders, then finds their widgets by object name and checks texts, states
 * and clicks. The fixture writes and links three chapters, loads the model and attaches a
 * controller to a host whose answers are plain fields. Tests set those fields or the locale, build
 * an inspector and drain posted events before reading it; a later host change needs
 * publishChange() and another drain. The last two tests check rule functions without the fixture.
 */
#include "apps/desktop/features/sessions/presentation/session_video_inspectors.h"

#include "apps/desktop/features/session_video/desktop_session_video_section_controller.h"
#include "apps/desktop/features/session_video/desktop_session_video_view_model.h"
#include "apps/desktop/features/session_video/session_video_clip_assignment.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_core/features/session_video/data/file_session_video_composition_store.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/features/video_sync/presentation/session_video_auto_sync_controller.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/features/session/history_fixtures.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/locale_formats.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <QtCore/QSet>

#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// Returns the value of the first inspector field with this object name. The marker for a missing
// field differs from an empty value, so a test can claim that a row does not exist.
QString shown(QWidget *root, const QString &key)
{
    for (auto *f : root->findChildren<DesktopInspectorField *>()) {
        if (f->objectName() == key)
            return f->shownValue();
    }
    return QStringLiteral("<absent>");
}

// Counts labels whose whole text equals the given one, at any depth below the root. Text that
// merely contains it does not count.
int labelsReading(const QWidget &root, const QString &text)
{
    int count = 0;
    for (const QLabel *label : root.findChildren<QLabel *>())
        count += label->text() == text ? 1 : 0;
    return count;
}

// One recording of three chapters, linked where it lies.
class SessionVideoInspectorsTest : public ::testing::Test {
protected:
    // Reads zoom, syncOffsetMs and lastDurationUnknown while it builds the segments. Derived
    // fixtures therefore set them in their constructors, which run before SetUp; setting them in a
    // test body would come too late.
    void SetUp() override
    {
        localization.setLocale(AppLocale::fromString(u"en"));
        QList<SessionVideoSegment> segments;
        for (int chapter = 1; chapter <= 3; ++chapter) {
            // The files lie outside the folder the stores use, as linked footage does.
            const QString path = m_outside.filePath(QStringLiteral("GX0%1.MP4").arg(chapter));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // One byte is enough for the file to exist. The sizes expected below come from
            // fileSizeBytes in the record, not from the disk.
            file.write("x");
            SessionVideoSegment segment;
            segment.localPath = path;
            segment.groupId = "rec";
            segment.chapterIndex = chapter;
            // The chapters follow each other without a gap: chapter 2 runs from 60'000 to 120'000.
            segment.sessionStartMs = (chapter - 1) * 60000;
            segment.sessionEndMs = chapter * 60000;
            // Just the measured duration is left out; the third chapter keeps its span in the
            // session.
            if (!(lastDurationUnknown && chapter == 3))
                segment.durationMs = 60000;
            segment.fileSizeBytes = 1000000;
            segment.zoomScale = zoom;
            segment.syncOffsetMs = syncOffsetMs;
            segments.append(segment);
        }
        // The segments go through the link store and are loaded back by the view model, so the
        // tests work on what was stored.
        runTask(links.saveSegmentsUnchecked(session, segments));
        DesktopSessionVideoViewModelServices services;
        services.links = &links;
        services.compositions = &compositions;
        // No path counts as managed, so the chapters are treated as linked footage unless the host
        // reports another origin.
        services.isManagedVideoPath = [](const QString &) { return false; };
        services.deleteFile = [](const QString &) {};
        model = std::make_unique<DesktopSessionVideoViewModel>(services, session);
        runTask(model->load());
        QList<SessionVideoClip> clips;
        // Each stored chapter gets one resolved clip with its path and group, so none of the three
        // is left unresolved.
        for (const SessionVideoSegment &segment : model->segments()) {
            SessionVideoClip clip;
            clip.path = segment.localPath;
            clip.groupId = segment.groupId;
            clips.append(clip);
        }
        model->updateResolvedVideoClips(clips, true);
        // Set before attach, so that viewModel() already gives the loaded model when the
        // controller asks its host.
        host.vm = model.get();
        controller.attach(&host);
    }
    // The controller lets go of the host first, because the host still points to the model that is
    // disposed last.
    void TearDown() override
    {
        controller.detach(&host);
        controller.dispose();
        model->dispose();
    }

    // Stands in for the section. Questions are answered from fields a test can set, and requested
    // seeks and copies are recorded so that a test can compare them.
    struct Host final : DesktopSessionVideoSectionHost {
        DesktopSessionVideoViewModel *vm = nullptr;
        std::optional<SessionVideoClipOrigin> origin;
        std::optional<SessionVideoClipAssignment> assignment;
        std::optional<LinkedFootageUnavailability> unavailability;
        std::optional<SessionAudioTrack> audio;
        // Holds full paths as written by SetUp, so a test has to build them from m_outside; a bare
        // file name would match nothing.
        QSet<QString> missingFiles;
        std::vector<qint64> seeks;
        QStringList copied;
        DesktopSessionVideoViewModel *viewModel() const override { return vm; }
        // The recording is always on a camera tile, which is what lets the manage inspector offer
        // zoom for it.
        QStringList cameraTileClipGroupIds() const override { return {"rec"}; }
        QCoro::Task<> deleteClipGroup(QString) override { co_return; }
        std::optional<SessionVideoClipOrigin> clipOriginFor(const QString &) const override { return origin; }
        std::optional<SessionVideoClipAssignment> assignmentFor(const QString &) const override { return assignment; }
        std::optional<LinkedFootageUnavailability> clipUnavailabilityFor(const QString &) const override { return unavailability; }
        std::optional<SessionAudioTrack> alignedAudioTrack() const override { return audio; }
        bool clipFileMissing(const SessionVideoSegment &segment) const override { return missingFiles.contains(segment.localPath); }
        QCoro::Task<> copyClipGroupIntoLibrary(QString group) override
        {
            copied << group;
            co_return;
        }
        QCoro::Task<> seekTelemetry(qint64 telemetryMs, bool) override
        {
            // Records the session time that was asked for, so a test can tell it from the stage
            // time shown on the row.
            seeks.push_back(telemetryMs);
            co_return;
        }
        std::optional<qint64> stageClockMsFor(qint64 telemetryMs) const override
        {
            // A lead of 30'000 turns session time 30'000 into 60'000 on the stage; without a lead
            // the answer is that there is no stage time.
            return stageLeadMs ? std::optional<qint64>(telemetryMs + *stageLeadMs) : std::nullopt;
        }
        // How far the stage's clock runs ahead of the session's; no stage without it.
        std::optional<qint64> stageLeadMs;
    };

    double zoom = 1.0;
    std::optional<qint64> syncOffsetMs;
    bool lastDurationUnknown = false;
    QTemporaryDir m_root;
    QTemporaryDir m_outside;
    LocalizationService localization;
    SessionRecordingSummary session = historySession("session-1", "T", "gp", {2025, 3, 5}, {});
    SessionVideoCleanupExportGuard guard;
    SessionVideoOperationGate gate;
    // Takes the guard, the gate and the root folder in its initialiser, so all three have to be
    // declared above it.
    FileSessionVideoLinkStore links {guard,
        std::make_shared<const Mp4VideoMetadataProbe>(std::make_shared<const Mp4DisplayFrameProbe>()), gate, m_root.path()};
    FileSessionVideoCompositionStore compositions {m_root.path()};
    // Declared after the stores whose addresses it is given, so it is destroyed before them.
    std::unique_ptr<DesktopSessionVideoViewModel> model;
    DesktopSessionVideoSectionController controller;
    Host host;
};

TEST_F(SessionVideoInspectorsTest, ManageSumsTheRecordingsChaptersAndAlignsIt)
{
    QStringList aligned;
    // The callback stands for the page's reaction to Align and receives the group of the recording
    // shown.
    SessionManageInspector inspector(*model, controller, localization, [&](const QString &group) { aligned << group; });
    drainPostedEvents();
    // Three chapters of 60 seconds each.
    EXPECT_EQ(shown(&inspector, "desktop-session-manage-duration"), "03:00");
    // The expected text comes from the same formatter, so the test pins the sum of 3'000'000 bytes
    // and not the way it is written.
    EXPECT_EQ(shown(&inspector, "desktop-session-manage-size"), formatStorageBytes(3000000, "en"));
    // A tile clip at zoom 1 can zoom in only, and has nothing to reset.
    ASSERT_NE(inspector.findChild<QToolButton *>("desktop-session-manage-zoom-in"), nullptr);
    EXPECT_TRUE(inspector.findChild<QToolButton *>("desktop-session-manage-zoom-in")->isEnabled());
    EXPECT_FALSE(inspector.findChild<QToolButton *>("desktop-session-manage-zoom-out")->isEnabled());
    EXPECT_FALSE(inspector.findChild<QPushButton *>("desktop-session-manage-reset-framing")->isEnabled());
    EXPECT_EQ(shown(&inspector, "desktop-session-manage-zoom-value"), QStringLiteral("1×"));
    EXPECT_EQ(labelsReading(inspector, localization.l10n().videoSyncStatusUnsynced()), 2); // title and sync header
    inspector.findChild<QPushButton *>("desktop-session-manage-align")->click();
    // Checked without draining, so the callback has to run within the click.
    EXPECT_EQ(aligned, QStringList{"rec"});
}

TEST_F(SessionVideoInspectorsTest, ManageCountsOnlyTheChaptersHereAndNamesADeletedOne)
{
    // With one chapter deleted the recording still resolves as linked (or managed): the storage
    // says that chapter is not found, in the error colour.
    host.missingFiles = {m_outside.filePath("GX02.MP4")};
    // The missing chapter outranks the origin: both origins must lead to the same storage text.
    for (const SessionVideoClipOrigin origin : {SessionVideoClipOrigin::linked, SessionVideoClipOrigin::managed}) {
        SCOPED_TRACE(sessionVideoClipOriginText(origin).toStdString());
        host.origin = origin;
        SessionManageInspector inspector(*model, controller, localization, [](const QString &) {});
        drainPostedEvents();
        // GX02 is left out of both sums, leaving two chapters of 60 seconds and of 1'000'000
        // bytes.
        EXPECT_EQ(shown(&inspector, "desktop-session-manage-duration"), "02:00");
        EXPECT_EQ(shown(&inspector, "desktop-session-manage-size"), formatStorageBytes(2000000, "en"));
        // The file name is wrapped in direction isolates, so the expected text needs the same
        // wrapping to match.
        EXPECT_EQ(shown(&inspector, "desktop-session-manage-storage"),
            "Not found · " + firstStrongIsolated(QStringLiteral("GX02.MP4")));
        auto *storage = inspector.findChild<DesktopInspectorField *>("desktop-session-manage-storage");
        ASSERT_NE(storage, nullptr);
        EXPECT_EQ(storage->valueColor(), std::optional<QColor>(DesktopColors::of(DesktopColors::error)));
    }
    host.origin = SessionVideoClipOrigin::linkedMissing;
    // None of its files is here: the recording keeps the facts it was linked with.
    host.missingFiles = {m_outside.filePath("GX01.MP4"), m_outside.filePath("GX02.MP4"), m_outside.filePath("GX03.MP4")};
    SessionManageInspector inspector(*model, controller, localization, [](const QString &) {});
    drainPostedEvents();
    EXPECT_EQ(shown(&inspector, "desktop-session-manage-duration"), "03:00");
    // With the whole recording gone, no single chapter is named.
    EXPECT_EQ(shown(&inspector, "desktop-session-manage-storage"), "Not found");
}

class ZoomedInspectorsTest : public SessionVideoInspectorsTest {
protected:
    // Set here because SetUp copies the zoom into the segments before the test body starts.
    ZoomedInspectorsTest() { zoom = 1.5; }
};

TEST_F(ZoomedInspectorsTest, TheZoomShowsNoTrailingZeroInTheLocalesForm)
{
    SessionManageInspector inspector(*model, controller, localization, [](const QString &) {});
    drainPostedEvents();
    EXPECT_EQ(shown(&inspector, "desktop-session-manage-zoom-value"), QStringLiteral("1.5×"));
    localization.setLocale(AppLocale::fromString(u"de"));
    // A second inspector is built after the locale change, so the German form is checked on a
    // fresh widget.
    SessionManageInspector german(*model, controller, localization, [](const QString &) {});
    drainPostedEvents();
    // The decimal sign follows the locale here, unlike the sync offset, which keeps its point in
    // German too.
    EXPECT_EQ(shown(&german, "desktop-session-manage-zoom-value"), QStringLiteral("1,5×"));
}

// An offset that no sync method placed: the manage inspector names it as the page's header does.
class UnverifiedOffsetInspectorsTest : public SessionVideoInspectorsTest {
protected:
    // Gives the segments an offset but no record of how it was found, which is what makes the
    // status unverified.
    UnverifiedOffsetInspectorsTest() { syncOffsetMs = 30'000; }
};

TEST_F(UnverifiedOffsetInspectorsTest, ManageNamesTheOffsetNotVerifiedAsTheHeaderDoes)
{
    SessionManageInspector inspector(*model, controller, localization, [](const QString &) {});
    drainPostedEvents();
    // Asserted first, because the label counts below mean something only when the model itself
    // reports this status.
    ASSERT_EQ(desktopSessionVideoSyncStatus(*model), SessionVideoSyncStatus::unverified);
    // One in the title and one in the sync header, as in the unsynced case; the zero below shows
    // that neither place kept the other status.
    EXPECT_EQ(labelsReading(inspector, localization.l10n().videoSyncStatusUnverified()), 2);
    EXPECT_EQ(labelsReading(inspector, localization.l10n().videoSyncStatusUnsynced()), 0);
}

TEST_F(SessionVideoInspectorsTest, SyncShowsTheFilesOffsetAndKeepsSaveForAnUnsavedOffset)
{
    QStringList done;
    SessionSyncInspector inspector(session, *model, controller, localization, [&] { done << "done"; });
    drainPostedEvents();
    // Zero is written without a sign, while an offset other than zero carries a plus or a minus.
    EXPECT_EQ(shown(&inspector, "desktop-session-sync-offset"), "0.00s");
    EXPECT_FALSE(inspector.findChild<QPushButton *>("desktop-session-sync-save")->isEnabled());
    auto *facts = inspector.findChild<QLabel *>("desktop-session-sync-title-subtitle");
    ASSERT_NE(facts, nullptr);
    // The length is the sum of the three chapters, and each part stands in its own direction
    // isolates, U+2068 and U+2069.
    EXPECT_EQ(facts->text(), QStringLiteral(u"\u206803:00\u2069 · \u20683 files\u2069"));
    // Moves the footage without saving, which is what enables Save and brings up the unsaved
    // label.
    model->nudgeVideoEarlier();
    drainPostedEvents();
    EXPECT_TRUE(inspector.findChild<QPushButton *>("desktop-session-sync-save")->isEnabled());
    EXPECT_NE(inspector.findChild<QLabel *>("desktop-session-sync-unsaved"), nullptr);
    inspector.findChild<QPushButton *>("desktop-session-sync-discard")->click();
    drainPostedEvents();
    // Discard has to undo the nudge in the model and not just hide the label.
    EXPECT_FALSE(model->hasUnsavedSyncOffset());
    inspector.findChild<QPushButton *>("desktop-session-sync-done")->click();
    EXPECT_EQ(done, QStringList{"done"});
}

// A chapter whose length was never measured: the recording's length is not known as a whole.
class UnmeasuredChapterInspectorsTest : public SessionVideoInspectorsTest {
protected:
    // SetUp then leaves out the third chapter's duration, so two of the three lengths are known.
    UnmeasuredChapterInspectorsTest() { lastDurationUnknown = true; }
};

TEST_F(UnmeasuredChapterInspectorsTest, SyncFactsFallBackToTheFirstChaptersLengthAndManageSumsTheKnownOnes)
{
    // Both inspectors are built on the same model, so the difference in length comes from their
    // own rules and not from the data.
    SessionSyncInspector sync(session, *model, controller, localization, [] {});
    SessionManageInspector manage(*model, controller, localization, [](const QString &) {});
    drainPostedEvents();
    auto *facts = sync.findChild<QLabel *>("desktop-session-sync-title-subtitle");
    ASSERT_NE(facts, nullptr);
    // A sum with a gap would pass for the whole length, so the sync title shows the first
    // chapter's 01:00 but still counts three files.
    EXPECT_EQ(facts->text(), QStringLiteral(u"\u206801:00\u2069 · \u20683 files\u2069"));
    // The manage inspector adds up what is known, 60 + 60 seconds.
    EXPECT_EQ(shown(&manage, "desktop-session-manage-duration"), QStringLiteral("02:00"));
}

TEST_F(SessionVideoInspectorsTest, SyncShowsTheOffsetInTheOneSignedSecondsFormOfEveryLanguage)
{
    localization.setLocale(AppLocale::fromString(u"de"));
    // Nudged first because the pattern below demands a sign, and an offset of zero is shown
    // without one.
    model->nudgeVideoEarlier();
    SessionSyncInspector inspector(session, *model, controller, localization, [] {});
    drainPostedEvents();
    const QString offset = shown(&inspector, "desktop-session-sync-offset");
    // Two decimals after a point, even though German writes a decimal comma elsewhere.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[+-]\\d+\\.\\d\\ds$")).match(offset).hasMatch())
        << offset.toStdString();
}

TEST_F(SessionVideoInspectorsTest, ManageSaysWhereTheFootageIsAndCopiesLinkedFootage)
{
    struct Case {
        SessionVideoClipOrigin origin;
        std::optional<QString> volume;
        const char *text;
        bool error;
        bool copy;
    };
    // A copy is offered where the footage is linked and may still be read, at once or when its
    // drive returns. Managed footage needs none, and missing or refused footage offers none. The
    // drive's name changes the text but neither the colour nor the copy button.
    const Case cases[] = {
        {SessionVideoClipOrigin::managed, std::nullopt, "In Quintrel", false, false},
        {SessionVideoClipOrigin::linked, std::nullopt, "Linked", false, true},
        {SessionVideoClipOrigin::linkedUnavailable, std::nullopt, "Video drive disconnected", true, true},
        {SessionVideoClipOrigin::linkedUnavailable, QStringLiteral("TRACKDAY"), "\u201cTRACKDAY\u201d isn\u2019t connected", true, true},
        {SessionVideoClipOrigin::linkedMissing, std::nullopt, "Not found", true, false},
        {SessionVideoClipOrigin::linkedRefused, std::nullopt, "Can\u2019t open", true, false},
    };
    host.assignment = SessionVideoClipAssignment{SessionVideoClipAssignmentKind::camera, 1, false};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        host.origin = c.origin;
        // Given for each origin, also those that are not unavailable, so the test shows that the
        // other origins ignore it.
        host.unavailability = LinkedFootageUnavailability{LinkedFootageUnavailableReason::volumeMissing, c.volume};
        // The host outlives the loop, so an earlier case's copy would otherwise still be in the
        // list.
        host.copied.clear();
        SessionManageInspector inspector(*model, controller, localization, [](const QString &) {});
        drainPostedEvents();
        // For managed footage the expected text is taken from the localisation and not from the
        // table. The other texts are decoded as UTF-8 because they contain curly quotes.
        const QString expected = c.origin == SessionVideoClipOrigin::managed ? localization.l10n().desktopVideoStorageManaged()
                                                                              : QString::fromUtf8(c.text);
        EXPECT_EQ(shown(&inspector, "desktop-session-manage-storage"), expected);
        for (auto *field : inspector.findChildren<DesktopInspectorField *>("desktop-session-manage-storage"))
            EXPECT_EQ(field->valueColor() == DesktopColors::of(DesktopColors::error), c.error);
        auto *copy = inspector.findChild<QPushButton *>("desktop-session-manage-copy");
        // The button must be absent, not merely disabled, where no copy is offered.
        EXPECT_EQ(copy != nullptr, c.copy);
        if (copy) {
            copy->click();
            drainPostedEvents();
            EXPECT_EQ(host.copied, QStringList{"rec"});
        }
        auto *subtitle = inspector.findChild<QLabel *>("desktop-session-manage-title-subtitle");
        ASSERT_NE(subtitle, nullptr);
        EXPECT_TRUE(subtitle->text().contains("2")) << subtitle->text().toStdString(); // camera slot 1 reads as 2
    }
    // Checks the shared label function itself: a known drive name selects the wording that
    // includes it.
    EXPECT_EQ(desktopClipStorageLabel(localization.l10n(), SessionVideoClipOrigin::linkedUnavailable, QStringLiteral("TRACKDAY")),
        localization.l10n().desktopVideoNamedDriveDisconnected("TRACKDAY"));
}

// In every language, at the narrowest and the usual inspector width, each label of the manage
// inspector is drawn whole beside a storage that runs long: a drive's name or a deleted chapter.
TEST_F(SessionVideoInspectorsTest, EveryLanguageShowsEachManageLabelWholeBesideALongStorage)
{
    struct Setup {
        SessionVideoClipOrigin origin;
        QSet<QString> missing;
    };
    // Two ways to a long storage text: a disconnected drive with a long name, and a linked
    // recording with one chapter missing, whose file name is added.
    const Setup setups[] = {{SessionVideoClipOrigin::linkedUnavailable, {}},
        {SessionVideoClipOrigin::linked, {m_outside.filePath("GX02.MP4")}}};
    host.unavailability = LinkedFootageUnavailability{LinkedFootageUnavailableReason::volumeMissing, QStringLiteral("TRACKDAY SSD 2TB")};
    for (const Setup &setup : setups) {
        host.origin = setup.origin;
        host.missingFiles = setup.missing;
        for (const AppLocale &locale : supportedAppLocales()) {
            localization.setLocale(locale);
            const std::string language = locale.toString().toStdString();
            SessionManageInspector inspector(*model, controller, localization, [](const QString &) {});
            drainPostedEvents();
            const QList<DesktopInspectorField *> fields = inspector.findChildren<DesktopInspectorField *>();
            // Without this the loops below would pass on an inspector that has no fields at all.
            ASSERT_GE(fields.size(), 4) << language;
            for (const int paneWidth : {240, 300}) {
                // The scroll bar takes its share of the pane, so the inspector gets less than the
                // pane's width and is tested at what is left.
                inspector.resize(paneWidth - DesktopMetrics::scrollBarThickness, 700);
                // Shown so that the layout is applied and the fields shorten their texts to the
                // real width.
                inspector.show();
                drainPostedEvents();
                for (const DesktopInspectorField *field : fields) {
                    // U+2026 is the ellipsis put in place of cut text; a label may not contain it
                    // anywhere.
                    EXPECT_FALSE(field->shownLabel().contains(QChar(0x2026)))
                        << language << " " << paneWidth << " " << field->shownLabel().toStdString();
                    // The value may be shortened, but not from its very start, where nothing would
                    // be left to tell what it is.
                    EXPECT_FALSE(field->shownValue().startsWith(QChar(0x2026))) << language << " " << paneWidth;
                }
            }
        }
    }
}

TEST_F(SessionVideoInspectorsTest, TheSyncTitleTakesASecondLineBesideItsSmallStatusInGerman)
{
    // "Wird ausgerichtet · Video 1" beside "Nicht synchronisiert" at the inspector's width: the
    // title wraps whole instead of reading "Wird aus…".
    localization.setLocale(AppLocale::fromString(u"de"));
    SessionSyncInspector inspector(session, *model, controller, localization, [] {});
    // Narrow enough that the German title and the status cannot share one line; the check on the
    // text's width below confirms it.
    inspector.resize(278, 700);
    inspector.show();
    drainPostedEvents();
    auto *status = inspector.findChild<QLabel *>("desktop-session-sync-status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->font(), DesktopTheme::font(DesktopTextRole::bodySmall));
    auto *title = inspector.findChild<QLabel *>("desktop-session-sync-title");
    ASSERT_NE(title, nullptr);
    const QString full = title->text();
    EXPECT_TRUE(full.contains(localization.l10n().desktopSessionSyncAligning())) << full.toStdString();
    // The label's own text has to stay whole, since wrapping is what makes it fit.
    EXPECT_FALSE(full.contains(QChar(0x2026))) << full.toStdString();
    // Guards the test itself: if the title fitted on one line, the height checks below would say
    // nothing about wrapping.
    ASSERT_GT(title->fontMetrics().horizontalAdvance(full), title->width());
    EXPECT_TRUE(title->wordWrap());
    // Two text lines, with 2 pixels of tolerance for rounding in the font's metrics.
    EXPECT_GE(title->height(), 2 * title->fontMetrics().height() - 2);
    // Also tall enough for as many lines as the text needs at this width, so a third line would
    // not be cut off.
    EXPECT_GE(title->height(), title->heightForWidth(title->width()));
}

TEST_F(SessionVideoInspectorsTest, SyncJumpsToALapStartAndOffersTheAutomaticMethods)
{
    // Set before the inspector is built. The row's key is made of the lap's number and start,
    // which gives lap-1-30000 below.
    session.laps = {SessionLapSummary{1, 30000, 90000, 60000, SessionLapType::timed, false, std::nullopt}};
    SessionSyncInspector inspector(session, *model, controller, localization, [] {});
    drainPostedEvents();
    auto *jump = inspector.findChild<QPushButton *>("desktop-session-sync-jump-lap-1-30000");
    ASSERT_NE(jump, nullptr);
    EXPECT_TRUE(jump->accessibleName().startsWith("Lap 1 start"));
    EXPECT_EQ(jump->accessibleName(), "Lap 1 start, 00:30");
    jump->click();
    drainPostedEvents();
    // The seek takes the lap's start in session time, the same 30 seconds the row shows while
    // there is no stage.
    EXPECT_EQ(host.seeks, std::vector<qint64>{30000});
    // Beside a player placed 30 s later the row reads the player's clock, and still seeks the
    // session's time; it follows the stage when the section says it moved.
    host.stageLeadMs = 30000;
    // Changing the host's field tells nobody; this notice is what makes the inspector read the
    // stage clock again.
    controller.publishChange();
    drainPostedEvents();
    // Looked up again, because the row may have been rebuilt and the old pointer would then be
    // stale.
    jump = inspector.findChild<QPushButton *>("desktop-session-sync-jump-lap-1-30000");
    ASSERT_NE(jump, nullptr);
    // Session time 30'000 plus the stage's lead of 30'000 is 60'000, shown as 01:00.
    EXPECT_EQ(jump->accessibleName(), "Lap 1 start, 01:00");
    jump->click();
    drainPostedEvents();
    // The second click adds the same session time again; seeking to 60'000 would mean that the
    // shown clock had leaked into the seek.
    EXPECT_EQ(host.seeks, (std::vector<qint64>{30000, 30000}));
    ASSERT_NE(inspector.findChild<QPushButton *>("desktop-session-sync-auto"), nullptr);
    ASSERT_NE(inspector.findChild<QPushButton *>("desktop-session-sync-details"), nullptr);
    // A camera clip lists the four camera methods and no phone one.
    for (const char *method : {"chirp", "goproGps", "rpm", "captureWindow"})
        EXPECT_NE(shown(&inspector, QStringLiteral("desktop-session-sync-method-") + method), "<absent>") << method;
    EXPECT_EQ(shown(&inspector, "desktop-session-sync-method-phoneClock"), "<absent>");
}

TEST_F(SessionVideoInspectorsTest, AnAlignedAudioTrackShowsItsOwnOffsetWithoutDetectionOrSave)
{
    SessionAudioTrackFields fields;
    fields.id = "mic";
    fields.fingerprint = "fp-mic";
    fields.durationUs = 60'000'000;
    fields.label = "Helmet mic";
    // In microseconds: 1'500'000 is the +1.50s expected below.
    fields.mapping.offsetUs = 1'500'000;
    // An aligned audio track takes the inspector over, although the video recording is still there
    // with its own offset.
    host.audio = SessionAudioTrack(fields);
    model->nudgeVideoEarlier(); // the video's unsaved offset is not the one shown
    SessionSyncInspector inspector(session, *model, controller, localization, [] {});
    drainPostedEvents();
    EXPECT_EQ(shown(&inspector, "desktop-session-sync-offset"), "+1.50s");
    auto *title = inspector.findChild<QLabel *>("desktop-session-sync-title");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->text().contains("Helmet mic")) << title->text().toStdString();
    EXPECT_EQ(inspector.findChild<QLabel *>("desktop-session-sync-title-subtitle"), nullptr);
    // The controls tied to the video are absent and not just disabled: detection, its method rows,
    // Save, Discard and the unsaved label, the last despite the nudge above.
    EXPECT_EQ(inspector.findChild<QPushButton *>("desktop-session-sync-auto"), nullptr);
    EXPECT_EQ(shown(&inspector, "desktop-session-sync-method-chirp"), "<absent>");
    EXPECT_EQ(inspector.findChild<QPushButton *>("desktop-session-sync-save"), nullptr);
    EXPECT_EQ(inspector.findChild<QPushButton *>("desktop-session-sync-discard"), nullptr);
    EXPECT_EQ(inspector.findChild<QLabel *>("desktop-session-sync-unsaved"), nullptr);
    // Done remains, as it is the way to leave the alignment.
    EXPECT_NE(inspector.findChild<QPushButton *>("desktop-session-sync-done"), nullptr);
}

TEST_F(SessionVideoInspectorsTest, TheColumnFollowsTheSectionsTab)
{
    QWidget window;
    // The window is the parent and deletes the column, so the test does not.
    auto &column = *new SessionVideoInspectorColumn(session, controller, localization, &window);
    // A child counts as visible only when its window is shown, so without this the visibility
    // checks would hold for the wrong reason.
    window.show();
    drainPostedEvents();
    // Before a tab is selected the column takes no room.
    EXPECT_FALSE(column.isVisible());
    controller.selectWorkspaceTab(SessionVideoWorkspaceTab::manage);
    drainPostedEvents();
    ASSERT_NE(column.inspector(), nullptr);
    EXPECT_EQ(column.inspector()->objectName(), "desktop-session-manage-inspector");
    controller.selectWorkspaceTab(SessionVideoWorkspaceTab::view);
    drainPostedEvents();
    // Leaving the tab removes the inspector itself, not just the column from view.
    EXPECT_EQ(column.inspector(), nullptr);
    EXPECT_FALSE(column.isVisible());
}

TEST(SessionVideoInspectorRules, JumpEntriesAndFramingHints)
{
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const AppLocalizations &l10n = localization.l10n();
    SessionRecordingSummary session = historySession("session-1", "T", "gp", {2025, 3, 5}, {});
    session.laps.clear();
    // A session with neither laps nor chirps gives an empty list.
    EXPECT_TRUE(sessionSyncJumpEntries(session, l10n).empty());
    for (int i = 1; i <= 20; ++i)
        session.laps.push_back(SessionLapSummary{i, i * 60000, (i + 1) * 60000, 60000, SessionLapType::timed, false, std::nullopt});
    // The out lap starts at 0 and would come first if it were listed; entries[0] being the chirp
    // at 5'000 shows that it is left out.
    session.laps.push_back(SessionLapSummary{0, 0, 60000, 60000, SessionLapType::out, false, std::nullopt});
    // The chirps are stored as points in time, so the rule has to turn them into milliseconds
    // since the session's start: 5'000 and 90'000.
    session.audioSlates = {{"chirp", session.startedAtUtc().addMSecs(5000)}, {"chirp", session.startedAtUtc().addMSecs(90000)}};
    const auto entries = sessionSyncJumpEntries(session, l10n);
    // Twenty timed laps and two chirps make 22 candidates, of which the earliest 12 are kept. In
    // time order they begin with chirp 1 at 5'000, lap 1 at 60'000, chirp 2 at 90'000 and lap 2 at
    // 120'000, so the twelfth is lap 10 at 600'000.
    ASSERT_EQ(entries.size(), 12u);
    EXPECT_EQ(entries[0], (SessionSyncJumpEntry{5000, "slate-1", "Sync chirp 1"}));
    EXPECT_EQ(entries[1].key, "lap-1-60000");
    EXPECT_EQ(entries[2].key, "slate-2");
    EXPECT_EQ(entries[11].key, "lap-10-600000");

    // A missing picture outranks the rest, even at zoom 2. With a picture, zoom 1 asks to zoom in
    // first unless the second flag is set, and then the usual hint is shown, as it is at 1.5.
    EXPECT_EQ(sessionManageFramingHint(false, true, 2, l10n), l10n.desktopSessionManageFramingNoPicture());
    EXPECT_EQ(sessionManageFramingHint(true, false, 1, l10n), l10n.desktopSessionManageFramingZoomFirst());
    EXPECT_EQ(sessionManageFramingHint(true, false, 1.5, l10n), l10n.desktopSessionManageFramingHint());
    EXPECT_EQ(sessionManageFramingHint(true, true, 1, l10n), l10n.desktopSessionManageFramingHint());
}

// Each automatic method's "Detected" value before and after a run: not run or not offered at
// first, then the offset it found (estimated for the camera timer), applied in the primary
// colour, or "Not found".
TEST(SessionVideoInspectorRules, EachSyncMethodSaysWhatItFound)
{
    using M = VideoAutoSyncMethod;
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const AppLocalizations &l10n = localization.l10n();
    VideoAutoSyncBreakdown breakdown;
    breakdown.outcomes = {{M::chirp, true, std::nullopt, true, true, 1500, VideoAutoSyncConfidence::high},
        {M::rpm, true}, {M::captureWindow, true, std::nullopt, true, false, -2250, VideoAutoSyncConfidence::medium}};
    // Names the chirp's 1'500 ms as the applied offset, so that row alone turns to the primary
    // colour.
    breakdown.appliedResult = VideoAutoSyncAppliedResult {1500, "chirp"};
    // Both callbacks answer at once, the second with the breakdown prepared above, so one run is
    // enough to bring in all outcomes.
    SessionVideoAutoSyncController controller(
        [](QString, qint64, QString) -> QCoro::Task<bool> { co_return true; },
        [breakdown](QString, SessionVideoAutoSyncProgress, VideoAutoSyncMode,
            std::optional<VideoAutoSyncMethod>) -> QCoro::Task<std::optional<VideoAutoSyncBreakdown>> { co_return breakdown; });
    // The goproGps method is left out, so its row reads as not available before the run and after
    // it.
    controller.configureSelection({.availableMethods = {M::chirp, M::rpm, M::captureWindow}, .groupId = QString("rec")});

    const QColor muted = DesktopColors::of(DesktopColors::onSurfaceVariant);
    const QColor primary = DesktopColors::of(DesktopColors::primary);
    struct Case {
        M method;
        QString before;
        QString after;
        std::optional<QColor> afterColor;
    };
    // The offsets are the breakdown's milliseconds shown as signed seconds: 1'500 becomes +1.50s
    // and -2'250 becomes -2.25s. An offset that was found but not applied has no colour of its
    // own, hence the empty optional.
    const std::vector<Case> cases = {
        {M::chirp, "Not run", "+1.50s", primary},
        {M::goproGps, "Not available", "Not available", muted},
        {M::rpm, "Not run", "Not found", muted},
        {M::captureWindow, "Not run", "-2.25s · estimated", std::nullopt},
    };
    // Before the run each row is muted, whether its method has not run or is not offered.
    for (const Case &c : cases) {
        const SessionSyncMethodValue value = sessionSyncMethodValue(c.method, controller, l10n);
        EXPECT_EQ(value.text, c.before) << videoAutoSyncMethodName(c.method).toStdString();
        EXPECT_EQ(value.color, muted) << videoAutoSyncMethodName(c.method).toStdString();
    }
    // Runs to its end before the second pass, so no row is read halfway through.
    runTask(controller.run());
    for (const Case &c : cases) {
        const SessionSyncMethodValue value = sessionSyncMethodValue(c.method, controller, l10n);
        EXPECT_EQ(value.text, c.after) << videoAutoSyncMethodName(c.method).toStdString();
        EXPECT_EQ(value.color, c.afterColor) << videoAutoSyncMethodName(c.method).toStdString();
    }
    controller.dispose();
}

} // namespace
} // namespace quintrel
