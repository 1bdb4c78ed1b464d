/*
 * Checks what one session's import row displays while jobs sit in a real DesktopSessionImport
 * queue. The jobs copy nothing: each waits on a promise held in the fixture's gates, so the test
 * decides when a job ends and knows what runs or waits at each assertion. shown() flattens a row
 * into key and text strings, so a single comparison covers which parts appear, their order and
 * their wording. A second fixture puts the footage and scan services on the same queue, for rows
 * placed under the player.
 */
#include "apps/desktop/features/media_import/presentation/desktop_session_import_activity.h"

#include "apps/desktop/features/media_import/desktop_session_footage.h"
#include "apps/desktop/features/media_import/desktop_session_footage_import.h"
#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/shell/desktop_shell_navigation.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <list>
#include <vector>

namespace quintrel {
namespace {

struct ActivityFixture {
    ActivityFixture() { localization.setLocale(AppLocale::fromString(u"en")); }
    // Opens the gates while the queue still exists, so jobs parked on them can finish before the
    // members are destroyed. A gate the test has already opened is set a second time here, so a
    // repeated setValue has to be harmless.
    ~ActivityFixture()
    {
        for (SharedPromise<> &gate : gates)
            gate.setValue();
    }

    DesktopSessionImport::JobPtr queueJob(const QString &sessionId, DesktopImportActivityKind kind = DesktopImportActivityKind::session)
    {
        SharedFuture<> open = gates.emplace_back().future();
        SessionRecordingSummary session;
        session.id = sessionId;
        // The lambda's captures live in the closure, not in the coroutine frame, so the queue must
        // keep this function alive until the job's work has ended.
        return queue.enqueue(kind,
            [open](DesktopSessionImport::JobPtr) -> QCoro::Task<DesktopImportJobResult> {
                co_await open;
                co_return DesktopImportJobResult {0, 1, DesktopImportOutcomeKind::completed};
            },
            nullptr, {session}, DesktopImportSource::folder);
    }

    // What the row shows: each part's key and text.
    QStringList shown(DesktopSessionImportActivity &row) const
    {
        // isHidden() is true when the row itself was hidden, whatever its parent does. isVisible()
        // would be false for the rows in hosts that are never shown, and their parts could not be
        // read.
        if (row.isHidden())
            return {};
        QStringList parts;
        // Visibility of the children is not tested: a named child widget counts as shown as soon
        // as it exists. Layouts and unnamed helpers are skipped.
        for (QObject *child : row.children()) {
            auto *widget = qobject_cast<QWidget *>(child);
            if (!widget || widget->objectName().isEmpty())
                continue;
            QString text;
            if (auto *label = qobject_cast<QLabel *>(widget))
                text = label->text();
            else if (auto *button = qobject_cast<QPushButton *>(widget))
                text = button->text() + (button->isEnabled() ? "" : " (off)");
            parts << widget->objectName() + (text.isEmpty() ? "" : ": " + text);
        }
        return parts;
    }

    // Declared before the queue, which is given its address; members go in reverse order, so the
    // clock outlives the queue.
    FakeTime time;
    DesktopSessionImport queue {DesktopSessionImport::Collaborators {.clock = &time}};
    LocalizationService localization;
    // A list leaves earlier promises where they are when another is added.
    std::list<SharedPromise<>> gates;
};

TEST(DesktopSessionImportActivityView, ShowsTheSessionsPlaceInTheQueueItsProgressAndItsCancel)
{
    ActivityFixture f;
    DesktopShellNavigation navigation {[] {}, {}};
    QWidget shell;
    DesktopShellNavigation::install(&shell, &navigation);
    new QVBoxLayout(&shell);
    // The row is built without a parent; addWidget then makes the shell, with its installed
    // navigation, the ancestor.
    auto row = [&](const char *id) {
        auto *made = new DesktopSessionImportActivity(f.queue, QString::fromLatin1(id), f.localization);
        shell.layout()->addWidget(made);
        return made;
    };
    auto *running = row("s1");
    auto *queued = row("s2");
    auto *idle = row("s3");
    shell.setAttribute(Qt::WA_DontShowOnScreen);
    shell.show();
    // Three jobs in the order s1, s1, s2. The first runs, so the s1 row shows progress plus its
    // own second job waiting behind 1 import, while s2 has 2 imports ahead of it.
    f.queueJob("s1");
    f.queueJob("s1");
    const auto later = f.queueJob("s2");
    EXPECT_EQ(f.shown(*running), (QStringList {"desktop-import-progress", "desktop-import-cancel: Cancel import",
                                      "desktop-import-waiting-behind: Waiting for 1 import to finish first.",
                                      "desktop-import-view-background-tasks: View in Background Tasks"}));
    EXPECT_EQ(f.shown(*queued), (QStringList {"desktop-import-queued: Waiting for 2 imports to finish first.",
                                     "desktop-import-cancel: Cancel import",
                                     "desktop-import-view-background-tasks: View in Background Tasks"}));
    EXPECT_TRUE(f.shown(*idle).isEmpty());

    // A queued import goes at once; a running one says it is stopping until its work ends.
    queued->findChild<QPushButton *>("desktop-import-cancel")->click();
    EXPECT_TRUE(f.shown(*queued).isEmpty());
    // The third gate is still shut, so it was the cancel that settled this future, not the job's
    // work.
    EXPECT_TRUE(later->done.future().isReady());
    running->findChild<QPushButton *>("desktop-import-cancel")->click();
    // The work here ignores the cancel and stays parked on its gate, which keeps the row in the
    // stopping state with its button disabled.
    EXPECT_TRUE(f.shown(*running).contains("desktop-import-cancel: Stopping… (off)"));
}

TEST(DesktopSessionImportActivityView, PickedFilesCannotBeStoppedAndNoLinkShowsOutsideTheShell)
{
    ActivityFixture f;
    f.queueJob("s1", DesktopImportActivityKind::pickedFiles);
    QWidget host;
    auto *row = new DesktopSessionImportActivity(f.queue, QStringLiteral("s1"), f.localization, &host);
    EXPECT_EQ(f.shown(*row), QStringList {"desktop-import-progress"});
}

// Under the player the row takes the footage service's word for what copies the session: a
// day import on another of its sessions, or a job still waiting, is no copy of this one.
struct CopyingFixture : ActivityFixture {
    DesktopSessionImport::JobPtr queueDay(std::vector<SessionRecordingSummary> sessions, const QString &current)
    {
        SharedFuture<> open = gates.emplace_back().future();
        return queue.enqueue(DesktopImportActivityKind::day,
            [this, open, current](DesktopSessionImport::JobPtr job) -> QCoro::Task<DesktopImportJobResult> {
                // Written from inside the running job. This id is what separates the session being
                // copied from others that the same day import merely contains.
                job->activity.singleSessionId = current;
                queue.reportProgress(job, VideoImportProgress {VideoImportStage::downloading, 1, 2, 10, 100, std::nullopt});
                co_await open;
                co_return DesktopImportJobResult {0, 1, DesktopImportOutcomeKind::completed};
            },
            nullptr, std::move(sessions), DesktopImportSource::folder);
    }
    DesktopSessionImportActivity *underPlayer(const char *id, QWidget &host)
    {
        return new DesktopSessionImportActivity(queue, QString::fromLatin1(id), localization, &host,
            DesktopSessionImportActivity::Placement::underPlayer, &scans, &footage);
    }

    // Must come before scans, which takes its address.
    DesktopSessionFootageService footage {DesktopSessionFootageService::Collaborators {&queue}};
    DesktopSessionFootageImport scans {DesktopSessionFootageImport::Collaborators {&queue, &footage}};
};

SessionRecordingSummary activitySession(const char *id)
{
    SessionRecordingSummary session;
    session.id = QString::fromLatin1(id);
    return session;
}

TEST(DesktopSessionImportActivityView, UnderThePlayerOnlyACopyOrScanOfThePlayingSessionShowsWithItsCancel)
{
    CopyingFixture f;
    QWidget host;
    auto *first = f.underPlayer("s1", host);
    auto *second = f.underPlayer("s2", host);
    const auto day = f.queueDay({activitySession("s1"), activitySession("s2")}, QStringLiteral("s2"));
    ASSERT_TRUE(testing::waitUntil([&] { return f.queue.running() != nullptr; }));
    f.queueJob("s1");
    EXPECT_TRUE(f.footage.isCopyingFor("s2"));
    EXPECT_FALSE(f.footage.isCopyingFor("s1"));
    EXPECT_FALSE(f.footage.isCopyingFor("s3"));
    EXPECT_EQ(f.shown(*second), (QStringList {"desktop-import-progress", "desktop-import-cancel: Cancel import"}));
    // The day import holds s1 too, but copies s2: s1 only waits behind it for its own job.
    EXPECT_EQ(f.shown(*first), QStringList {"desktop-import-waiting-behind: Waiting for 1 import to finish first."});

    // The front gate belongs to the day import, queued first. Opening it ends the copy of s2 and
    // lets the waiting s1 job start, so the two rows swap roles.
    f.gates.front().setValue();
    ASSERT_TRUE(testing::waitUntil([&] { return day->done.future().isReady() && f.footage.isCopyingFor("s1"); }));
    EXPECT_FALSE(f.footage.isCopyingFor("s2"));
    EXPECT_TRUE(f.shown(*second).isEmpty());
    EXPECT_EQ(f.shown(*first), (QStringList {"desktop-import-progress", "desktop-import-cancel: Cancel import"}));
    first->findChild<QPushButton *>("desktop-import-cancel")->click();
    EXPECT_TRUE(f.shown(*first).contains("desktop-import-cancel: Stopping… (off)"));

    // A footage scan of the session, which no job holds, shows its progress too.
    auto *third = f.underPlayer("s3", host);
    EXPECT_TRUE(f.shown(*third).isEmpty());
    DesktopSessionImport::Review scanning;
    // Zero counts and no total: a scan that has just begun has no amounts to give, yet the row
    // must still show progress.
    scanning.progress = VideoImportProgress {VideoImportStage::loadingMedia, 0, 0, 0, std::nullopt, std::nullopt};
    f.queue.newReview(QStringLiteral("s3"), scanning);
    // A scan is not a copy. The row shows it through the review's progress, and without a cancel
    // button.
    EXPECT_FALSE(f.footage.isCopyingFor("s3"));
    EXPECT_EQ(f.shown(*third), QStringList {"desktop-import-progress"});
}

} // namespace
} // namespace quintrel
