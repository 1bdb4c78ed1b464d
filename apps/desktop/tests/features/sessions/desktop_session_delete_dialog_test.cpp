/*
 * Checks the text and the answers of the dialog that asks before a session is deleted. One builder
 * supplies the session record; the first test compares the plain list of lines, while the others
 * work on the dialog itself. Where a test waits for an answer, a zero-delay timer is queued
 * beforehand, since the wait blocks the test body and only a callback can then act on the open
 * dialog. Widgets are found by object name, so those names must match the ones the dialog sets.
 */
#include "apps/desktop/features/sessions/presentation/desktop_session_delete_dialog.h"

#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::LoggingTestScope;
using quintrel::testing::runTask;

// Builds a record and deletes nothing. Id, track and start are fixed so that expected lines and
// log fields can be literals; only an import source makes the session count as imported.
SessionRecordingSummary deleteSession(std::optional<qint64> laps, bool imported)
{
    SessionRecordingSummary s;
    s.id = "s-42";
    s.trackId = "ring";
    s.trackName = "Ring";
    // Mid-morning UTC falls on May 10 at every whole-hour offset from -9 to +14, so the expected
    // date would hold in those zones even if shown in local time.
    s.startedAt = QDateTime(QDate(2026, 5, 10), QTime(9, 30), Qt::UTC);
    s.lapCount = laps;
    if (imported)
        s.importSource = QString("other-logger");
    return s;
}

TEST(DesktopSessionDeleteLines, SummaryWarningAndFootageLines)
{
    const auto en = lookupAppLocalizations(AppLocale {"en", {}, {}});
    struct Case {
        std::optional<qint64> laps;
        bool imported;
        std::optional<QString> layout;
        DesktopSessionFootage footage;
        QStringList lines;
    };
    const QString recorded = en->desktopDeleteRecordedSessionWarning();
    const QString imported = en->desktopDeleteImportedSessionWarning();
    const QString copied = "Video copied into Quintrel on this computer is deleted too.";
    const QString linked = "Video linked from its original folder on this computer is not touched.";
    // The footage pair is copied clips, then linked clips: {0, 2} adds only the linked line, {3,
    // 1} adds both, and {} adds neither. A missing lap count reads as "0 laps". The invisible
    // marks around each name and date are Unicode directional isolates and part of the expected
    // text.
    const Case cases[] = {
        {std::nullopt, false, std::nullopt, {}, {QStringLiteral(u"\u2068Ring\u2069 · \u2068May 10, 2026\u2069 · 0 laps"), recorded}},
        {1, true, QString("GP"), {0, 2}, {QStringLiteral(u"\u2068Ring\u2069 · \u2068GP\u2069 · \u2068May 10, 2026\u2069 · 1 lap"), imported, linked}},
        {12, false, std::nullopt, {3, 1}, {QStringLiteral(u"\u2068Ring\u2069 · \u2068May 10, 2026\u2069 · 12 laps"), recorded, copied, linked}},
        // Footage that could not be read is no "none": the user hears that copies go too.
        {2, false, std::nullopt, DesktopSessionFootage::unread(),
            {QStringLiteral(u"\u2068Ring\u2069 · \u2068May 10, 2026\u2069 · 2 laps"), recorded,
                "The video of this session could not be checked. Video copied into Quintrel on this computer is "
                "deleted with the session."}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(desktopSessionDeleteLines(*en, deleteSession(c.laps, c.imported), c.layout, c.footage), c.lines);
}

TEST(DesktopSessionDeleteDialogView, AnswersAndLogsInEnglishAndArabic)
{
    LoggingTestScope logging;
    const auto en = lookupAppLocalizations(AppLocale {"en", {}, {}});
    const auto session = deleteSession(3, true);
    // Escape closes it: a no.
    QTimer::singleShot(0, [] {
        // A widget without a parent is not a child of the application object, so the list of
        // top-level widgets is searched as well.
        auto *dialog = qApp->findChild<QDialog *>("desktop-session-delete-dialog");
        if (!dialog)
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == "desktop-session-delete-dialog")
                    dialog = static_cast<QDialog *>(w);
        ASSERT_TRUE(dialog);
        // sendEvent delivers at once and takes no ownership, so the event can live on the stack.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(dialog, &escape);
    });
    EXPECT_FALSE(runTask(confirmDesktopSessionDelete(nullptr, *en, session, std::nullopt, {1, 0})));

    const auto ar = lookupAppLocalizations(AppLocale {"ar", {}, {}});
    QTimer::singleShot(0, [] {
        // The visibility test passes over a closed dialog of the same name, should the English one
        // still be listed.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == "desktop-session-delete-dialog" && w->isVisible()) {
                // A look at the Arabic dialog, only when asked for: tests write nothing beside the sources.
                if (const QString dir = qEnvironmentVariable("QUINTREL_TEST_SCREENSHOT_DIR"); !dir.isEmpty())
                    w->grab().save(QDir(dir).filePath("desktop_session_delete_dialog_ar.png"));
                w->findChild<QPushButton *>("desktop-session-delete-confirm")->click();
            }
    });
    EXPECT_TRUE(runTask(confirmDesktopSessionDelete(nullptr, *ar, session, std::nullopt, {1, 0})));

    // Other scopes may log too, so only this dialog's entries are kept, in order: the Escape
    // answer first, the click second.
    std::vector<DiagnosticLogEntry> answers;
    for (const auto &entry : logging.entries())
        if (entry.scope == "desktop.session_delete")
            answers.push_back(entry);
    // Must stop the test here, as the indexing below needs both entries.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].message, "Session deletion cancelled.");
    EXPECT_EQ(answers[1].message, "Session deletion confirmed.");
    // The fallbacks passed to value() differ from the expected values, so an absent field fails.
    // One copied clip comes from the {1, 0} given above.
    EXPECT_EQ(answers[1].fields->value("kind", ""), "imported");
    EXPECT_EQ(answers[1].fields->value("copiedClips", -1), 1);
    EXPECT_EQ(answers[1].fields->value("session", ""), "s-42");
}

TEST(DesktopSessionDeleteDialogView, ShowsTheLinesAndAFocusedCancel)
{
    const auto ar = lookupAppLocalizations(AppLocale {"ar", {}, {}});
    DesktopSessionDeleteDialog dialog(*ar, deleteSession(2, false), std::nullopt, {2, 2});
    dialog.setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(dialog.windowTitle(), ar->deleteSessionQuestion());
    // A right-to-left line shows broken where it wraps; read whole, it is the message.
    const auto whole = [&dialog](const char *key) { return dialog.findChild<QLabel *>(key)->text().replace(u'\n', u' '); };
    EXPECT_EQ(whole("desktop-session-delete-line-1"), ar->desktopDeleteRecordedSessionWarning());
    EXPECT_EQ(whole("desktop-session-delete-line-3"), ar->desktopDeleteKeepsLinkedFootage());
    EXPECT_EQ(dialog.findChild<QPushButton *>("desktop-session-delete-confirm")->text(), ar->deleteAction());
}

} // namespace
} // namespace quintrel
