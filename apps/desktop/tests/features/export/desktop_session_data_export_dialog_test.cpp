/*
 * Drives the data export dialog through its real widgets, found by object name, and checks what it
 * shows and allows before, during and after an export. The fixture opens it with panels that
 * answer from code: the save panel returns a path in the test's folder, at once or after panelGate
 * is released. Two gates freeze a run at a known point, one in the panel and one in the loading of
 * GPS samples, so that states which pass quickly can be examined. Results are then awaited with
 * waitUntil, because a click returns before the export is finished.
 */
#include "apps/desktop/features/export/presentation/desktop_session_data_export_dialog.h"

#include "apps/desktop/tests/features/export/session_data_export_fixtures.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QFileInfo>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::drive;
using quintrel::testing::gpsList;
using quintrel::testing::waitUntil;

class SessionDataExportDialogTest : public SessionDataExportFixture {
protected:
    // The caller owns the dialog and must let it go before the fixture ends, because the panel's
    // lambda uses the fixture's members.
    std::unique_ptr<DesktopSessionDataExportDialog> open(DesktopSessionDataExportScope scope)
    {
        DesktopFilePanels panels;
        panels.saveFile = [this](QString title, QString suggested) -> QCoro::Task<std::optional<QString>> {
            titles.append(title);
            // The gate is looked up when the panel is asked for, not when the dialog is opened, so
            // a test may set it at any time before the click.
            if (panelGate) {
                auto waiting = panelGate->future();
                co_await waiting;
            }
            co_return out(suggested);
        };
        // Answers as a folder panel that was cancelled.
        panels.chooseFolder = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        auto dialog = std::make_unique<DesktopSessionDataExportDialog>(root, std::move(scope), *l10n, panels);
        dialog->resize(480, 560);
        dialog->show();
        return dialog;
    }
    // Searches all descendants and gives null when no widget of that type has the name, so a test
    // can tell a part that was never built from a hidden one.
    template <typename W = QWidget>
    static W *part(QWidget &dialog, const char *name)
    {
        return dialog.findChild<W *>(QString::fromLatin1(name));
    }
    static bool shown(QWidget &dialog, const char *name)
    {
        QWidget *w = part(dialog, name);
        // Asks whether the part would be visible if the dialog were, so the answer does not depend
        // on the window itself. A part that does not exist counts as not shown.
        return w && w->isVisibleTo(&dialog);
    }
    static QString text(QWidget &dialog, const char *name)
    {
        QLabel *label = part<QLabel>(dialog, name);
        // A missing label turns into a text no test expects, so the comparison fails with a
        // readable message instead of a crash.
        return label ? label->text() : QStringLiteral("<none>");
    }
    static void click(QWidget &dialog, const char *name)
    {
        auto *button = part<QPushButton>(dialog, name);
        // A failed ASSERT leaves this helper but not the test that called it. A disabled button is
        // found as well, and clicking it does nothing.
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    static void pressEscape(QWidget &dialog)
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Sent straight to the dialog and handled before the call returns, so neither keyboard
        // focus nor an active window is needed.
        QApplication::sendEvent(&dialog, &press);
    }
    void saveImage(QWidget &dialog, const QString &name)
    {
        // Pictures are written just when the variable names a folder; unset or empty, this does
        // nothing. The folder has to exist already, as saving does not create it.
        if (const char *folder = std::getenv("QUINTREL_DIALOG_IMAGES"); folder && *folder)
            dialog.grab().save(QString::fromLocal8Bit(folder) + "/" + name + ".png");
    }

    // English is fixed here because the tests compare whole texts.
    std::unique_ptr<const AppLocalizations> l10n = lookupAppLocalizations(AppLocale {QStringLiteral("en"), {}, {}});
    QStringList titles;
    // While this is null the save panel answers without waiting.
    std::shared_ptr<SharedPromise<>> panelGate;
};

TEST_F(SessionDataExportDialogTest, ASessionWithoutGpsOffersOnlyTheArchive)
{
    SessionRecordingSummary session = exportSession("s");
    // The missing path is what marks the session as having no GPS; the archive does not need one
    // and stays on offer.
    session.gpsDataPath.reset();
    auto dialog = open({DesktopSessionDataExportScopeKind::session, {session}});
    saveImage(*dialog, "session-no-gps");
    EXPECT_EQ(text(*dialog, "desktop-data-export-title"), "Data Export");
    EXPECT_TRUE(shown(*dialog, "desktop-data-export-archive"));
    EXPECT_EQ(text(*dialog, "desktop-data-export-no-gps"), "This session has no GPS data to export.");
    for (const char *format : {"desktop-data-export-vbo", "desktop-data-export-csv", "desktop-data-export-gpx"})
        EXPECT_EQ(part(*dialog, format), nullptr) << format;
    EXPECT_FALSE(shown(*dialog, "desktop-data-export-download-notice"));
    EXPECT_FALSE(shown(*dialog, "desktop-data-export-cancel"));
    EXPECT_EQ(part<QPushButton>(*dialog, "desktop-data-export-close")->text(), "Close");
}

TEST_F(SessionDataExportDialogTest, WhileThePanelIsOpenNothingCanStartOrClose)
{
    const SessionRecordingSummary session = exportSession("s");
    playback.gps["s"] = gpsList(drive(20));
    auto dialog = open({DesktopSessionDataExportScopeKind::session, {session}});
    // Set after opening and before the click, so that the panel stays open until the test releases
    // it.
    panelGate = std::make_shared<SharedPromise<>>();
    click(*dialog, "desktop-data-export-gpx");
    ASSERT_TRUE(dialog->viewModel().choosing());
    EXPECT_EQ(titles, QStringList {"Choose where to save the export"});
    for (const char *name : {"desktop-data-export-archive", "desktop-data-export-vbo", "desktop-data-export-csv",
                             "desktop-data-export-gpx", "desktop-data-export-close"})
        EXPECT_FALSE(part(*dialog, name)->isEnabled()) << name;
    // Nothing is being exported yet, so there is nothing to cancel.
    EXPECT_FALSE(shown(*dialog, "desktop-data-export-cancel"));
    // Both ways of closing have to be refused: the Escape key and the window's own close.
    pressEscape(*dialog);
    dialog->close();
    EXPECT_TRUE(dialog->isVisible());

    // Lets the panel answer with the suggested name, after which the export runs to its end.
    panelGate->setValue();
    ASSERT_TRUE(waitUntil([&] { return dialog->viewModel().phase() == DesktopSessionDataExportPhase::complete; }));
    saveImage(*dialog, "session-complete");
    EXPECT_TRUE(QFileInfo(out("quintrel-s.gpx")).size() > 0);
    EXPECT_TRUE(shown(*dialog, "desktop-data-export-complete"));
    EXPECT_FALSE(shown(*dialog, "desktop-data-export-skipped"));
    EXPECT_TRUE(part(*dialog, "desktop-data-export-close")->isEnabled());
    click(*dialog, "desktop-data-export-reveal");
    ASSERT_TRUE(waitUntil([&] { return !revealed.isEmpty(); }));
    EXPECT_EQ(revealed, QStringList {out("quintrel-s.gpx")});
    // The same key that was refused while the panel was open closes the dialog now that the export
    // is complete.
    pressEscape(*dialog);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(SessionDataExportDialogTest, ALibraryExportShowsItsProgressAndCancels)
{
    QList<SessionRecordingSummary> library;
    for (int i = 1; i <= 40; ++i) {
        const QString id = QStringLiteral("l%1").arg(i);
        library.append(exportSession(id));
        playback.gps[id] = gpsList(drive(3));
    }
    auto hold = std::make_shared<SharedPromise<>>();
    // Holds the run at the thirteenth session, before its samples are loaded, so that exactly
    // twelve are done while the progress is checked.
    playback.beforeGps = [&](QString id) -> QCoro::Task<> {
        if (id == "l13") {
            auto waiting = hold->future();
            co_await waiting;
        }
    };
    auto dialog = open({DesktopSessionDataExportScopeKind::library, library});
    // The first refresh of the run comes before the controller has counted the sessions.
    std::optional<bool> indeterminateAtStart;
    Subscription watching = dialog->viewModel().addListener([&] {
        auto *bar = part<QProgressBar>(*dialog, "desktop-data-export-progress");
        // The optional is filled by the first notice of the exporting phase and left alone after
        // that. A QProgressBar whose minimum and maximum are both 0 shows a busy bar without a
        // value, and no count may be shown beside it.
        if (!indeterminateAtStart && dialog->viewModel().phase() == DesktopSessionDataExportPhase::exporting)
            indeterminateAtStart = bar->isVisibleTo(dialog.get()) && bar->maximum() == 0
                                   && !shown(*dialog, "desktop-data-export-progress-text");
    });
    EXPECT_EQ(text(*dialog, "desktop-data-export-title"), "Export all sessions");
    EXPECT_TRUE(shown(*dialog, "desktop-data-export-download-notice"));
    click(*dialog, "desktop-data-export-gpx");
    ASSERT_TRUE(waitUntil([&] { return dialog->viewModel().completedCount() == 12; }));
    // Lets pending events through, so the widgets are up to date before they are read.
    QApplication::processEvents();
    saveImage(*dialog, "library-progress");
    EXPECT_EQ(indeterminateAtStart, true);
    auto *bar = part<QProgressBar>(*dialog, "desktop-data-export-progress");
    EXPECT_TRUE(bar->isVisibleTo(dialog.get()));
    // Twelve of forty is 0.3, and the bar counts in thousandths: 300.
    EXPECT_EQ(bar->value(), 300);
    EXPECT_EQ(text(*dialog, "desktop-data-export-progress-text"), "12 of 40");
    ASSERT_TRUE(shown(*dialog, "desktop-data-export-cancel"));
    click(*dialog, "desktop-data-export-cancel");
    // Released after the cancel on purpose: the held load has to finish before the run can end,
    // and by then it must already know that it was cancelled.
    hold->setValue();
    ASSERT_TRUE(waitUntil([&] { return dialog->viewModel().phase() == DesktopSessionDataExportPhase::idle; }));
    // A cancelled run leaves no trace in the dialog: neither progress nor a success, failure or
    // skipped text.
    for (const char *name : {"desktop-data-export-progress", "desktop-data-export-progress-text", "desktop-data-export-complete",
                             "desktop-data-export-failed", "desktop-data-export-skipped", "desktop-data-export-cancel"})
        EXPECT_FALSE(shown(*dialog, name)) << name;
    EXPECT_FALSE(QFileInfo::exists(out("quintrel-sessions-gpx.zip")));
}

TEST_F(SessionDataExportDialogTest, ACompletedDayExportWithSkippedSessions)
{
    QList<SessionRecordingSummary> day = {exportSession("a"), exportSession("b"), exportSession("c")};
    // Sessions "b" and "c" get no samples, so one of three is exported and two are reported as
    // skipped. The export still counts as complete.
    playback.gps["a"] = gpsList(drive(5));
    auto dialog = open({DesktopSessionDataExportScopeKind::day, day});
    EXPECT_EQ(text(*dialog, "desktop-data-export-title"), "Export this day");
    click(*dialog, "desktop-data-export-csv");
    ASSERT_TRUE(waitUntil([&] { return dialog->viewModel().phase() == DesktopSessionDataExportPhase::complete; }));
    saveImage(*dialog, "day-complete");
    EXPECT_TRUE(shown(*dialog, "desktop-data-export-complete"));
    EXPECT_EQ(text(*dialog, "desktop-data-export-complete-text"), "Export complete");
    EXPECT_EQ(part<QPushButton>(*dialog, "desktop-data-export-reveal")->text(), "Show in folder");
    EXPECT_EQ(text(*dialog, "desktop-data-export-skipped"), "Sessions skipped (telemetry not on this device): 2");
    EXPECT_TRUE(QFileInfo(out("quintrel-sessions-csv.zip")).size() > 0);
}

TEST_F(SessionDataExportDialogTest, FailureTexts)
{
    using Kind = DesktopSessionDataExportScopeKind;
    using Failure = DesktopSessionDataExportFailure;
    struct Case {
        Kind kind;
        std::optional<Failure> failure;
        int completed;
        int total;
        QString expected;
    };
    // The counts appear in the library row, 3 of 10, while the two rows with 0 of 0 get the plain
    // text, one of them with no failure given. The unavailable row has a total of 4 and still
    // names no numbers.
    const std::vector<Case> cases = {
        {Kind::library, Failure::failed, 3, 10, "Export failed after 3 of 10 sessions."},
        {Kind::session, Failure::failed, 0, 0, "Export failed"},
        {Kind::day, std::nullopt, 0, 0, "Export failed"},
        {Kind::session, Failure::noGps, 0, 0, "This session has no GPS data to export."},
        {Kind::day, Failure::noSessions, 0, 0, "No sessions with GPS data to export."},
        {Kind::library, Failure::unavailable, 0, 4,
         QString::fromUtf8("Couldn’t read or download the telemetry for these sessions. Check your connection and try again.")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(desktopSessionDataExportFailureText(*l10n, c.kind, c.failure, c.completed, c.total), c.expected);

    // And as the dialog shows it after a day whose sessions have no samples.
    auto dialog = open({Kind::day, {exportSession("a"), exportSession("b")}});
    click(*dialog, "desktop-data-export-gpx");
    ASSERT_TRUE(waitUntil([&] { return dialog->viewModel().phase() == DesktopSessionDataExportPhase::failed; }));
    saveImage(*dialog, "day-failed");
    EXPECT_EQ(text(*dialog, "desktop-data-export-failed"),
              QString::fromUtf8("Couldn’t read or download the telemetry for these sessions. Check your connection and try again."));
    // The skipped line is shown beside the failure too, here with both sessions in it.
    EXPECT_EQ(text(*dialog, "desktop-data-export-skipped"), "Sessions skipped (telemetry not on this device): 2");
}

} // namespace
} // namespace quintrel
