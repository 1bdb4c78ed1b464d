/*
 * Checks the view model that exports the videos of a whole day: how sessions are grouped, how
 * footage checks supersede each other, how a run over all sessions is counted, and what its
 * section and dialog show. The fixture gives each session id its own fake service, so a test
 * scripts that session's answers first, then calls load or enqueue, and finally reads the outcome
 * from the model and the fakes. Groups and the starting scope are already there after
 * construction, while checks and the optimal model need load. Which fake matters for a group
 * follows from its fastest session.
 */
#include "apps/desktop/features/export/desktop_day_export_view_model.h"
#include "apps/desktop/features/export/desktop_video_export.h"
#include "apps/desktop/features/export/presentation/desktop_day_export_scope_section.h"
#include "apps/desktop/features/export/presentation/desktop_video_export_dialog.h"
#include "apps/desktop/tests/features/export/session_export_fakes.h"

#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::FakeSessionExportServices;
using quintrel::testing::LoggingTestScope;
using quintrel::testing::exportLayoutWithIntro;
using quintrel::testing::videoExportSession;
using quintrel::testing::runTask;

// Uses the laps at indexes 1 and 2, so the session it starts from must hold at least three. With
// 95,000 they become 95,000 and 96,000. The layout string serves as both id and name, and the
// track is the same for each session, so only car and layout separate them.
SessionRecordingSummary daySession(const QString &id, const QString &car, std::optional<QString> layout, qint64 bestLapMs)
{
    SessionRecordingSummary session = videoExportSession(2, id);
    session.carName = car;
    session.trackId = "ring";
    session.layoutId = layout;
    session.layoutName = layout;
    session.laps[1].durationMs = bestLapMs;
    session.laps[2].durationMs = bestLapMs + 1000;
    return session;
}

// Wires the model's services to the fakes. The service lambdas capture this, so a fixture must
// stay where it was built and must not be copied or moved.
struct DayExportFixture {
    explicit DayExportFixture(QList<SessionRecordingSummary> sessions, QList<DesktopExportLayoutPtr> layouts = {},
                              std::function<QString(const QString &)> carDisplayName = {})
    {
        DesktopDayExportServices s;
        s.carDisplayName = std::move(carDisplayName);
        // Session and target are taken by value, so they live in the coroutine while a held check
        // is suspended. The target is noted before the wait, so a check that never ends still
        // leaves its trace.
        s.check = [this](SessionRecordingSummary session, SessionVideoExportTarget target) -> QCoro::Task<DesktopExportFootageCheck> {
            auto &fake = fakeFor(session.id);
            fake.checkedTargets << target;
            const auto services = fake.services();
            auto answer = co_await services.check(session, target);
            co_return answer;
        };
        // A day here: the sessions of one car and layout.
        s.dayOf = [](const SessionRecordingSummary &anchor, const QList<SessionRecordingSummary> &sessions) {
            // The anchor comes first and is skipped by id in the loop, so it is not listed twice.
            // Both car and layout have to match: the same car on another layout is a different
            // day.
            DayOptimalLapDay day{{anchor}};
            for (const auto &session : sessions)
                if (session.id != anchor.id && session.carName == anchor.carName && session.layoutId == anchor.layoutId)
                    day.sessions.push_back(session);
            return day;
        };
        s.layoutChoices = [layouts]() -> QCoro::Task<QList<DesktopExportLayoutPtr>> { co_return layouts; };
        s.layoutSnapshotFor = [](SessionRecordingSummary) -> QCoro::Task<DesktopExportLayoutPtr> {
            co_return exportLayoutWithIntro(std::nullopt);
        };
        // Each model is also kept in created. That keeps it alive after the run, so a test can
        // still ask whether it was disposed.
        s.createSessionModel = [this](SessionRecordingSummary session, DesktopExportLayoutSnapshot snapshot,
                                      DesktopSessionExportOptions options) {
            auto model = std::make_shared<DesktopSessionExportViewModel>(fakeFor(session.id).services(), std::move(snapshot),
                                                                         session, options);
            created << model;
            return model;
        };
        // Claims a name by creating an empty file. NewOnly makes open fail when the file already
        // exists, so one name cannot be claimed twice in a folder; both that and a scripted
        // refusal come back as no path.
        s.claimIn = [this](QString folder, QString name) -> QCoro::Task<std::optional<QString>> {
            if (refuseClaims.contains(name))
                co_return std::nullopt;
            const QString path = QDir(folder).filePath(name);
            QFile placeholder(path);
            if (!placeholder.open(QIODevice::NewOnly | QIODevice::WriteOnly))
                co_return std::nullopt;
            co_return path;
        };
        // The services are moved away here, so each of them has to be set before this line.
        model = std::make_shared<DesktopDayExportViewModel>(std::move(s), std::move(sessions));
    }

    // Creates the fake on first use. Map entries stay in place when others are added and the fake
    // itself is on the heap, so a reference kept by a test stays valid.
    FakeSessionExportServices &fakeFor(const QString &id)
    {
        auto &fake = fakes[id];
        if (!fake)
            fake = std::make_unique<FakeSessionExportServices>();
        return *fake;
    }

    LoggingTestScope logging;
    std::map<QString, std::unique_ptr<FakeSessionExportServices>> fakes;
    QList<std::shared_ptr<DesktopSessionExportViewModel>> created;
    // Holds file names such as c.mp4, not session ids.
    QStringList refuseClaims;
    // The last member, so it is destroyed first, while the fakes its services point to still
    // exist.
    std::shared_ptr<DesktopDayExportViewModel> model;
};

// Plays the folder panel: a path is the user's choice, and no value stands for a cancelled panel.
DesktopExportFolderChooser folderAnswering(std::optional<QString> folder)
{
    return [folder]() -> QCoro::Task<std::optional<QString>> { co_return folder; };
}

TEST(DesktopDayExportViewModel, GroupsSessionsOfOneCarAndLayoutOnTheirFastestSession)
{
    {
        DayExportFixture f({daySession("a", "GT86", "gp", 95'000), daySession("b", "GT86", "gp", 93'000),
                            daySession("c", "GT86", "gp", 93'000), daySession("d", "MX5", "gp", 99'000)});
        // Four sessions give one group, because d shares its car with no other session and a
        // single session forms none. With one group the label is the car alone; with two, as in
        // the next block, the layout is added.
        ASSERT_EQ(f.model->groups().size(), 1);
        EXPECT_EQ(f.model->groups()[0].label, "GT86");
        EXPECT_EQ(f.model->groups()[0].session.id, "b"); // the earlier session wins a tie
        EXPECT_EQ(f.model->scope(), DesktopDayExportScope::dayOptimal);
    }
    {
        DayExportFixture f({daySession("a", "GT86", "gp", 95'000), daySession("b", "GT86", "gp", 93'000),
                            daySession("c", "MX5", "club", 99'000), daySession("d", "MX5", "club", 98'000)});
        ASSERT_EQ(f.model->groups().size(), 2);
        // Car and layout names keep their own direction beside each other.
        EXPECT_EQ(f.model->groups()[0].label, QStringLiteral(u"\u2068GT86\u2069 · \u2068gp\u2069"));
        // U+2068 opens an isolate that takes its direction from the name inside, and U+2069 closes
        // it. The dot between the names stays outside both.
        EXPECT_EQ(f.model->groups()[1].label, QStringLiteral(u"\u2068MX5\u2069 · \u2068club\u2069"));
    }
    {
        // The import's stand-in car reads in the reader's language, beside a layout as alone.
        const auto de = createAppLocalizationsForCode("de");
        // Refers to the localizations instead of owning them. They are declared first in this
        // block and so outlive both fixtures.
        const auto readInGerman = [&de](const QString &car) { return sessionCarDisplayName(car, *de); };
        DayExportFixture alone({daySession("a", "Imported", "gp", 95'000), daySession("b", "Imported", "gp", 93'000)},
                               {}, readInGerman);
        ASSERT_EQ(alone.model->groups().size(), 1);
        EXPECT_EQ(alone.model->groups()[0].label, QStringLiteral("Importiert"));
        DayExportFixture beside({daySession("a", "Imported", "gp", 95'000), daySession("b", "Imported", "gp", 93'000),
                                 daySession("c", "MX5", "club", 99'000), daySession("d", "MX5", "club", 98'000)},
                                {}, readInGerman);
        ASSERT_EQ(beside.model->groups().size(), 2);
        EXPECT_EQ(beside.model->groups()[0].label, QStringLiteral(u"\u2068Importiert\u2069 · \u2068gp\u2069"));
    }
    {
        // A day without a group starts at all sessions; its optimal scopes offer nothing.
        DayExportFixture f({daySession("a", "GT86", "gp", 95'000), daySession("b", "MX5", "gp", 93'000)});
        EXPECT_TRUE(f.model->groups().isEmpty());
        EXPECT_EQ(f.model->scope(), DesktopDayExportScope::allSessions);
        f.model->selectScope(DesktopDayExportScope::dayOptimal);
        // With no group there is nothing to check, so the blocker is there at once and no check is
        // started.
        EXPECT_FALSE(f.model->isChecking());
        EXPECT_EQ(f.model->blocker(), DesktopExportCheckBlocker::optimalLapUnavailable);
        EXPECT_FALSE(f.model->canExport());
    }
}

TEST(DesktopDayExportViewModel, OnlyTheNewestSessionCheckIsKept)
{
    // The two cars form no group, so the model starts at all sessions and load checks each of
    // them.
    DayExportFixture f({daySession("a", "GT86", "gp", 95'000), daySession("b", "MX5", "gp", 93'000)});
    // Session a's answers wait until the test gives them, while b answers straight away that it is
    // not covered.
    f.fakeFor("a").holdChecks = true;
    f.fakeFor("b").checkAnswer = {DesktopExportCheckBlocker::targetNotCovered,
                                  SessionVideoExportFailureReason::lapVideoUnavailable, 0, std::nullopt};
    // The load is started but not yet awaited, which leaves it open while the option below
    // changes.
    auto loading = f.model->load();
    EXPECT_TRUE(f.model->isChecking());
    // Changing the option during a check starts a second round, which is why a has two requests
    // waiting. The count stays at 0 until the round is complete, even though b has answered.
    f.model->setIncludeInAndOutLaps(true);
    EXPECT_EQ(f.model->exportableSessionCount(), 0);
    ASSERT_EQ(f.fakeFor("a").pending.size(), 2u);
    // The newer check ends first; the older one ends later and is dropped.
    f.fakeFor("a").pending.back()->answer.setValue(DesktopExportFootageCheck {});
    // The late answer says there is no footage. If it were kept, a would drop out and the count
    // would be 0; with the newer, clear answer it is 1, as b stays blocked.
    f.fakeFor("a").answerOldest({DesktopExportCheckBlocker::noLinkedFootage, std::nullopt, 0, std::nullopt});
    runTask(std::move(loading));
    ASSERT_TRUE(f.model->checks().has_value());
    EXPECT_EQ(f.model->exportableSessionCount(), 1);
    // With in and out laps nothing is trimmed to the timed laps, so nothing counts as unfilmed.
    EXPECT_EQ(f.model->timedLapsUnfilmedCount(), 0);
    EXPECT_TRUE(f.model->canExport());
}

TEST(DesktopDayExportViewModel, AllSessionsRunCountsQueuedSkippedAndFailedSessions)
{
    QTemporaryDir folder;
    DayExportFixture f({daySession("a", "GT86", "gp", 95'000), daySession("b", "MX5", "gp", 93'000),
                        daySession("c", "Z4", "gp", 96'000), daySession("d", "E30", "gp", 97'000)});
    // Each session is scripted to end differently. a is queued, b passes its first check but fails
    // at hand-over and is skipped, the file name for c is refused, which is a failure, and d has
    // no footage and never enters the run. So three are exportable, and they end as 1 queued, 1
    // skipped and 1 failed.
    f.fakeFor("b").handOverCheck = {DesktopExportCheckBlocker::sourceFileMissing, std::nullopt, 1, std::nullopt};
    f.refuseClaims << "c.mp4";
    f.fakeFor("d").checkAnswer = {DesktopExportCheckBlocker::noLinkedFootage, std::nullopt, 0, std::nullopt};
    runTask(f.model->load());
    ASSERT_EQ(f.model->exportableSessionCount(), 3);

    // A cancelled folder panel queues nothing and shows no outcome.
    EXPECT_EQ(runTask(f.model->enqueue({}, folderAnswering(std::nullopt), {}, {})), std::nullopt);
    // Neither a running state nor an outcome may be left behind by the cancelled attempt, since
    // the real run starts from here.
    EXPECT_FALSE(f.model->enqueuingAll());
    EXPECT_FALSE(f.model->outcome().has_value());

    QList<std::optional<DayVideoExportProgress>> progress;
    // Progress is empty again when the run ends, so only the values that are set are collected.
    auto listening = f.model->addListener([&] {
        if (f.model->progress())
            progress << f.model->progress();
    });
    runTask(f.model->enqueue({}, folderAnswering(folder.path()), {}, {}));
    ASSERT_TRUE(f.model->outcome().has_value());
    EXPECT_EQ(f.model->outcome()->queued, 1);
    EXPECT_EQ(f.model->outcome()->skipped, 1);
    // The failure names the session and carries no reason, because a refused file name supplies
    // none.
    EXPECT_EQ(f.model->outcome()->failures, (QList<DayVideoExportFailure> {{"c", std::nullopt}}));
    EXPECT_EQ(f.fakeFor("a").queuedPaths, QStringList {QDir(folder.path()).filePath("a.mp4")});
    EXPECT_TRUE(QFile::exists(QDir(folder.path()).filePath("a.mp4")));
    // A skipped session's placeholder is gone again; only the queued one stays.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList {"a.mp4"});
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), (DayVideoExportProgress {0, 3}));
    // The first number counts the sessions already dealt with, so the third one runs at 2 of 3,
    // and the run ends by clearing the progress instead of reporting 3 of 3.
    EXPECT_EQ(progress.last(), (DayVideoExportProgress {2, 3}));
    EXPECT_FALSE(f.model->progress().has_value());
    EXPECT_FALSE(f.model->enqueuingAll());
    // Skipped and failed sessions need their models disposed as much as the queued one does.
    for (const auto &created : f.created)
        EXPECT_TRUE(created->isDisposed());
}

TEST(DesktopDayExportViewModel, OptimalScopesFollowTheOpenedGroup)
{
    DayExportFixture f({daySession("a", "GT86", "gp", 95'000), daySession("b", "GT86", "gp", 93'000)});
    // b has the faster lap, 93,000 against 95,000, so the group opens on it and only its fake
    // needs the optimal answers. They have to be in place before load asks for them.
    auto &fastest = f.fakeFor("b");
    fastest.optimalLaps.hasSectorSplitLines = true;
    fastest.optimalLaps.dayOptimalCandidates = f.model->sessions();
    fastest.dayOptimalAnswer.dayOptimal = DesktopDayOptimalExportSummary {false, true, 1, std::nullopt, 96'000, 94'000, 2};
    runTask(f.model->load());
    ASSERT_NE(f.model->optimalModel(), nullptr);
    EXPECT_EQ(f.model->optimalModel()->optimalScope(), DesktopOptimalExportScope::dayOptimal);
    EXPECT_FALSE(f.model->isChecking());
    EXPECT_EQ(f.model->blocker(), std::nullopt);
    // A substituted sector makes the day optimal unexportable; the video optimal takes it.
    EXPECT_TRUE(f.model->isDayOptimalUnfilmed());
    // There is no blocker at this point, yet the export is refused. The unfilmed day optimal is a
    // separate condition, so looking at the blocker alone is not enough.
    EXPECT_FALSE(f.model->canExport());
    f.model->selectScope(DesktopDayExportScope::videoOptimal);
    EXPECT_TRUE(f.model->canExport());

    // Choosing the layout already chosen does nothing; another one checks the group again.
    const int checks = fastest.dayOptimalChecks;
    auto other = std::make_shared<SessionVideoLayoutDocument>("builtin:minimal");
    f.model->selectLayout(other);
    // Read without waiting: the new check is asked for within selectLayout itself.
    EXPECT_EQ(fastest.dayOptimalChecks, checks + 1);
    f.model->selectLayout(other);
    EXPECT_EQ(fastest.dayOptimalChecks, checks + 1);
    EXPECT_EQ(f.model->selectedLayout()->id, "builtin:minimal");
    // The fixture was given no layouts to offer, so this single choice does not come from the list
    // of layouts.
    EXPECT_EQ(f.model->layoutChoices().size(), 1);
}

TEST(DesktopDayExportViewModel, TheLayoutPickerNamesBuiltInLayoutsInTheCurrentLanguage)
{
    auto custom = std::make_shared<SessionVideoLayoutDocument>("mine");
    custom->name = "Meins am Ring";
    // One layout of each kind: the default, a built-in one known by its id, and a custom one with
    // a name of its own.
    const QList<DesktopExportLayoutPtr> layouts {std::make_shared<SessionVideoLayoutDocument>("default"),
        std::make_shared<SessionVideoLayoutDocument>("builtin:vertical"), custom};
    DayExportFixture f({daySession("a", "GT86", "gp", 95'000), daySession("b", "GT86", "gp", 93'000)}, layouts);
    auto &fastest = f.fakeFor("b");
    // The section is meant to show a group whose optimal model exists, so the fastest session has
    // to answer as if it had one.
    fastest.optimalLaps.hasSectorSplitLines = true;
    fastest.optimalLaps.dayOptimalCandidates = f.model->sessions();
    fastest.dayOptimalAnswer.dayOptimal = DesktopDayOptimalExportSummary {false, true, 1, std::nullopt, 96'000, 94'000, 2};
    runTask(f.model->load());
    ASSERT_NE(f.model->optimalModel(), nullptr);

    const auto de = lookupAppLocalizations(AppLocale {"de", {}, {}});
    DesktopDayExportScopeSection section(*de, f.model, [](auto) {});
    auto *picker = section.findChild<QComboBox *>("desktop-day-export-layout");
    ASSERT_NE(picker, nullptr);
    QStringList names;
    for (int i = 0; i < picker->count(); ++i)
        names << picker->itemText(i);
    // The default is compared with the localized text and the vertical one with its German name,
    // while the custom name has to come through untouched.
    EXPECT_TRUE(names.contains(de->videoLayoutDefaultPreset())) << names.join(", ").toStdString();
    EXPECT_TRUE(names.contains("Hochformat")) << names.join(", ").toStdString();
    EXPECT_TRUE(names.contains("Meins am Ring")) << names.join(", ").toStdString();
    // A built-in layout must not show up under its raw id, which is what the picker would list
    // without a translation.
    EXPECT_FALSE(names.contains("builtin:vertical"));
}

TEST(DesktopDayExportViewModel, TheVideoOptimalInfoButtonOfAGroupOpensTheDayOptimalExplanation)
{
    DayExportFixture f({daySession("a", "GT86", "gp", 95'000), daySession("b", "GT86", "gp", 93'000)});
    auto &fastest = f.fakeFor("b");
    fastest.optimalLaps.hasSectorSplitLines = true;
    fastest.optimalLaps.dayOptimalCandidates = f.model->sessions();
    DesktopDayOptimalExportSummary prepared {false, true, 1, 300, 96'000, 94'000, 2};
    // One replaced sector: sector 3, taken from lap 7 of session a. The explanation has to print
    // it as "S3 · Lap 7".
    prepared.substitutions = {{3, "a", 7, std::chrono::milliseconds(300)}};
    // the plan's own length names the scope, not the headline of the session export's row
    prepared.optimalLapMs = 96'400;
    fastest.dayOptimalAnswer.dayOptimal = prepared;
    runTask(f.model->load());
    ASSERT_FALSE(f.model->groups().isEmpty());

    const auto en = lookupAppLocalizations(AppLocale {"en", {}, {}});
    DesktopVideoExportDialogServices services;
    // The real function is used here, not a fake, so the click further down opens the actual
    // explanation.
    services.showDayOptimalInfo = showDesktopDayOptimalInfo;
    DesktopVideoExportDialog dialog(*en, services, f.model);
    dialog.show();
    // Processing events outside a running event loop leaves objects marked with deleteLater in
    // place, so they are deleted explicitly first. Otherwise findChild could return a widget that
    // has already been replaced.
    const auto settle = [] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    };
    settle();
    // The plan's 96,400 ms reads 1:36.40. The headline figure of 96,000 would read 1:36.00, so the
    // text shows which of the two was used.
    EXPECT_EQ(dialog.findChild<QRadioButton *>("desktop-day-export-scope-video-optimal")->text(),
              "Day Video Optimal · 1:36.40");
    auto *info = dialog.findChild<QToolButton *>("desktop-day-export-video-optimal-info");
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->icon().isNull());
    EXPECT_EQ(info->iconSize(), QSize(16, 16));
    EXPECT_EQ(info->toolTip(), "Day Video Optimal");

    info->click();
    settle();
    // Searched for below the dialog, so the explanation has to be its child and not a window
    // without a parent.
    auto *explanation = dialog.findChild<QDialog *>("desktop-day-optimal-info-dialog");
    ASSERT_NE(explanation, nullptr);
    EXPECT_TRUE(explanation->isVisible());
    // The names count from zero, so this is the first and only substitution.
    auto *pass = explanation->findChild<QLabel *>("desktop-day-optimal-info-pass-0");
    ASSERT_NE(pass, nullptr);
    EXPECT_TRUE(pass->text().contains("S3 · Lap 7")) << pass->text().toStdString();
    // The explanation is closed and its events are run before the dialog that owns it is closed.
    explanation->accept();
    settle();
    dialog.reject();
}

} // namespace
} // namespace quintrel
