/*
 * Checks the English texts and small widgets that go with a video export: the job texts, the label
 * naming what is exported, the note line and the badge that opens an explanation dialog. The text
 * tests and the badge test load English texts through one shared helper and compare against
 * literal strings, so a change of wording must be made here too. The widget tests find children by
 * object name, which makes those names part of what is tested. The badge test also routes log
 * records into a local vector to check what a click reports.
 */
#include "apps/desktop/features/export/presentation/desktop_export_note.h"
#include "apps/desktop/widgets/desktop_fast_export_badge.h"
#include "apps/desktop/widgets/video_export_labels.h"

#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::waitUntil;

std::unique_ptr<const AppLocalizations> englishExportTexts()
{
    // The locale is fixed to English, so the expected strings do not depend on the machine's
    // language.
    return lookupAppLocalizations(AppLocale {QStringLiteral("en"), {}, {}});
}

TEST(VideoExportLabelsTest, JobTextsOfTheCurrentLanguage)
{
    const auto l10n = englishExportTexts();
    SessionVideoExportJobText expected;
    expected.title = "Video Export";
    expected.subtitle = "Preparing video export.";
    expected.queuedSubtitle = "Video export queued.";
    expected.renderingSubtitle = "Exporting video.";
    expected.savingToPhotosSubtitle = "Saving to Photos.";
    expected.completedSubtitle = "Video export complete.";
    expected.failedSubtitle = "Video export failed.";
    expected.cancelledSubtitle = "Video export cancelled.";
    expected.cancelActionLabel = "Cancel export";
    expected.pausedSubtitle = "Video export paused.";
    // Compared as one struct, so a single differing text fails the test.
    EXPECT_EQ(buildVideoExportJobText(*l10n), expected);
}

TEST(VideoExportLabelsTest, TargetLabels)
{
    const auto l10n = englishExportTexts();
    using Type = SessionVideoExportTargetType;
    const struct {
        Type type;
        std::optional<int> lap;
        // The part before the bar can decide the label: with no lap number,
        // "laps-3-5@1000-4000|bg:a" gives "Laps 3–5", while a bare "bg:a" leaves the generic label
        // of the type. A lap target with neither a number nor such a part reads "Whole video".
        QString key;
        QString expected;
    } cases[] = {
        {Type::lap, 7, "intro|bg:a", "Lap 7 · intro title"},
        {Type::lap, std::nullopt, "bg:a", "Whole video"},
        {Type::wholeVideo, std::nullopt, "laps-3-5@1000-4000|bg:a", QString::fromUtf8("Laps 3\u20135")},
        {Type::wholeVideo, std::nullopt, "timed-laps|bg:a", "Timed laps"},
        {Type::optimalLap, std::nullopt, "day-optimal|bg:a", "Day Optimal Lap"},
        {Type::optimalLap, std::nullopt, "bg:a", "Optimal lap"},
    };
    for (const auto &c : cases) {
        // Built anew for each row, so no lap number or key carries over from the row before.
        SessionVideoExportJobMetadata metadata;
        metadata.targetType = c.type;
        metadata.lapNumber = c.lap;
        metadata.sourceAssignmentKey = c.key;
        EXPECT_EQ(videoExportTargetLabel(*l10n, metadata), c.expected) << c.key.toStdString();
    }
    // A job without metadata still gets a label, the same one as a lap target without a number.
    EXPECT_EQ(videoExportTargetLabel(*l10n, std::nullopt), "Whole video");
}

TEST(DesktopExportNoteTest, BusyErrorAndPlainNotes)
{
    DesktopExportNote busy("desktop-export-note", "Calculating…", false, true);
    EXPECT_NE(busy.findChild<QWidget *>("desktop-export-note-spinner"), nullptr);
    EXPECT_EQ(busy.findChild<QWidget *>("desktop-export-note-icon"), nullptr);
    EXPECT_EQ(busy.text(), "Calculating…");

    DesktopExportNote error("desktop-export-note", "Video drive disconnected", true, false);
    DesktopExportNote plain("desktop-export-note", "Video drive disconnected", false, false);
    // Both notes carry the same text, so only the error flag can account for a difference. The
    // test asks that the colours differ and fixes neither, which leaves the theme free to change.
    const auto colourOf = [](DesktopExportNote &note) {
        return note.findChild<QLabel *>("desktop-export-note-text")->palette().color(QPalette::WindowText);
    };
    EXPECT_NE(error.findChild<QWidget *>("desktop-export-note-icon"), nullptr);
    EXPECT_NE(colourOf(error), colourOf(plain));
}

TEST(DesktopFastExportBadgeTest, TheBadgeOpensTheExplanationAndLogsWhereFrom)
{
    const auto l10n = englishExportTexts();
    std::vector<LogRecord> records;
    logbridge::setSinkForTesting([&](const LogRecord &r) { records.push_back(r); });
    QWidget window;
    // The window owns the badge as its child. The first argument comes back below as the "surface"
    // field of the log record.
    auto *badge = new DesktopFastExportBadge("background_tasks", *l10n, &window);
    window.show();
    EXPECT_EQ(badge->objectName(), "desktop-fast-export-badge");
    EXPECT_EQ(badge->text(), "Fast");
    EXPECT_EQ(badge->toolTip(), "Why this export is fast");
    EXPECT_EQ(badge->accessibleName(), "Why this export is fast");
    badge->click();

    QDialog *explanation = nullptr;
    // The dialog is looked up again on each poll until it is visible; the last lookup leaves the
    // pointer used by the checks that follow.
    ASSERT_TRUE(waitUntil([&] {
        explanation = window.findChild<QDialog *>("desktop-fast-export-explanation");
        return explanation && explanation->isVisible();
    }));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().message, "Fast export explanation opened.");
    EXPECT_EQ(records.back().fields["surface"], "background_tasks");
    EXPECT_EQ(explanation->findChild<QLabel *>("desktop-fast-export-title")->text(), "Fast export");
    // Optional picture of the dialog: with the variable unset or empty nothing is written, and the
    // result of saving does not affect the test.
    if (const char *folder = std::getenv("QUINTREL_DIALOG_IMAGES"); folder && *folder)
        explanation->grab().save(QString::fromLocal8Bit(folder) + "/fast-export-explanation.png");
    auto *close = explanation->findChild<QPushButton *>("desktop-fast-export-close");
    EXPECT_EQ(close->text(), "Close");
    close->click();
    EXPECT_FALSE(explanation->isVisible());
    // Closing hides the dialog at once, but its deletion waits as a posted event. Delivering those
    // events here lets the next check see it gone; from then on the old pointer must not be used,
    // so the lookup goes through the window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.findChild<QDialog *>("desktop-fast-export-explanation"), nullptr);
    logbridge::setSinkForTesting({});
}

} // namespace
} // namespace quintrel
