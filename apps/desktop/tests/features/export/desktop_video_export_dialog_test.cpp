/*
 * Drives the export dialogs with scripted fakes and checks what they show: rows, options, notes,
 * focus, positions on screen and the paths handed to the queue. Most tests go through one fixture,
 * which builds the view model and dialog over fake services; a test then answers a held request,
 * lets Qt process events and looks widgets up again by object name. Lookup by name matters because
 * the dialog replaces widgets as answers and choices come in, so an old pointer may refer to a
 * deleted one. The day export test and the info dialog test build their dialogs by hand, and the
 * blocker texts are checked without a dialog.
 */
#include "apps/desktop/features/export/presentation/desktop_video_export_dialog.h"
#include "apps/desktop/features/export/desktop_video_export.h"
#include "apps/desktop/features/export/presentation/desktop_video_export_notes.h"
#include "apps/desktop/tests/features/export/session_export_fakes.h"
#include "apps/desktop/widgets/desktop_dialog_size.h"

#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_ui/features/session/presentation/day_optimal_info_dialog.h"
#include "quintrel_ui/features/session/presentation/include_in_and_out_laps_checkbox.h"
#include "quintrel_ui/features/session/presentation/start_with_intro_title_checkbox.h"
#include "quintrel_ui/platform/focus_keeper.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

using quintrel::testing::FakeSessionExportServices;
using quintrel::testing::LoggingTestScope;
using quintrel::testing::exportLayoutWithIntro;
using quintrel::testing::exportOptimalPlan;
using quintrel::testing::videoExportSession;

// Owns one shown dialog and everything it was built from. The lambdas given to the view model and
// the services capture `this`, so the fixture has to stay at the address where it was constructed.
struct ExportDialogFixture {
    // Shows the dialog before returning, so a test starts with an open, settled window. By default
    // there is no script, no parent window and English texts; `introSeconds` goes into the layout
    // that the view model asks for.
    explicit ExportDialogFixture(SessionRecordingSummary session, std::optional<int> introSeconds = std::nullopt,
                                 std::function<void(FakeSessionExportServices &)> script = {},
                                 DesktopSessionExportOptions options = {}, QWidget *parent = nullptr,
                                 const char *language = "en")
        : l10n(lookupAppLocalizations(AppLocale {QString::fromLatin1(language), {}, {}}))
        , layout(exportLayoutWithIntro(introSeconds))
    {
        // The script runs before the view model exists. Holds and canned answers therefore apply
        // to the first requests made on opening; set any later, those requests would already have
        // been answered.
        if (script)
            script(fake);
        // The layout is handed over as a function that reads the member when called, not as a
        // value taken here.
        auto model = std::make_shared<DesktopSessionExportViewModel>(
            fake.services(), [this] { return layout; }, std::move(session), options);
        DesktopVideoExportDialogServices services;
        // Stays pending until a test sets `fastAnswer`, so the dialog opens without knowing
        // whether fast export is available.
        services.fastExportAvailable = [answer = fastAnswer.future()]() -> QCoro::Task<bool> {
            // A lambda's captures live in the lambda object, not in the coroutine frame. Copying
            // the future into a local keeps it valid across the suspension even if the lambda is
            // gone by the time the answer comes.
            const SharedFuture<bool> later = answer;
            const bool available = co_await later;
            co_return available;
        };
        // Stands in for the save panel and records what it was asked. An empty `savePath` acts as
        // a cancelled panel; otherwise the suggested name is joined to the folder, so "/videos"
        // and "s-1.mp4" give "/videos/s-1.mp4".
        services.chooseSaveDestination = [this](QString title, QString suggested) -> QCoro::Task<std::optional<QString>> {
            panelTitles << title;
            suggestedNames << suggested;
            co_return savePath.isEmpty() ? std::nullopt : std::optional<QString>(QDir(savePath).filePath(suggested));
        };
        services.showDayOptimalInfo = showDesktopDayOptimalInfo;
        // The dialog receives the parent but the fixture keeps ownership. A test that passes a
        // window must declare it before the fixture, so that the dialog is deleted first and the
        // window does not delete it a second time.
        dialog = std::make_unique<DesktopVideoExportDialog>(*l10n, services, model, parent);
        dialog->show();
        settle();
    }

    // Posted deletions of rebuilt bodies run, so lookups see only the current widgets.
    void settle()
    {
        // processEvents does not carry out deleteLater requests posted at this same loop level, so
        // they are sent explicitly. Deletions that are posted while the second call handles events
        // wait for the next settle.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // Settles before looking, so a call can itself delete widgets that were found earlier. Returns
    // null both when no widget has the name and when the one that has it is not a `W`.
    template <typename W = QWidget>
    W *find(const QString &key)
    {
        settle();
        return dialog->findChild<W *>(key);
    }

    // Reads the label named after the note with "-text" added, so "desktop-export-blocked" leads
    // to "desktop-export-blocked-text". A missing note gives an empty string, which makes a text
    // comparison fail instead of crashing.
    QString noteText(const QString &key)
    {
        auto *label = find<QLabel>(key + "-text");
        return label ? label->text() : QString();
    }

    // Works for push buttons and radio buttons alike. Qt ignores click() on a disabled button, so
    // a test must first bring the button to its enabled state. The assertion leaves only this
    // helper: the calling test goes on after a missing button.
    void click(const QString &key)
    {
        auto *button = find<QAbstractButton>(key);
        ASSERT_NE(button, nullptr) << key.toStdString();
        button->click();
        settle();
    }

    // Members are destroyed in reverse order, so the texts, fakes and layout declared here outlive
    // the dialog built from them.
    LoggingTestScope logging;
    std::unique_ptr<AppLocalizations> l10n;
    FakeSessionExportServices fake;
    std::shared_ptr<const SessionVideoLayoutDocument> layout;
    // Left unanswered unless a test sets it, which keeps the fast export question open for the
    // fixture's whole life.
    SharedPromise<bool> fastAnswer;
    // Empty means that the save panel is cancelled. Tests that expect something to be queued set
    // it before clicking Export.
    QString savePath;
    QStringList panelTitles;
    QStringList suggestedNames;
    // Declared last so that it is destroyed first, while the services and texts it was given still
    // exist.
    std::unique_ptr<DesktopVideoExportDialog> dialog;
};

// Two sessions mark the ends: one without timed laps, where the in and out laps box and the lap
// range are absent, and one with three timed laps, where both are offered.
TEST(DesktopVideoExportDialogView, ShowsTheOptionsTheSessionAndChoiceAllow)
{
    {
        // No timed laps: no in and out laps box; the intro box follows the layout's default.
        SessionRecordingSummary session = videoExportSession(0);
        // With no intro length given, the hint checked below speaks of a 5-second title; the
        // second fixture passes 8 and gets the layout's own length.
        ExportDialogFixture f(session);
        EXPECT_EQ(f.find("desktop-export-include-in-out-laps"), nullptr);
        auto *intro = f.find<StartWithIntroTitleCheckbox>("desktop-export-start-with-intro-title");
        ASSERT_NE(intro, nullptr);
        EXPECT_EQ(intro->hint()->text(), "Adds a 5-second title with the track and date.");
        EXPECT_NE(f.find("desktop-export-scope-whole"), nullptr);
        EXPECT_NE(f.find("desktop-export-scope-lap-0"), nullptr);
        EXPECT_EQ(f.find("desktop-export-scope-lap-range"), nullptr);
    }
    // Three timed laps give rows 0 to 4: the out lap, laps 1 to 3 and the in lap. The range row
    // covers laps 1 and 2, so its time is 2 × 1:00.00 = 2:00.00.
    ExportDialogFixture f(videoExportSession(3), 8);
    auto *intro = f.find<StartWithIntroTitleCheckbox>("desktop-export-start-with-intro-title");
    EXPECT_EQ(intro->hint()->text(), "Uses this layout’s intro title (8 s).");
    EXPECT_TRUE(intro->box()->isChecked());
    EXPECT_TRUE(f.find<QRadioButton>("desktop-export-scope-whole")->isChecked());
    // The laps read as the lap table reads them.
    EXPECT_EQ(f.find<QRadioButton>("desktop-export-scope-lap-0")->text(), "Out lap · 0:30.00");
    EXPECT_EQ(f.find<QRadioButton>("desktop-export-scope-lap-2")->text(), "Lap 2 · 1:00.00");
    EXPECT_EQ(f.find<QRadioButton>("desktop-export-scope-lap-4")->text(), "In lap · 0:40.00");
    EXPECT_EQ(f.find<QRadioButton>("desktop-export-scope-lap-range")->text(), "Laps 1–2 · 2:00.00");

    auto *inOut = f.find<IncludeInAndOutLapsCheckbox>("desktop-export-include-in-out-laps");
    ASSERT_NE(inOut, nullptr);
    EXPECT_TRUE(inOut->box()->isEnabled());
    // The tick has to reach the view model, not just the box, because the export is built from the
    // model.
    inOut->box()->click();
    EXPECT_TRUE(f.dialog->model().includeInAndOutLaps());

    // A lap keeps the option's value but disables it, with the whole-video-only hint.
    f.click("desktop-export-scope-lap-2");
    EXPECT_EQ(f.dialog->model().selectedLap()->number, 2);
    // Looked up again because choosing a lap makes the options anew; the earlier pointer may refer
    // to a deleted widget.
    inOut = f.find<IncludeInAndOutLapsCheckbox>("desktop-export-include-in-out-laps");
    EXPECT_FALSE(inOut->box()->isEnabled());
    EXPECT_TRUE(inOut->box()->isChecked());
    EXPECT_EQ(inOut->hint()->text(), "Only applies when you export the whole video.");
    EXPECT_TRUE(f.find<QRadioButton>("desktop-export-scope-lap-2")->isChecked());
}

// The placeholder row must go whichever way the calculation ends. Only a result that carries a
// plan may leave a selectable row behind.
TEST(DesktopVideoExportDialogView, CalculatingRowGivesWayToTheOptimalLapOrToNothing)
{
    for (const bool withPlan : {true, false}) {
        // Holding the answer keeps the dialog in its calculating state until the promise is set
        // further down.
        ExportDialogFixture f(videoExportSession(3), std::nullopt, [](FakeSessionExportServices &fake) { fake.holdOptimalLaps = true; });
        auto *resolving = f.find<QRadioButton>("desktop-export-scope-optimal-resolving");
        ASSERT_NE(resolving, nullptr);
        // The placeholder is a radio button like the other rows, so it has to be disabled or it
        // could be chosen before there is anything to export.
        EXPECT_FALSE(resolving->isEnabled());
        EXPECT_EQ(f.find<QLabel>("desktop-export-scope-optimal-resolving-subtitle")->text(), "Calculating…");

        DesktopSessionOptimalLaps found;
        if (withPlan)
            found.sessionOptimalPlan = exportOptimalPlan(false);
        // Resumes the waiting request. The lookup on the next line settles first, so it sees the
        // rows as they are after the answer.
        f.fake.optimalLapsAnswer.setValue(found);
        EXPECT_EQ(f.find("desktop-export-scope-optimal-resolving"), nullptr);
        auto *optimal = f.find<QRadioButton>("desktop-export-scope-optimal");
        // Checks both directions at once: the row exists with a plan and is absent without one.
        // Being fatal, it also guards the use of the pointer below.
        ASSERT_EQ(optimal != nullptr, withPlan);
        if (withPlan) {
            EXPECT_EQ(f.find<QLabel>("desktop-export-scope-optimal-subtitle")->text(),
                      "Camera tiles are left out of this export: the footage jumps between laps.");
            f.click("desktop-export-scope-optimal");
            EXPECT_EQ(f.dialog->model().optimalScope(), DesktopOptimalExportScope::sessionOptimal);
        }
    }
}

// Opens with the optimal lap as the wanted first choice while its calculation is held. A lap
// chosen meanwhile must not be overridden by that wish when the answer arrives.
TEST(DesktopVideoExportDialogView, RowsHoldStillAndTheExportIsWhatTheDialogShows)
{
    ExportDialogFixture f(
        videoExportSession(3), std::nullopt, [](FakeSessionExportServices &fake) { fake.holdOptimalLaps = true; },
        DesktopSessionExportOptions {.initialOptimal = DesktopOptimalExportScope::sessionOptimal});
    auto *lap2 = f.find<QRadioButton>("desktop-export-scope-lap-2");
    ASSERT_NE(lap2, nullptr);

    // Ticking the in/out box changes what is checked, not the rows: they are the same widgets.
    auto *inOut = f.find<IncludeInAndOutLapsCheckbox>("desktop-export-include-in-out-laps");
    ASSERT_NE(inOut, nullptr);
    inOut->box()->click();
    EXPECT_TRUE(f.dialog->model().includeInAndOutLaps());
    EXPECT_TRUE(f.find<IncludeInAndOutLapsCheckbox>("desktop-export-include-in-out-laps")->box()->isChecked());
    // Equal pointers prove that the row was kept. A rebuilt row with the same name and text would
    // be a different object.
    EXPECT_EQ(f.find<QRadioButton>("desktop-export-scope-lap-2"), lap2);

    // Choosing a lap while the optimal lap is worked out: that choice stands when it arrives.
    f.click("desktop-export-scope-lap-2");
    EXPECT_EQ(f.find<QRadioButton>("desktop-export-scope-lap-2"), lap2);
    DesktopSessionOptimalLaps found;
    found.sessionOptimalPlan = exportOptimalPlan(false);
    f.fake.optimalLapsAnswer.setValue(found);
    // Confirms that the answer really came through. Without this, the checks below would also hold
    // for a dialog still calculating.
    ASSERT_NE(f.find("desktop-export-scope-optimal"), nullptr);
    // No optimal scope and lap 2 still selected: the late row is offered, but the initial wish for
    // it has lapsed.
    EXPECT_EQ(f.dialog->model().optimalScope(), std::nullopt);
    ASSERT_TRUE(f.dialog->model().selectedLap());
    EXPECT_EQ(f.dialog->model().selectedLap()->number, 2);
    EXPECT_TRUE(f.find<QRadioButton>("desktop-export-scope-lap-2")->isChecked());
    EXPECT_FALSE(f.find<QRadioButton>("desktop-export-scope-optimal")->isChecked());
}

// It opens as tall as its rows and options, up to the screen's room: a short session shows them
// whole, also after a late row; a long one takes the room and only its lap rows scroll.
TEST(DesktopVideoExportDialogView, OpensAsTallAsItsContentUpToTheScreen)
{
    // The requested size is far larger than a screen, so what comes back is the limit itself. The
    // heights below are measured against it.
    const int room = desktopDialogSize(nullptr, QSize(10'000, 10'000)).height();
    // Zero means that everything fits and nothing scrolls. A missing area gives -1, which fails
    // the checks for zero as well as those for more than zero.
    const auto scrollRange = [](ExportDialogFixture &f, const char *key) {
        auto *scroll = f.find<QScrollArea>(QString::fromLatin1(key));
        return scroll ? scroll->verticalScrollBar()->maximum() : -1;
    };
    {
        ExportDialogFixture f(videoExportSession(3), std::nullopt,
                              [](FakeSessionExportServices &fake) { fake.holdOptimalLaps = true; });
        // Strictly less than the limit: a short session must not simply fill the screen.
        EXPECT_LT(f.dialog->height(), room);
        EXPECT_EQ(scrollRange(f, "desktop-export-scope-list"), 0);
        EXPECT_EQ(scrollRange(f, "desktop-export-choices"), 0);

        // Measured with the placeholder row still showing, to compare with the height once the
        // real row and its longer subtitle have replaced it.
        const int before = f.dialog->height();
        DesktopSessionOptimalLaps found;
        found.sessionOptimalPlan = exportOptimalPlan(false);
        f.fake.optimalLapsAnswer.setValue(found);
        ASSERT_NE(f.find("desktop-export-scope-optimal-subtitle"), nullptr);
        // Taller where the new subtitle wraps on more lines than "Calculating…".
        EXPECT_GE(f.dialog->height(), before);
        EXPECT_EQ(scrollRange(f, "desktop-export-scope-list"), 0);
        EXPECT_EQ(scrollRange(f, "desktop-export-choices"), 0);
    }
    // However far the rows overrun the room, the options keep their whole height; the dialog
    // takes the room, less what would have shown part of a row.
    for (const int timed : {14, 15, 16, 18, 30}) {
        SCOPED_TRACE(timed);
        ExportDialogFixture f(videoExportSession(timed));
        EXPECT_LE(f.dialog->height(), room);
        // The dialog may stay below the limit by less than one row. With a limit of 900 and rows
        // 40 high, for example, 861 to 900 passes and 860 fails, since a whole further row would
        // have fitted.
        EXPECT_GT(f.dialog->height(), room - f.find("desktop-export-scope-lap-3")->parentWidget()->height());
        EXPECT_GT(scrollRange(f, "desktop-export-scope-list"), 0);
        EXPECT_EQ(scrollRange(f, "desktop-export-choices"), 0);
        // Choosing a lap makes the options anew with another hint, so their full height is checked
        // a second time.
        f.click("desktop-export-scope-lap-3");
        EXPECT_EQ(scrollRange(f, "desktop-export-choices"), 0);
    }
}

// How many of the parts show in the scrolled area; each one that shows shows whole.
int wholeInView(const QScrollArea &area, const QList<QWidget *> &parts, const char *step)
{
    // The viewport's own rectangle starts at (0, 0), so each part is mapped into the viewport's
    // coordinates before the two are compared.
    const QRect seen = area.viewport()->rect();
    int whole = 0;
    for (const QWidget *part : parts) {
        const QRect box(part->mapTo(area.viewport(), QPoint(0, 0)), part->size());
        // Parts scrolled wholly out of view are neither counted nor faulted. In a viewport
        // covering 0 to 299, a row at 300 is skipped, while one at 280 to 319 goes on to the check
        // below and fails it.
        if (!part->isVisible() || !box.intersects(seen))
            continue;
        // Not fatal, so one run reports every part that is cut and still returns a count.
        EXPECT_TRUE(seen.contains(box)) << step << ": " << part->objectName().toStdString() << " cut at "
                                        << seen.bottom() << " from " << box.top() << " to " << box.bottom();
        ++whole;
    }
    return whole;
}

// A long session, also in languages whose texts wrap on more lines or stand taller: the lap rows
// and the options each scroll, and neither shows part of a row, before and after the optimal lap
// changes the rows; the list keeps its first rows in view.
TEST(DesktopVideoExportDialogView, ALongSessionShowsItsRowsAndOptionsWholeOnlyAndStaysOnTheScreen)
{
    // The available geometry leaves out areas the desktop reserves, such as a task bar, so it is
    // stricter than the full screen.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const char *language : {"en", "fr", "ja", "ar"}) {
        SCOPED_TRACE(language);
        ExportDialogFixture f(videoExportSession(30), std::nullopt,
                              [](FakeSessionExportServices &fake) { fake.holdOptimalLaps = true; }, {}, nullptr, language);
        // Used before and after the rows change, with the step named in each failure. Both areas
        // are looked up afresh on every call, and the assertion on them ends only this lambda.
        const auto expectWhole = [&](const char *step) {
            auto *scope = f.find<QScrollArea>(QStringLiteral("desktop-export-scope-list"));
            auto *choices = f.find<QScrollArea>(QStringLiteral("desktop-export-choices"));
            ASSERT_TRUE(scope && choices);
            QList<QWidget *> rows;
            // A radio button is just one part of its row. Its parent is the row, including any
            // subtitle, and the row is what must not be cut.
            for (QRadioButton *radio : scope->widget()->findChildren<QRadioButton *>())
                rows << radio->parentWidget();
            // Pickers are added as parts of their own, so that a cut through one of them is
            // noticed too.
            for (QComboBox *picker : scope->widget()->findChildren<QComboBox *>())
                rows << picker;
            // At least three rows must show, which rules out a list squeezed so far that the
            // whole-row rule would hold for want of rows.
            EXPECT_GE(wholeInView(*scope, rows, step), 3) << step;
            EXPECT_GT(scope->verticalScrollBar()->maximum(), 0) << step;
            QList<QWidget *> options;
            // Direct children only, filtered by name prefix: boxes and hints nested in an option
            // belong to that option and are not measured separately.
            for (QWidget *part : choices->widget()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
                if (part->objectName().startsWith(QStringLiteral("desktop-export-")))
                    options << part;
            }
            EXPECT_GE(wholeInView(*choices, options, step), 1) << step;
            // The frame geometry includes the title bar and borders, so the whole window has to
            // fit, not just its contents.
            EXPECT_TRUE(screen.contains(f.dialog->frameGeometry())) << step;
        };
        expectWhole("opened");
        DesktopSessionOptimalLaps found;
        found.sessionOptimalPlan = exportOptimalPlan(false);
        f.fake.optimalLapsAnswer.setValue(found);
        ASSERT_NE(f.find("desktop-export-scope-optimal-subtitle"), nullptr);
        expectWhole("with the optimal lap");
    }
}

// A dialog opens on its main action, or on its first choice while that cannot act yet; never on
// Close.
TEST(DesktopVideoExportDialogView, OpensOnExportOrOnItsFirstChoiceWhileExportCannotRun)
{
    // Needed before the dialog opens, since the opening focus is part of what is checked.
    FocusKeeper::install();
    // With the check held, Export is disabled and cannot take focus, so the first row is expected.
    // With the check answered at once, Export itself is.
    for (const bool checking : {true, false}) {
        SCOPED_TRACE(checking ? "checking" : "checked");
        // Declared before the fixture so that it is destroyed after it. The other way round, the
        // window would delete its child dialog and the fixture would then delete it again.
        QWidget window;
        window.show();
        ExportDialogFixture f(videoExportSession(3), std::nullopt,
                              [checking](FakeSessionExportServices &fake) { fake.holdChecks = checking; }, {}, &window);
        // Focus belongs to the active window. Setting it directly spares the test from waiting for
        // the window system to activate the dialog.
        QApplication::setActiveWindow(f.dialog.get());
        f.settle();
        // Deletions posted while the first pass handles events run only in the second, and
        // removing a widget can still move the focus.
        f.settle();
        const QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // Compared as standard strings so that a failure prints the readable object name.
        EXPECT_EQ(focus->objectName().toStdString(), checking ? "desktop-export-scope-whole" : "desktop-export-enqueue");
    }
}

// Rows and options are made again as the check, the optimal lap and the choice come in: the
// keyboard stays on the same row or option, never running on to what follows it.
TEST(DesktopVideoExportDialogView, TheKeyboardStaysOnItsRowOrOptionWhenTheyAreMadeAgain)
{
    FocusKeeper::install();
    QWidget window;
    window.show();
    ExportDialogFixture f(videoExportSession(3), std::nullopt,
                          [](FakeSessionExportServices &fake) {
                              // Both holds are needed: the check keeps Export disabled so that
                              // focus starts on the first row, and the optimal lap is kept back to
                              // trigger the rebuild later.
                              fake.holdChecks = true;
                              fake.holdOptimalLaps = true;
                          },
                          {}, &window);
    QApplication::setActiveWindow(f.dialog.get());
    // Repeats the pass because replacing widgets and handing over focus can take several rounds of
    // posted events and deletions, then reports where the focus ended.
    const auto settled = [&] {
        for (int i = 0; i < 4; ++i)
            f.settle();
        return QApplication::focusWidget();
    };
    QWidget *before = settled();
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(before->objectName().toStdString(), "desktop-export-scope-whole");
    DesktopSessionOptimalLaps found;
    found.sessionOptimalPlan = exportOptimalPlan(false);
    f.fake.optimalLapsAnswer.setValue(found);
    QWidget *after = settled();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->objectName().toStdString(), "desktop-export-scope-whole");
    // The name alone could belong to an old widget on its way out. This requires the focus to be
    // on the one that the dialog holds now.
    EXPECT_EQ(after, f.find("desktop-export-scope-whole"));

    auto *intro = f.find<StartWithIntroTitleCheckbox>("desktop-export-start-with-intro-title");
    ASSERT_NE(intro, nullptr);
    intro->box()->setFocus(Qt::TabFocusReason);
    // A programmatic click() does not move the keyboard focus as a mouse click can, so the focus
    // is still on the intro box when the options are made again.
    f.click("desktop-export-scope-lap-2");
    after = settled();
    auto *madeAgain = f.find<StartWithIntroTitleCheckbox>("desktop-export-start-with-intro-title");
    // Shows that the option really was replaced. If it were the same widget, keeping the focus
    // would prove nothing.
    ASSERT_NE(madeAgain, intro);
    EXPECT_EQ(after, madeAgain->box());
}

// The options' cap is a share of the window the dialog opens over, not of the screen.
TEST(DesktopVideoExportDialogView, TheOptionsTakeAtMostTwoFifthsOfTheWindowItOpensOver)
{
    QWidget window;
    // A fixed window height makes the cap exact: two fifths of 500 is the 200 expected below.
    window.resize(900, 500);
    window.show();
    ExportDialogFixture f(videoExportSession(3), std::nullopt, {}, {}, &window);
    auto *choices = f.find<QScrollArea>(QStringLiteral("desktop-export-choices"));
    ASSERT_NE(choices, nullptr);
    EXPECT_EQ(choices->maximumHeight(), 200);
}

// Follows one dialog through its life: check pending, blocked, exportable, refused by the queue,
// and finally queued and closed. Every new choice starts a check of its own, which has to be
// answered before Export works.
TEST(DesktopVideoExportDialogView, ExportWaitsForTheCheckAndShowsBlockersAndFailures)
{
    ExportDialogFixture f(videoExportSession(3), std::nullopt, [](FakeSessionExportServices &fake) { fake.holdChecks = true; });
    // This pointer is used through to the successful check, so the button has to survive the
    // changes of choice around it.
    auto *exportButton = f.find<QPushButton>("desktop-export-enqueue");
    EXPECT_FALSE(exportButton->isEnabled());
    EXPECT_FALSE(exportButton->icon().isNull());
    // Opening alone starts exactly one check, for the choice that is preset.
    ASSERT_EQ(f.fake.pending.size(), 1u);
    f.fake.answerOldest({DesktopExportCheckBlocker::targetNotCovered, SessionVideoExportFailureReason::lapVideoUnavailable, 0,
                         std::nullopt});
    EXPECT_FALSE(exportButton->isEnabled());
    EXPECT_EQ(f.noteText("desktop-export-blocked"),
              "The linked video doesn't show any timed laps. Tick Include in and out laps to export it.");

    f.click("desktop-export-scope-lap-1");
    // An empty answer carries no blocker, which is what turns Export on.
    f.fake.answerOldest({});
    EXPECT_EQ(f.find("desktop-export-blocked"), nullptr);
    EXPECT_TRUE(exportButton->isEnabled());

    // The queue refuses: the dialog stays open with the failure until another choice.
    f.savePath = "/videos";
    // An empty queue answer means that the export was refused; an entry id, as set further down,
    // means that it was accepted.
    f.fake.queueAnswer = std::nullopt;
    f.click("desktop-export-enqueue");
    EXPECT_TRUE(f.dialog->isVisible());
    EXPECT_EQ(f.noteText("desktop-export-enqueue-failed"), "Export action failed.");
    // The panel was asked exactly once and before the refusal, so the failure comes from the queue
    // and not from a cancelled panel.
    EXPECT_EQ(f.panelTitles, QStringList {"Choose where to save the video"});
    f.click("desktop-export-scope-lap-2");
    EXPECT_EQ(f.find("desktop-export-enqueue-failed"), nullptr);
    // The new choice is being checked again. Unless this is answered, Export stays disabled and
    // the next click on it does nothing.
    f.fake.answerOldest({});

    f.fake.queueAnswer = QStringLiteral("entry-7");
    f.click("desktop-export-enqueue");
    // The last path is read because the refused attempt went through the same fake earlier.
    EXPECT_EQ(f.fake.queuedPaths.last(), "/videos/s-1.mp4");
    EXPECT_FALSE(f.dialog->isVisible());
    EXPECT_EQ(f.dialog->result(), QDialog::Accepted);
    // An accepted export both closes the dialog and disposes its view model. The fixture still
    // owns the dialog object, so it can be asked after closing.
    EXPECT_TRUE(f.dialog->model().isDisposed());
}

// The same video is already on its way to another file: the dialog stays open and says which,
// until the driver chooses something else.
TEST(DesktopVideoExportDialogView, AVideoAlreadyBeingExportedSaysToWhichFile)
{
    // Nothing is held here, so the check is answered at once and Export can be clicked straight
    // away.
    ExportDialogFixture f(videoExportSession(3));
    f.savePath = "/videos";
    f.fake.alreadyGoingTo = QStringLiteral("/videos/r1.mp4");
    f.click("desktop-export-enqueue");
    EXPECT_TRUE(f.dialog->isVisible());
    // The queue was asked with the new path and replied with the existing one. The note names the
    // existing file, "r1.mp4", without its folder.
    EXPECT_EQ(f.fake.queuedPaths, QStringList {"/videos/s-1.mp4"});
    EXPECT_EQ(f.dialog->model().alreadyExportingTo(), QStringLiteral("/videos/r1.mp4"));
    EXPECT_EQ(f.noteText("desktop-export-already-queued"),
              "This video is already being exported to r1.mp4. Export it again once that’s done to save another copy.");
    // Being on its way already is a separate outcome from a refusal, so the failure note and the
    // model's failure flag must both stay unset.
    EXPECT_EQ(f.find("desktop-export-enqueue-failed"), nullptr);
    EXPECT_FALSE(f.dialog->model().enqueueFailed());

    f.click("desktop-export-scope-lap-1");
    EXPECT_EQ(f.find("desktop-export-already-queued"), nullptr);
    EXPECT_EQ(f.dialog->model().alreadyExportingTo(), std::nullopt);
}

// The panel suggests the export's own file name in every language: nothing in it is translated.
TEST(DesktopVideoExportDialogView, ThePanelSuggestsTheExportsOwnFileNameInEveryLanguage)
{
    // German stands for the languages other than English. The file name is scripted, so any
    // translated or rebuilt part would make the comparison below fail.
    ExportDialogFixture f(
        videoExportSession(3), std::nullopt,
        [](FakeSessionExportServices &fake) { fake.fileName = QStringLiteral("quintrel-s-1-timed-laps.mp4"); }, {},
        nullptr, "de");
    f.savePath = "/videos";
    f.fake.queueAnswer = QStringLiteral("entry-1");
    f.click("desktop-export-enqueue");
    EXPECT_EQ(f.suggestedNames, QStringList {"quintrel-s-1-timed-laps.mp4"});
    // The suggested name also goes unchanged into the queued path, joined to the folder from the
    // panel.
    EXPECT_EQ(f.fake.queuedPaths.last(), "/videos/quintrel-s-1-timed-laps.mp4");
}

// A screen of 1,366 x 768: the choices take up to 40 % of its height, so a note at their end
// waited below the fold.
TEST(DesktopVideoExportDialogView, WhyExportIsOffStandsOverTheButtonsAndUncoveredLapsAreMarked)
{
    // The last lap is the in lap, and index 1 is the lap right after the out lap. Both are copied
    // so that the fixture can take its own copy of the session.
    const SessionRecordingSummary session = videoExportSession(3);
    const SessionLapSummary inLap = session.laps.last();
    const SessionLapSummary cutLap = session.laps[1];
    ExportDialogFixture f(session, std::nullopt, [&](FakeSessionExportServices &fake) {
        fake.holdChecks = true;
        // The first list names the laps that the export refuses, the second those of them that are
        // filmed in part. So `cutLap`, in both, reads "Part of the lap", while `inLap`, in the
        // first only, reads "Not covered".
        fake.lapsNotCovered = {{cutLap, inLap}, {cutLap}};
    });
    f.dialog->resize(f.dialog->width(), 700);
    f.fake.answerOldest({DesktopExportCheckBlocker::targetNotCovered, SessionVideoExportFailureReason::lapVideoUnavailable, 0,
                         std::nullopt});
    auto *exportButton = f.find<QPushButton>("desktop-export-enqueue");
    auto *note = f.find("desktop-export-blocked");
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(exportButton->isEnabled());
    // Climbs through all ancestors, since a scroll area anywhere above the note would be enough to
    // move it out of sight.
    for (QWidget *up = note->parentWidget(); up; up = up->parentWidget())
        EXPECT_EQ(qobject_cast<QScrollArea *>(up), nullptr) << "the note scrolls with the choices";
    QApplication::processEvents();
    // Note and button may have different parents, so both are mapped to the dialog's coordinates
    // before their edges are compared.
    const QRect noteBox(note->mapTo(f.dialog.get(), QPoint(0, 0)), note->size());
    const QRect buttonBox(exportButton->mapTo(f.dialog.get(), QPoint(0, 0)), exportButton->size());
    EXPECT_TRUE(f.dialog->rect().contains(noteBox));
    // Right over the buttons, below everything that scrolls.
    EXPECT_LE(noteBox.bottom(), buttonBox.top());
    // Together with the line above, this allows a gap of less than 24 pixels. With the buttons
    // starting at 650, the note has to end between 627 and 650.
    EXPECT_GT(noteBox.bottom(), buttonBox.top() - 24);
    // Hidden areas are left out because their geometry says nothing about what is on screen.
    // Visible ones must end at or above the top of the note.
    for (auto *scroll : f.dialog->findChildren<QScrollArea *>()) {
        if (scroll->isVisible()) {
            EXPECT_LE(scroll->mapTo(f.dialog.get(), QPoint(0, scroll->height())).y(), noteBox.top());
        }
    }

    // Only the laps the export refuses carry the mark, on their own line, named as the session
    // inspector names their coverage.
    const QString inKey = QStringLiteral("desktop-export-scope-lap-%1").arg(inLap.number);
    auto *mark = f.find<QLabel>(inKey + "-not-covered");
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->text(), "Not covered");
    auto *cutMark = f.find<QLabel>(QStringLiteral("desktop-export-scope-lap-%1-not-covered").arg(cutLap.number));
    ASSERT_NE(cutMark, nullptr);
    EXPECT_EQ(cutMark->text(), "Part of the lap");
    auto *inRow = f.find<QRadioButton>(inKey);
    // A lap that is not covered can still be chosen. The mark informs, and the check on the choice
    // is what blocks the export.
    EXPECT_TRUE(inRow->isEnabled());
    // Centres less than 4 pixels apart count as the same line, which leaves room for differing
    // heights of label and radio button.
    EXPECT_LT(std::abs(mark->mapTo(f.dialog.get(), mark->rect().center()).y() - inRow->mapTo(f.dialog.get(), inRow->rect().center()).y()), 4);
    for (const SessionLapSummary &lap : session.laps) {
        if (lap.number != inLap.number && lap.number != cutLap.number) {
            EXPECT_EQ(f.find(QStringLiteral("desktop-export-scope-lap-%1-not-covered").arg(lap.number)), nullptr) << lap.number;
        }
    }
}

// Back from a lap the footage does not cover to the whole video: the whole video is what is
// chosen and checked again, not the optimal lap offered meanwhile, and the lap's note goes.
TEST(DesktopVideoExportDialogView, WholeVideoAfterALapIsCheckedAgainAndExportable)
{
    ExportDialogFixture f(videoExportSession(3), std::nullopt, [](FakeSessionExportServices &fake) {
        fake.holdChecks = true;
        fake.holdOptimalLaps = true;
    });
    auto *exportButton = f.find<QPushButton>("desktop-export-enqueue");
    // Answers the check that opening started for the whole video, so that the lap's check is the
    // oldest one pending after the click below.
    f.fake.answerOldest({});
    EXPECT_TRUE(exportButton->isEnabled());
    f.click("desktop-export-scope-lap-1");
    f.fake.answerOldest({DesktopExportCheckBlocker::targetNotCovered, SessionVideoExportFailureReason::lapVideoUnavailable, 0,
                         std::nullopt});
    EXPECT_NE(f.find("desktop-export-blocked"), nullptr);
    EXPECT_FALSE(exportButton->isEnabled());
    DesktopSessionOptimalLaps found;
    found.sessionOptimalPlan = exportOptimalPlan(false);
    f.fake.optimalLapsAnswer.setValue(found);
    ASSERT_NE(f.find("desktop-export-scope-optimal"), nullptr);

    f.click("desktop-export-scope-whole");
    EXPECT_TRUE(f.dialog->model().wholeVideoSelected());
    // The lap's check has already been answered, so the single pending one can only come from
    // going back to the whole video. The first result is not reused.
    ASSERT_EQ(f.fake.pending.size(), 1u) << "the whole video is not checked again";
    f.fake.answerOldest({});
    EXPECT_EQ(f.find("desktop-export-blocked"), nullptr);
    EXPECT_TRUE(exportButton->isEnabled());
    EXPECT_TRUE(f.find<QRadioButton>("desktop-export-scope-whole")->isChecked());
    // The optimal lap arrived while a lap was chosen. It is offered as a row, but going back to
    // the whole video must not select it.
    EXPECT_FALSE(f.find<QRadioButton>("desktop-export-scope-optimal")->isChecked());
}

// Once shown the dialog holds its parts still: the reason a lap cannot be exported takes room
// of its own over the buttons, also where the lap rows have room to spare, and leaves it empty
// when it goes, so neither the rows nor the options move as the choice changes.
TEST(DesktopVideoExportDialogView, AReasonThatComesAndGoesMovesNeitherTheRowsNorTheOptions)
{
    const SessionRecordingSummary session = videoExportSession(3);
    ExportDialogFixture f(session, std::nullopt, [&](FakeSessionExportServices &fake) {
        fake.holdChecks = true;
        fake.holdOptimalLaps = true;
        // An entry in the first list and an empty second one: lap 1 is refused and not filmed even
        // in part.
        fake.lapsNotCovered = {{session.laps[1]}, {}};
    });
    f.fake.answerOldest({});
    // The calculating row gives way to nothing: the rows keep its room.
    f.fake.optimalLapsAnswer.setValue(DesktopSessionOptimalLaps {});
    ASSERT_EQ(f.find("desktop-export-scope-optimal-resolving"), nullptr);
    // Finds the widget anew on each call, because the options are replaced when the choice
    // changes, and gives its top edge in the dialog's coordinates.
    const auto top = [&](const char *key) {
        QWidget *widget = f.find(QString::fromLatin1(key));
        return widget ? widget->mapTo(f.dialog.get(), QPoint(0, 0)).y() : -1;
    };
    // One lap row and both options, so that movement would show in the list as well as in the area
    // of the options.
    const char *const still[] = {"desktop-export-scope-lap-2", "desktop-export-include-in-out-laps",
                                 "desktop-export-start-with-intro-title"};
    // The baseline is taken after the check and the optimal lap have been answered, so only the
    // coming and going of the note can make a difference from here on.
    std::vector<int> tops;
    for (const char *key : still)
        tops.push_back(top(key));
    const auto expectStill = [&](const char *step) {
        for (size_t i = 0; i < std::size(still); ++i)
            EXPECT_EQ(top(still[i]), tops[i]) << step << " " << still[i];
    };
    const DesktopExportFootageCheck notCovered {DesktopExportCheckBlocker::targetNotCovered,
                                                SessionVideoExportFailureReason::lapVideoUnavailable, 0, std::nullopt};
    // The second round shows that the room for the note is reused: room added anew each time would
    // shift the parts only on the repeat.
    for (int round = 0; round < 2; ++round) {
        f.click("desktop-export-scope-lap-1");
        f.fake.answerOldest(notCovered);
        auto *note = f.find("desktop-export-blocked");
        ASSERT_NE(note, nullptr);
        const QRect noteBox(note->mapTo(f.dialog.get(), QPoint(0, 0)), note->size());
        EXPECT_TRUE(f.dialog->rect().contains(noteBox));
        expectStill("lap 1");
        // A shorter hint keeps the option's room below it, not between the box and the hint.
        auto *inOut = f.find<IncludeInAndOutLapsCheckbox>("desktop-export-include-in-out-laps");
        ASSERT_NE(inOut, nullptr);
        // The hint is exactly as tall as its text needs at its width. A label stretched to fill
        // the reserved room would centre its text and open a gap under the box.
        EXPECT_EQ(inOut->hint()->height(), inOut->hint()->heightForWidth(inOut->hint()->width()));
        // Going back starts another check. Answering it without a blocker removes the note, and
        // the positions are compared again.
        f.click("desktop-export-scope-whole");
        f.fake.answerOldest({});
        EXPECT_EQ(f.find("desktop-export-blocked"), nullptr);
        expectStill("whole video");
    }
}

// Tests the text function directly with a table, which reaches combinations of flags that the
// dialog might not produce.
TEST(DesktopVideoExportDialogView, BlockerTextsFollowTheChoice)
{
    const auto en = lookupAppLocalizations(AppLocale {"en", {}, {}});
    using B = DesktopExportCheckBlocker;
    using R = DesktopExportFootageUnavailability::Reason;
    // One row of the table: the arguments of the call and the expected text. `timed` is passed on
    // as `timedLapsOnly`.
    struct Case {
        B blocker;
        std::optional<DesktopExportFootageUnavailability> unavailability;
        std::optional<DesktopOptimalExportScope> scope;
        bool lap, range, timed;
        QString text;
    };
    // The rows for `targetNotCovered` also fix an order of precedence: an optimal scope wins over
    // a selected lap, a lap over a range, a range over timed laps only, and with none of them the
    // general text is used. For a missing volume without a name, the text is the same as when no
    // reason is known.
    const Case cases[] = {
        {B::noLinkedFootage, std::nullopt, {}, false, false, false,
         "Video for this session is not on this computer. Only telemetry syncs — import the footage to review it here."},
        {B::sourceFileMissing, DesktopExportFootageUnavailability {R::volumeMissing, QString("CARD")}, {}, false, false, false,
         "“CARD” isn’t connected"},
        {B::sourceFileMissing, std::nullopt, {}, false, false, false, "Video drive disconnected"},
        {B::sourceFileMissing, DesktopExportFootageUnavailability {R::volumeMissing, {}}, {}, false, false, false,
         "Video drive disconnected"},
        {B::sourceFileMissing, DesktopExportFootageUnavailability {R::fileMissing, {}}, {}, false, false, false,
         "Can’t find the footage at its saved location"},
        {B::sourceFileMissing, DesktopExportFootageUnavailability {R::permissionDenied, {}}, {}, false, false, false,
         "Quintrel can’t open this footage"},
        {B::targetNotCovered, {}, DesktopOptimalExportScope::sessionOptimal, true, false, false,
         "The linked video doesn’t cover every sector’s fastest lap."},
        {B::targetNotCovered, {}, {}, true, true, true, "This lap is not exportable because the linked video does not cover it."},
        {B::targetNotCovered, {}, {}, false, true, true,
         "These laps are not exportable because the linked video does not cover all of them."},
        {B::targetNotCovered, {}, {}, false, false, true,
         "The linked video doesn't show any timed laps. Tick Include in and out laps to export it."},
        {B::targetNotCovered, {}, {}, false, false, false,
         "The source video for this export could not be found. It may have been deleted or moved."},
        {B::optimalLapUnavailable, {}, DesktopOptimalExportScope::dayOptimal, false, false, false, "No day optimal lap yet"},
    };
    for (const Case &c : cases) {
        // Non-fatal and labelled with the expected text, so a failing row can be recognised and
        // the remaining rows still run.
        EXPECT_EQ(desktopVideoExportBlockerText(*en, c.blocker, c.unavailability, c.scope,
                                                {.lapSelected = c.lap, .lapRangeSelected = c.range, .timedLapsOnly = c.timed}),
                  c.text)
            << c.text.toStdString();
    }
}

TEST(DesktopVideoExportDialogView, DayOptimalRowNotesAndTheFastBadge)
{
    ExportDialogFixture f(videoExportSession(3), std::nullopt, [](FakeSessionExportServices &fake) {
        fake.optimalLaps.hasSectorSplitLines = true;
        fake.optimalLaps.dayOptimalCandidates = {videoExportSession(3), videoExportSession(2, "s-2")};
        // Times are in milliseconds: 96'000 is shown as 1:36.00 on the row, 94'500 as 1:34.50 in
        // its subtitle, and 1'239 as 1.24s in the note.
        fake.dayOptimalAnswer.dayOptimal = DesktopDayOptimalExportSummary {false, true, 2, 1'239, 96'000, 94'500, 2};
        // Each entry gives the sector, the session, the lap and the time, so the first one becomes
        // "S3 · Lap 7". The info dialog keeps this order and does not sort by sector.
        fake.dayOptimalAnswer.dayOptimal->substitutions = {{3, "s-2", 7, std::chrono::milliseconds(300)},
                                                           {1, "s-3", 2, std::chrono::milliseconds(120)}};
    });
    f.click("desktop-export-scope-day-optimal");
    EXPECT_EQ(f.dialog->model().optimalScope(), DesktopOptimalExportScope::dayOptimal);
    EXPECT_EQ(f.find<QRadioButton>("desktop-export-scope-day-optimal")->text(), "Day Video Optimal · 1:36.00");
    EXPECT_EQ(f.find<QLabel>("desktop-export-scope-day-optimal-subtitle")->text(), "Day Optimal 1:34.50 · not exportable");
    EXPECT_EQ(f.noteText("desktop-export-day-optimal-partly-filmed"),
              "Your quickest runs through 2 sectors aren't on video, so this clip uses your quickest filmed runs instead — "
              "1.24s off the day optimal."); // whole milliseconds, rounded to hundredths
    // The information button explains the passes that were not filmed, one line each.
    f.click("desktop-export-day-optimal-info");
    // The info window is found among the export dialog's children, so it opens without blocking
    // the test and belongs to the dialog.
    auto *info = f.find<QDialog>("desktop-day-optimal-info-dialog");
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isVisible());
    EXPECT_EQ(info->findChild<QLabel *>("desktop-day-optimal-info-pass-0")->text(), "S3 · Lap 7");
    EXPECT_EQ(info->findChild<QLabel *>("desktop-day-optimal-info-pass-1")->text(), "S1 · Lap 2");
    info->accept();
    f.settle();
    // The answer is still pending here. The badge may appear only after a positive one, not on
    // opening.
    EXPECT_FALSE(f.dialog->fastExportShown());
    f.fastAnswer.setValue(true);
    EXPECT_TRUE(f.find("desktop-fast-export-badge")->isVisible());

    const QImage shot = f.dialog->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // With the variable set, the rendered dialog is also written to that path, for looking at by
    // eye. The test result does not depend on it.
    if (qEnvironmentVariableIsSet("QUINTREL_EXPORT_DIALOG_PNG"))
        shot.save(qEnvironmentVariable("QUINTREL_EXPORT_DIALOG_PNG"));

    // A fast-export answer that arrives after closing changes nothing.
    ExportDialogFixture late(videoExportSession(1));
    // Closes before the answer is given. The waiting coroutine then resumes for a dialog that is
    // closed but still exists, because the fixture owns it.
    late.dialog->reject();
    late.fastAnswer.setValue(true);
    EXPECT_FALSE(late.dialog->fastExportShown());
}

// Built by hand because the dialog here takes a day view model and saves into a folder. The two
// sessions form no group, so only the export of all sessions is available.
TEST(DesktopVideoExportDialogView, DayOfSessionsWithoutGroupsExportsEverySessionIntoAFolder)
{
    LoggingTestScope logging;
    const auto en = lookupAppLocalizations(AppLocale {"en", {}, {}});
    FakeSessionExportServices fake;
    // Removed with its contents when the test ends, including the files claimed below.
    QTemporaryDir folder;
    DesktopDayExportServices day;
    day.check = [&fake](SessionRecordingSummary session, SessionVideoExportTarget target) {
        return fake.services().check(std::move(session), std::move(target));
    };
    // Every session gets a day made up of itself alone, which leaves nothing to combine into a day
    // optimal lap.
    day.dayOf = [](const SessionRecordingSummary &anchor, const QList<SessionRecordingSummary> &) { return DayOptimalLapDay{{anchor}}; };
    // An empty list of layouts is why no layout picker is expected below.
    day.layoutChoices = []() -> QCoro::Task<QList<DesktopExportLayoutPtr>> { co_return QList<DesktopExportLayoutPtr> {}; };
    day.layoutSnapshotFor = [](SessionRecordingSummary) -> QCoro::Task<DesktopExportLayoutPtr> {
        co_return exportLayoutWithIntro(std::nullopt);
    };
    // The day model creates one session model per export through this. All of them share the same
    // fake, so its queued paths collect the whole day.
    day.createSessionModel = [&fake](SessionRecordingSummary session, DesktopExportLayoutSnapshot snapshot,
                                     DesktopSessionExportOptions options) {
        return std::make_shared<DesktopSessionExportViewModel>(fake.services(), std::move(snapshot), session, options);
    };
    // Reserves a name by creating the file. NewOnly makes open() fail when the file already
    // exists, so a name that is taken gives an empty result and no existing file is overwritten.
    day.claimIn = [](QString dir, QString name) -> QCoro::Task<std::optional<QString>> {
        QFile file(QDir(dir).filePath(name));
        if (!file.open(QIODevice::NewOnly | QIODevice::WriteOnly))
            co_return std::nullopt;
        co_return file.fileName();
    };
    auto model = std::make_shared<DesktopDayExportViewModel>(
        day, QList<SessionRecordingSummary> {videoExportSession(2, "s-1"), videoExportSession(3, "s-2")});
    DesktopVideoExportDialogServices services;
    QStringList folderTitles;
    // Only the folder panel is supplied, and it answers with the temporary folder. The captured
    // objects are declared before the dialog and so outlive it.
    services.chooseSaveFolder = [&](QString title) -> QCoro::Task<std::optional<QString>> {
        folderTitles << title;
        co_return folder.path();
    };
    DesktopVideoExportDialog dialog(*en, services, model);
    dialog.show();
    auto settle = [] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    };
    settle();
    auto find = [&](const QString &key) {
        settle();
        return dialog.findChild<QWidget *>(key);
    };
    auto text = [&](const QString &key) {
        settle();
        auto *label = dialog.findChild<QLabel *>(key);
        return label ? label->text() : QString();
    };

    // Both optimal rows are shown but disabled, and the subtitle gives the reason, so the choice
    // is explained and not hidden.
    EXPECT_FALSE(find("desktop-day-export-scope-day-optimal")->isEnabled());
    EXPECT_FALSE(find("desktop-day-export-scope-video-optimal")->isEnabled());
    EXPECT_EQ(text("desktop-day-export-scope-day-optimal-subtitle"), "No day optimal lap yet");
    EXPECT_EQ(find("desktop-day-export-video-optimal-info"), nullptr);
    EXPECT_EQ(find("desktop-day-export-layout"), nullptr);
    EXPECT_EQ(text("desktop-day-export-scope-all-sessions-subtitle"), "Sessions with video on this computer: 2 of 2");
    auto *intro = dialog.findChild<StartWithIntroTitleCheckbox *>("desktop-day-export-start-with-intro-title");
    EXPECT_EQ(intro->hint()->text(), "Each session follows its own layout’s intro title.");
    EXPECT_TRUE(dialog.findChild<IncludeInAndOutLapsCheckbox *>("desktop-day-export-include-in-out-laps")->box()->isEnabled());

    auto *exportButton = dialog.findChild<QPushButton *>("desktop-export-enqueue");
    ASSERT_TRUE(exportButton->isEnabled());
    exportButton->click();
    settle();
    // One question for the whole day: the folder is asked for once although two videos are queued.
    EXPECT_EQ(folderTitles, QStringList {"Choose a folder for the videos"});
    EXPECT_EQ(fake.queuedPaths.size(), 2);
    EXPECT_EQ(text("desktop-day-export-queued-text"), "Queued 2 clips to export");
    // Unlike the export of a single session, queueing leaves this dialog open, so that the number
    // of queued clips can be read.
    EXPECT_TRUE(dialog.isVisible());
    const QImage shot = dialog.grab().toImage();
    if (qEnvironmentVariableIsSet("QUINTREL_DAY_EXPORT_DIALOG_PNG"))
        shot.save(qEnvironmentVariable("QUINTREL_DAY_EXPORT_DIALOG_PNG"));
    dialog.reject();
    // Closing disposes the model. The test's own shared pointer keeps the object alive so that
    // this can still be asked.
    EXPECT_TRUE(model->isDisposed());
}

// Covers the explanation in three forms: nothing replaced, passes replaced with a known loss of
// time, and the same passes with the loss unknown.
TEST(DayOptimalInfoDialogView, ExplainsThePassesThatWereNotFilmed)
{
    const auto en = lookupAppLocalizations(AppLocale {"en", {}, {}});
    auto textOf = [](QDialog &dialog, const QString &key) {
        auto *label = dialog.findChild<QLabel *>(key);
        return label ? label->text() : QString();
    };
    // Without substitutions the explanation is the plain day-optimal hint.
    DayOptimalInfoDialog plain(*en, DayOptimalExplanation {});
    EXPECT_EQ(plain.windowTitle(), "Day Optimal Lap");
    EXPECT_EQ(textOf(plain, "desktop-day-optimal-info-hint"),
              "The Day Optimal Lap splices each sector's fastest pass from the day's sessions into one video.");

    DayOptimalExplanation explanation;
    // Two passes, of which only "morning" gets a start time below. "gone" stands for a session
    // whose start is not known.
    explanation.substitutions = {{3, "morning", 7, std::chrono::milliseconds(300)}, {1, "gone", 2, std::chrono::milliseconds(120)}};
    explanation.lostTime = std::chrono::milliseconds(1'239);
    // 94'500 ms is 60'000 + 34'500, shown as 1:34.50.
    explanation.dayOptimalLapTimeMs = 94'500;
    explanation.sessionStartTimes.insert("morning", QDateTime(QDate(2026, 5, 10), QTime(9, 30), Qt::UTC));
    DayOptimalInfoDialog partly(*en, explanation);
    EXPECT_EQ(partly.windowTitle(), "Day Video Optimal");
    EXPECT_EQ(textOf(partly, "desktop-day-optimal-info-partly-filmed"),
              "Your quickest runs through 2 sectors aren't on video, so this clip uses your quickest filmed runs instead — "
              "1.24s off the day optimal."); // whole milliseconds, rounded to hundredths
    EXPECT_EQ(textOf(partly, "desktop-day-optimal-info-missing-heading"), "Not on video");
    const QString known = textOf(partly, "desktop-day-optimal-info-pass-0");
    // The time keeps its own direction beside the pass in a right-to-left row.
    const QString pass = QStringLiteral(u"\u2068S3 · Lap 7\u2069 · \u2068");
    // U+2068 and U+2069 open and close a Unicode direction isolate. The pass and the time each sit
    // in their own pair, so the text has to end with the closing mark.
    EXPECT_TRUE(known.startsWith(pass) && known.endsWith(QChar(0x2069))) << known.toStdString();
    // Longer than the prefix plus the closing mark, so there is some text for the time between
    // them. The time itself is not compared.
    EXPECT_GT(known.size(), pass.size() + 1);
    // Without a start time the row is the bare pass, with neither separator nor isolates.
    EXPECT_EQ(textOf(partly, "desktop-day-optimal-info-pass-1"), "S1 · Lap 2");
    EXPECT_TRUE(textOf(partly, "desktop-day-optimal-info-day-optimal-time").startsWith("The Day Optimal lap is 1:34.50."));

    // An unknown lost time drops the figure.
    explanation.lostTime.reset();
    DayOptimalInfoDialog unknown(*en, explanation);
    // The sentence ends after "instead", with no dash left over where the figure would have been.
    EXPECT_EQ(textOf(unknown, "desktop-day-optimal-info-partly-filmed"),
              "Your quickest runs through 2 sectors aren't on video, so this clip uses your quickest filmed runs instead.");
}

} // namespace
} // namespace quintrel
