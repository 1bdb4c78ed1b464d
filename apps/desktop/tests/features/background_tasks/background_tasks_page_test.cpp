/*
 * Drives the real page, its inspector and the status bar item, with a real model and history store
 * over fake queues, a fake clock and a temporary folder. A test seeds history or publishes queue
 * states, lets pending events run, and then finds widgets by object name to read their text,
 * geometry, focus or identity. Clicks that leave the page end up in lists on the fixture or its
 * fakes. Events must be settled after a change and before a lookup. The layout direction belongs
 * to the whole application, so tests that change it put it back to left to right at the end.
 */
#include "apps/desktop/app/automation_report.h"
#include "apps/desktop/features/background_tasks/background_task_labels.h"
#include "apps/desktop/features/background_tasks/presentation/background_task_inspector.h"
#include "apps/desktop/features/background_tasks/presentation/background_task_status.h"
#include "apps/desktop/features/background_tasks/presentation/background_tasks_page.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/tests/features/background_tasks/background_task_fakes.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"

#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QHelpEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// Runs several short rounds because handling one event can post others, such as a layout after a
// model update. The fixed number of rounds keeps a widget that never stops posting events from
// hanging the test.
void pageSettle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Sends a full click straight to the widget, without going through window focus or the real
// cursor. The widget must exist, since its position is mapped before anything is sent.
void pagePress(QWidget *w)
{
    const QPoint at(4, 4);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    // The release names the left button as the one that changed but reports none as still held, as
    // Qt does for a real click.
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// The declaration order is part of the design. Members are destroyed in reverse, so the page goes
// before the model it shows, and the model before the store, queues and clock it refers to. A new
// member that others refer to belongs above them.
struct PageFixture {
    explicit PageFixture(const char *language = "en")
    {
        // Set before the page exists, so its texts are built in the wanted language from the
        // start.
        localization.setLocale(AppLocale::fromString(QString::fromLatin1(language)));
    }
    QTemporaryDir dir;
    // Starts at the real present because the tests date their records relative to the system
    // clock, and day groups such as today depend on the two agreeing.
    FakeTime time{QDateTime::currentDateTimeUtc().toMSecsSinceEpoch()};
    BackgroundTaskHistoryStore store{dir.path()};
    FakeImportQueue imports;
    FakeExportFacade exports;
    FakeRevealer revealer;
    FakePreferencesStore preferences;
    DesktopShellLayoutStore layout{preferences};
    LocalizationService localization;
    QStringList opened;
    QStringList messages;
    std::unique_ptr<DesktopBackgroundTasks> model;
    std::unique_ptr<BackgroundTasksPage> page;

    // Saves the history, starts the model and only then builds the page, so the page opens on
    // loaded data. Fakes can be filled before this call to open the page with work already
    // running.
    BackgroundTasksPage &show(std::vector<BackgroundTaskHistoryRecord> history = {})
    {
        // Nothing is written without history, so such a test starts from an empty folder.
        if (!history.empty())
            runTask(store.save({std::move(history), std::nullopt}));
        model = std::make_unique<DesktopBackgroundTasks>(imports, store, &exports, time, revealer);
        runTask(model->start());
        pageSettle();
        // Opened session ids and user messages are collected in lists, where tests can check both
        // what was sent and that nothing else was.
        page = std::make_unique<BackgroundTasksPage>(BackgroundTasksPage::Services{model.get(), &layout, &localization,
            [this](const QString &id) { opened << id; }, [this](const QString &text) { messages << text; }});
        page->resize(1200, 700);
        page->show();
        pageSettle();
        return *page;
    }
    // Searches all descendants of the page and returns null when there is none of that name and
    // type, so a null result is how the tests show that something is not there.
    template <typename T = QWidget>
    T *find(const QString &key) const
    {
        return page->findChild<T *>(key);
    }
    // Looks for a plain label first and then for an inspector field. A key that matches neither
    // gives an empty string, so comparing with a non-empty text also proves that the widget
    // exists.
    QString text(const QString &key) const
    {
        if (auto *label = find<QLabel>(key))
            return label->text();
        if (auto *field = find<DesktopInspectorField>(key))
            return field->shownValue();
        return {};
    }
};

// Stores the time in UTC although callers pass local times, so the day groups have to convert it
// back. The session id is derived from the record id, which gives each record a session of its
// own.
BackgroundTaskHistoryRecord pageRecord(const QString &id, BackgroundTaskKind kind, BackgroundTaskOutcome outcome, QDateTime finished)
{
    BackgroundTaskHistoryRecord r;
    r.id = id;
    r.kind = kind;
    r.outcome = outcome;
    r.finishedAt = finished.toUTC();
    r.sessionId = "session-" + id;
    r.trackName = "Ring";
    return r;
}

TEST(BackgroundTasksPage, EmptyStateUntilWorkShowsThenSectionsInOrder)
{
    PageFixture f;
    f.show();
    EXPECT_TRUE(f.find("background-tasks-empty")->isVisible());
    // With no history the clear button is not merely hidden: it does not exist.
    EXPECT_EQ(f.find("background-tasks-clear-history"), nullptr);

    // The import queue is a plain field, so the change has to be announced by hand below.
    // Publishing to the export queue needs no such call in this test.
    f.imports.queue = {importActivity("import-1", false), importActivity("import-2", true)};
    f.exports.exportQueue.publish({exportJob("e1", BackgroundExportState::running)});
    f.imports.changed();
    pageSettle();
    EXPECT_FALSE(f.find("background-tasks-empty")->isVisible());
    EXPECT_TRUE(f.find("background-tasks-list")->isVisible());
    EXPECT_NE(f.find("background-tasks-section-running"), nullptr);
    EXPECT_NE(f.find("background-tasks-section-queued"), nullptr);
    EXPECT_NE(f.find("background-task-row-e1"), nullptr);
    EXPECT_NE(f.find("background-tasks-pause-resume"), nullptr);
    // One import is running ahead of import-2, so the text counts 1 and uses the singular.
    EXPECT_EQ(f.text("background-task-status-import-2"), "Waiting for 1 import to finish first.");
}

// The empty state's wrapped hint gets the height its lines need, in English and in Arabic,
// on a wide and on a narrow page.
TEST(BackgroundTasksPage, EmptyStateHintIsNeverCut)
{
    for (const char *language : {"en", "ar"}) {
        PageFixture f(language);
        f.show();
        // The same page is resized rather than rebuilt, so the hint must also adapt its height
        // when its width changes later.
        for (const QSize size : {QSize(1200, 700), QSize(760, 420)}) {
            f.page->resize(size);
            pageSettle();
            auto *hint = f.find<QLabel>("background-tasks-empty-hint");
            ASSERT_NE(hint, nullptr) << language;
            // Compares the height given with the height the wrapped text needs at its actual
            // width. A smaller one would cut off the last line.
            EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << language << " " << size.width();
        }
    }
}

TEST(BackgroundTasksPage, HistoryIsSplitIntoAttentionAndDayGroups)
{
    PageFixture f;
    // The offsets below place the records: seconds ago for today, five days ago for the earlier
    // group, and nothing in between, so no yesterday group may appear.
    const QDateTime now = QDateTime::currentDateTime();
    auto retried = pageRecord("retried", BackgroundTaskKind::videoExport, BackgroundTaskOutcome::failed, now.addSecs(-60));
    // A failure that has already been retried is settled. It belongs in the history and needs no
    // attention.
    retried.retried = true;
    f.show({pageRecord("failed", BackgroundTaskKind::videoImport, BackgroundTaskOutcome::failed, now.addSecs(-30)), retried,
        pageRecord("old", BackgroundTaskKind::videoAutoSync, BackgroundTaskOutcome::completed, now.addDays(-5))});
    EXPECT_NE(f.find("background-tasks-section-attention"), nullptr);
    EXPECT_NE(f.find("background-tasks-section-history"), nullptr);
    EXPECT_NE(f.find("background-tasks-group-today"), nullptr);
    EXPECT_NE(f.find("background-tasks-group-earlier"), nullptr);
    EXPECT_EQ(f.find("background-tasks-group-yesterday"), nullptr);
    // An import that needs attention offers its session; a retried export offers no retry.
    EXPECT_NE(f.find("background-task-open-failed"), nullptr);
    EXPECT_EQ(f.find("background-task-retry-retried"), nullptr);
    f.page->grab().save(QDir::current().filePath("background_tasks_page.png"));

    // The filter hides what it does not pass and the selection stays.
    pagePress(f.find("background-task-row-failed"));
    pageSettle();
    EXPECT_EQ(f.page->selectedId(), QStringLiteral("failed"));
    // The selected record is an import, so showing only exports removes its row and the inspector
    // falls back to its hint.
    f.page->filterMenu()->findChild<QAction *>("background-tasks-filter-exports")->trigger();
    pageSettle();
    EXPECT_EQ(f.find("background-task-row-failed"), nullptr);
    EXPECT_NE(f.find("background-task-row-retried"), nullptr);
    EXPECT_NE(f.find("background-tasks-inspector-hint"), nullptr);
    f.page->filterMenu()->findChild<QAction *>("background-tasks-filter-syncs")->trigger();
    f.page->filterMenu()->findChild<QAction *>("background-tasks-filter-imports")->trigger();
    pageSettle();
    // The title is back without a second press, which proves that the selected id outlived the
    // filter that hid its row.
    EXPECT_NE(f.find("background-tasks-inspector-title"), nullptr);
    EXPECT_EQ(f.text("background-tasks-inspector-status"), f.localization.l10n().goProVideoImportFailed());

    // Clearing also covers the failure that needed attention, so nothing is left and the empty
    // state returns.
    f.find<QAbstractButton>("background-tasks-clear-history")->click();
    pageSettle();
    EXPECT_TRUE(f.model->history().empty());
    EXPECT_TRUE(f.find("background-tasks-empty")->isVisible());
}

// While an export reports progress the list keeps its rows: a row scrolled to stays in view,
// its focused button keeps the focus, and the running row's progress moves in place.
TEST(BackgroundTasksPage, ProgressChangesTheRowsInPlace)
{
    // Widget pointers are taken before the updates and compared after them. A list rebuilt with
    // identical content would pass a text check but fail this one, and it would lose scroll
    // position and focus.
    PageFixture f;
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<BackgroundTaskHistoryRecord> history;
    // Forty rows are far more than a page 500 high can show, so the list has to scroll.
    for (int i = 0; i < 40; ++i) {
        // Cancelled work offers a retry without needing attention.
        auto r = pageRecord(QStringLiteral("r%1").arg(i), BackgroundTaskKind::videoExport, BackgroundTaskOutcome::cancelled,
            now.addSecs(-60 * (i + 1)));
        r.retryDescriptor = Json::object();
        history.push_back(r);
    }
    f.exports.exportQueue.publish({exportJob("e1", BackgroundExportState::running)});
    f.show(history);
    // The real style sheet is needed for the button height checked further down.
    f.page->setStyleSheet(DesktopTheme::styleSheet());
    f.page->resize(1200, 500);
    pageSettle();

    auto *list = f.find<QScrollArea>("background-tasks-list");
    ASSERT_NE(list, nullptr);
    auto *retry = f.find<QAbstractButton>("background-task-retry-r30");
    ASSERT_NE(retry, nullptr);
    list->ensureWidgetVisible(retry);
    retry->setFocus(Qt::TabFocusReason);
    pageSettle();
    const int scrolled = list->verticalScrollBar()->value();
    // Without a real offset the later scroll checks would prove little, since a list that jumps to
    // the top would also read 0.
    ASSERT_GT(scrolled, 0);
    // Asks the page for its own focus child, which does not require the window to be the active
    // one.
    ASSERT_EQ(f.page->focusWidget(), retry);
    QWidget *row = f.find("background-task-row-r30");
    QWidget *running = f.find("background-task-row-e1");
    // Looked up inside the inspector, so that the pane's own hint is followed through the updates.
    QWidget *inspector = f.find("background-tasks-inspector")->findChild<QWidget *>("background-tasks-inspector-hint");

    // Each round publishes a new job object with the same id, so rows have to be matched by id and
    // not by object.
    for (const double fraction : {0.25, 0.5, 0.75}) {
        auto job = exportJob("e1", BackgroundExportState::running);
        job.progress = BackgroundExportProgress{BackgroundExportPhase::rendering, fraction, {}, {}};
        f.exports.exportQueue.publish({job});
        pageSettle();
        EXPECT_EQ(f.find<QScrollArea>("background-tasks-list"), list);
        EXPECT_EQ(list->verticalScrollBar()->value(), scrolled) << fraction;
        EXPECT_EQ(f.page->focusWidget(), retry) << fraction;
        EXPECT_EQ(f.find("background-task-row-r30"), row);
        EXPECT_EQ(f.find("background-task-row-e1"), running);
        // The bar counts in thousandths: 0.25 becomes 250 and 0.75 becomes 750. These fractions
        // are exact in binary, so the cast cuts nothing off.
        EXPECT_EQ(f.find<QProgressBar>("background-task-progress-e1")->value(), static_cast<int>(fraction * 1000));
        EXPECT_EQ(f.find("background-tasks-inspector")->findChild<QWidget *>("background-tasks-inspector-hint"), inspector);
    }
    // The list is drawn dense: its row buttons are the compact height.
    EXPECT_LE(retry->height(), 22);

    // A finished export moves from the running section into the history, the rest stays.
    f.exports.exportQueue.publish({});
    pageSettle();
    EXPECT_EQ(f.find("background-task-row-e1"), nullptr);
    EXPECT_EQ(f.find("background-tasks-section-running"), nullptr);
    EXPECT_EQ(f.page->focusWidget(), retry);
    EXPECT_EQ(f.find("background-task-row-r30"), row);
}

// A long history is made as it scrolls: the first rows at once, the rest as the list nears its end.
TEST(BackgroundTasksPage, RowsAreMadeAsTheListScrollsTowardsThem)
{
    PageFixture f;
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<BackgroundTaskHistoryRecord> history;
    // Each record is a minute older than the one before, so r0 is the newest and comes first, and
    // r149 is the last row to be made.
    for (int i = 0; i < 150; ++i)
        history.push_back(pageRecord(QStringLiteral("r%1").arg(i), BackgroundTaskKind::videoExport, BackgroundTaskOutcome::cancelled,
            now.addSecs(-60 * (i + 1))));
    f.show(history);
    // Counts row widgets by their name prefix. The closing dash matters, as it ties the match to
    // names that carry an id.
    const auto made = [&] {
        int rows = 0;
        for (const QWidget *w : f.page->findChildren<QWidget *>())
            rows += w->objectName().startsWith(u"background-task-row-") ? 1 : 0;
        return rows;
    };
    EXPECT_GT(made(), 0);
    // Both bounds are needed: some rows must exist at once, but not all of them.
    EXPECT_LT(made(), 150);
    EXPECT_NE(f.find("background-task-row-r0"), nullptr);
    EXPECT_EQ(f.find("background-task-row-r149"), nullptr);
    QScrollBar *bar = f.find<QScrollArea>("background-tasks-list")->verticalScrollBar();
    // Every new batch makes the list longer, so the maximum is read again in each round. The limit
    // of ten ends the loop even if no more rows arrive, and the count below then fails.
    for (int i = 0; i < 10 && made() < 150; ++i) {
        bar->setValue(bar->maximum());
        pageSettle();
    }
    EXPECT_EQ(made(), 150);
    EXPECT_NE(f.find("background-task-row-r149"), nullptr);
}

// A selected running export's inspector keeps its Cancel button while the status moves.
TEST(BackgroundTasksPage, TheInspectorOfARunningExportFollowsItsProgress)
{
    PageFixture f;
    // Published before the page is shown, so the export's row is there to be pressed.
    f.exports.exportQueue.publish({exportJob("e1", BackgroundExportState::running)});
    f.show();
    pagePress(f.find("background-task-row-e1"));
    pageSettle();
    auto *cancel = f.find<QAbstractButton>("background-tasks-inspector-cancel");
    ASSERT_NE(cancel, nullptr);
    // Focus shows what a rebuilt pane would cost: a replaced button would lose it in the middle of
    // an export.
    cancel->setFocus(Qt::TabFocusReason);
    auto job = exportJob("e1", BackgroundExportState::running);
    job.progress = BackgroundExportProgress{BackgroundExportPhase::rendering, 0.5, {}, {}};
    f.exports.exportQueue.publish({job});
    pageSettle();
    EXPECT_EQ(f.find<QAbstractButton>("background-tasks-inspector-cancel"), cancel);
    EXPECT_EQ(f.page->focusWidget(), cancel);
    // The pane and the row must agree, and the check for 50 below rules out that both simply kept
    // their old text.
    EXPECT_EQ(f.text("background-tasks-inspector-status"), f.text("background-task-status-e1"));
    EXPECT_TRUE(f.text("background-tasks-inspector-status").contains(u"50")) << f.text("background-tasks-inspector-status").toStdString();
}

// At 1366 × 768, in languages whose words run long and right to left, no label or button of the
// list, the header or the inspector needs more room than it is given.
TEST(BackgroundTasksPage, NoTextIsCutInTheLongerLanguages)
{
    for (const char *language : {"en", "fr", "de", "es", "ar"}) {
        PageFixture f(language);
        // Set before the page is built and shown, so it is laid out in this direction from the
        // start.
        QApplication::setLayoutDirection(QString::fromLatin1(language) == u"ar" ? Qt::RightToLeft : Qt::LeftToRight);
        const QDateTime now = QDateTime::currentDateTime();
        auto failed = pageRecord("failed", BackgroundTaskKind::videoExport, BackgroundTaskOutcome::failed, now.addSecs(-60));
        failed.retryDescriptor = Json::object();
        // A long track name with a two-digit lap makes the title wide enough to be a real test of
        // the space.
        failed.exportMetadata = Json{{"sessionId", "s1"}, {"sessionTrackName", "Spa-Francorchamps"}, {"targetType", "lap"}, {"lapNumber", 12}};
        auto import = pageRecord("import", BackgroundTaskKind::videoImport, BackgroundTaskOutcome::interrupted, now.addDays(-1));
        auto sync = pageRecord("sync", BackgroundTaskKind::videoAutoSync, BackgroundTaskOutcome::completed, now.addDays(-4));
        sync.syncResult = "notFound";
        // Together with the exports and the history below, this fills the running, queued,
        // attention and day sections at once, so the labels of all of them are measured.
        f.imports.queue = {importActivity("import-1", false), importActivity("import-2", true)};
        auto job = exportJob("e1", BackgroundExportState::running);
        job.progress = BackgroundExportProgress{BackgroundExportPhase::rendering, 0.42, {}, {}};
        f.exports.exportQueue.publish({job, exportJob("e2", BackgroundExportState::queued)});
        f.show({failed, import, sync});
        // Fonts and padding come from the style sheet, so widths measured without it would say
        // little about the real page.
        f.page->setStyleSheet(DesktopTheme::styleSheet());
        f.page->resize(1366 - 220, 768 - 90); // the window less the sidebar, the toolbar and the status bar
        // The failed export is selected so that the inspector's fields and buttons are measured as
        // well.
        pagePress(f.find("background-task-row-failed"));
        pageSettle();
        // Collects every cut text before checking, so a failure lists all of them for the language
        // and not just the first.
        QStringList cut;
        for (const ClippedText &text : clippedTextsIn(*f.page))
            cut << text.objectName + u'=' + text.text;
        EXPECT_TRUE(cut.isEmpty()) << language << ": " << cut.join(" | ").toStdString();
        // Pictures are written only when the variable names a folder. The test result does not
        // depend on them.
        if (const char *dir = std::getenv("QUINTREL_SCREENSHOT_DIR"); dir && *dir)
            f.page->grab().save(QDir(QString::fromUtf8(dir)).filePath(QStringLiteral("tasks_%1.png").arg(language)));
    }
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

// A finished task's status can be a sentence: at the pane's default width it wraps under itself
// instead of being cut, in the longer languages and right to left too.
TEST(BackgroundTasksPage, NoFinishedTaskStatusIsCutInTheInspector)
{
    for (const char *language : {"en", "de", "ar"}) {
        PageFixture f(language);
        QApplication::setLayoutDirection(QString::fromLatin1(language) == u"ar" ? Qt::RightToLeft : Qt::LeftToRight);
        // The rendered file has to exist on disk. Otherwise the status would say that it was moved
        // or deleted, and the longer delivery text would not be tested.
        const QString saved = f.dir.filePath("out/lap.mp4");
        QDir().mkpath(f.dir.filePath("out"));
        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        const QDateTime now = QDateTime::currentDateTime();
        using K = BackgroundTaskKind;
        using O = BackgroundTaskOutcome;
        // Each record gets its own finish time and a different kind of status: a failed delivery,
        // two export errors, an interrupted import, a partial import and a sync that did not run.
        auto undelivered = pageRecord("undelivered", K::videoExport, O::completed, now.addSecs(-10));
        undelivered.renderedPath = saved;
        undelivered.destinationPath = "/chosen/lap.mp4";
        undelivered.delivery = BackgroundTaskDelivery::failed;
        auto unreadable = pageRecord("unreadable", K::videoExport, O::failed, now.addSecs(-20));
        unreadable.errorCode = "video-export-source-unreadable";
        // Being retried adds a second part to the status, which makes this one of the longer
        // texts.
        unreadable.retried = true;
        auto full = pageRecord("full", K::videoExport, O::failed, now.addSecs(-30));
        full.errorCode = "storageFull";
        auto cut = pageRecord("cut", K::videoImport, O::interrupted, now.addSecs(-40));
        auto partly = pageRecord("partly", K::videoImport, O::completed, now.addSecs(-50));
        // 3 imported and 2 failed add up to the 5 sessions of the import.
        partly.importedCount = 3;
        partly.failedCount = 2;
        partly.sessionCount = 5;
        auto unsynced = pageRecord("unsynced", K::videoAutoSync, O::completed, now.addSecs(-60));
        unsynced.syncResult = "notRun";
        const std::vector<BackgroundTaskHistoryRecord> records {undelivered, unreadable, full, cut, partly, unsynced};
        f.show(records);
        f.page->setStyleSheet(DesktopTheme::styleSheet());
        f.page->resize(1366 - 220, 768 - 90); // the window less the sidebar, the toolbar and the status bar
        pageSettle();
        for (const auto &record : records) {
            pagePress(f.find("background-task-row-" + record.id));
            pageSettle();
            // Looked up again after each press, because a different selection may have replaced
            // the field.
            auto *status = f.find<DesktopInspectorField>("background-tasks-inspector-status");
            ASSERT_NE(status, nullptr) << language << " " << record.id.toStdString();
            // The expected text comes from the same function the label tests cover, so this test
            // is about showing it whole and not about its wording.
            const QString whole = backgroundHistoryStatus(f.localization.l10n(), record, false);
            EXPECT_EQ(status->shownValue(), whole) << language << " " << record.id.toStdString();
            // A field that wraps needs more height at the same width. Equal or greater means that
            // all of its lines fit.
            EXPECT_GE(status->height(), status->heightForWidth(status->width())) << language << " " << record.id.toStdString();
            EXPECT_EQ(status->shownLabel(), f.localization.l10n().desktopBackgroundTasksStatusLabel()) << language;
        }
        if (const char *dir = std::getenv("QUINTREL_SCREENSHOT_DIR"); dir && *dir) {
            // The loop ends on another record, so the longest case is selected again for the
            // picture.
            pagePress(f.find("background-task-row-undelivered"));
            pageSettle();
            f.page->grab().save(QDir(QString::fromUtf8(dir)).filePath(QStringLiteral("tasks_status_%1.png").arg(language)));
        }
    }
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST(BackgroundTasksPage, InspectorOfACompletedExportShowsWhereItWasSaved)
{
    PageFixture f;
    // A real, empty file is enough: only its presence matters for offering to show it.
    const QString saved = f.dir.filePath("out/lap.mp4");
    QDir().mkpath(f.dir.filePath("out"));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    auto done = pageRecord("done", BackgroundTaskKind::videoExport, BackgroundTaskOutcome::completed, QDateTime::currentDateTime());
    done.sessionId.reset(); // an export's session is in its metadata
    done.renderedPath = saved;
    done.fileName = "lap.mp4";
    done.exportMetadata = Json{{"sessionId", "s9"}, {"sessionTrackName", "Ring"}, {"targetType", "lap"}, {"lapNumber", 3}};
    f.show({done});
    pagePress(f.find("background-task-row-done"));
    pageSettle();
    // The field shortens the path to the last folder and file name, and the tooltip keeps the full
    // path for when that is not enough.
    EXPECT_EQ(f.text("background-tasks-inspector-saved-to"), QStringLiteral("…/out/lap.mp4"));
    EXPECT_EQ(f.find("background-tasks-inspector-saved-to")->toolTip(), saved);
    EXPECT_EQ(f.find("background-tasks-inspector-retry"), nullptr);
    // Showing the file goes through the export facade, which records the file name it was asked
    // for.
    f.find<QAbstractButton>("background-tasks-inspector-reveal")->click();
    pageSettle();
    EXPECT_EQ(f.exports.opened, QStringList{"lap.mp4"});
    f.find<QAbstractButton>("background-tasks-inspector-open")->click();
    // The record's own session id was cleared above, so "s9" can only have come from the export
    // metadata.
    EXPECT_EQ(f.opened, QStringList{"s9"});
    // Removing the single record empties the model's history too, not just the list on the page.
    f.find<QAbstractButton>("background-task-remove-done")->click();
    pageSettle();
    EXPECT_TRUE(f.model->history().empty());
}

// A finished video that could not be moved to the chosen place: the inspector says why when the
// disk there was full.
TEST(BackgroundTasksPage, AFailedDeliveryNamesAFullDisk)
{
    // Both runs use the same failed delivery and differ only in the error code, so that code alone
    // must choose between the two explanations.
    for (const bool diskFull : {false, true}) {
        SCOPED_TRACE(diskFull ? "disk full" : "other failure");
        PageFixture f;
        const QString saved = f.dir.filePath("out/lap.mp4");
        QDir().mkpath(f.dir.filePath("out"));
        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        auto done = pageRecord("done", BackgroundTaskKind::videoExport, BackgroundTaskOutcome::completed, QDateTime::currentDateTime());
        done.renderedPath = saved;
        done.fileName = "lap.mp4";
        done.destinationPath = "/chosen/lap.mp4";
        done.delivery = BackgroundTaskDelivery::failed;
        if (diskFull)
            done.errorCode = QString::fromLatin1(kBackgroundDeliveryStorageFullCode);
        // The file was created before this call, so the page finds it in place and explains the
        // delivery instead of reporting a missing file.
        f.show({done});
        pagePress(f.find("background-task-row-done"));
        pageSettle();
        const AppLocalizations &l10n = f.localization.l10n();
        EXPECT_EQ(f.text("background-tasks-inspector-delivery-failed"),
                  diskFull ? l10n.desktopBackgroundTasksDeliveryStorageFullDetail() : l10n.desktopBackgroundTasksDeliveryFailedDetail());
    }
}

TEST(BackgroundTasksPage, AFailedRetrySaysSoInArabicToo)
{
    PageFixture f("ar");
    QApplication::setLayoutDirection(Qt::RightToLeft);
    auto failed = pageRecord("bad", BackgroundTaskKind::videoExport, BackgroundTaskOutcome::failed, QDateTime::currentDateTime());
    // An empty descriptor is enough to offer the retry button, so the click reaches the facade and
    // the failure comes back as a message.
    failed.retryDescriptor = Json::object(); // the fake facade cannot rebuild it
    f.show({failed});
    f.find<QAbstractButton>("background-task-retry-bad")->click();
    pageSettle();
    // Compares the whole list, so the message must be in Arabic and must have been sent exactly
    // once.
    EXPECT_EQ(f.messages, QStringList{f.localization.l10n().desktopBackgroundTasksRetryFailed()});
    EXPECT_EQ(f.find<QAbstractButton>("background-task-retry-bad")->text(), f.localization.l10n().desktopRetry());
    pagePress(f.find("background-task-row-bad"));
    pageSettle();
    f.page->grab().save(QDir::current().filePath("background_tasks_page_ar.png"));
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

// The inspector's fields keep their text off the pane's edges in both directions: a value set
// flush with the edge loses its first or last glyph's overhang.
TEST(BackgroundTasksPage, InspectorFieldsKeepTheirInkInsideThePane)
{
    for (const char *language : {"en", "ar"}) {
        PageFixture f(language);
        const bool rtl = QString::fromLatin1(language) == u"ar";
        QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        auto failed = pageRecord("bad", BackgroundTaskKind::videoExport, BackgroundTaskOutcome::failed, QDateTime::currentDateTime());
        f.show({failed});
        pagePress(f.find("background-task-row-bad"));
        pageSettle();
        QWidget *pane = f.find("background-tasks-inspector");
        ASSERT_NE(pane, nullptr) << language;
        const QImage shot = pane->grab().toImage();
        // Taken from the middle of the pane, four pixels above its bottom, as the plain background
        // that every other pixel is compared with.
        const QRgb background = shot.pixel(shot.width() / 2, shot.height() - 4);
        const QList<DesktopInspectorField *> fields = pane->findChildren<DesktopInspectorField *>();
        // Keeps the loop below from passing with nothing to check.
        ASSERT_GE(fields.size(), 2) << language;
        for (const DesktopInspectorField *field : fields) {
            // Field positions are converted to pane coordinates because the picture covers the
            // whole pane. Pixels and coordinates match at a device pixel ratio of 1.
            const QRect box(field->mapTo(pane, QPoint(0, 0)), field->size());
            int inkAtEdges = 0;
            for (int y = box.top(); y <= box.bottom(); ++y) {
                // Four columns at each side of the pane are read for every line of the field. Both
                // sides are checked in both directions, as a value can touch either one.
                for (const int x : {0, 1, 2, 3, shot.width() - 4, shot.width() - 3, shot.width() - 2, shot.width() - 1})
                    inkAtEdges += shot.pixel(x, y) != background ? 1 : 0;
            }
            EXPECT_EQ(inkAtEdges, 0) << language << " " << field->shownLabel().toStdString();
        }
        QApplication::setLayoutDirection(Qt::LeftToRight);
    }
}

TEST(BackgroundTaskStatus, ItsTooltipIsAWindowWithItsOwnKey)
{
    PageFixture f;
    f.show({pageRecord("bad", BackgroundTaskKind::videoExport, BackgroundTaskOutcome::failed, QDateTime::currentDateTime())});
    // The failed record is the one task needing attention, and this count is what the expected
    // tooltip text is built with.
    ASSERT_EQ(f.model->attentionCount(), 1);
    BackgroundTaskStatus status(*f.model, f.localization, {});
    status.resize(400, 24);
    status.show();
    pageSettle();
    EXPECT_EQ(status.shownTooltipForTesting(), nullptr);

    // Sends the tooltip event itself, so the test does not wait for the hover delay or depend on
    // the cursor.
    QHelpEvent hover(QEvent::ToolTip, QPoint(10, 10), status.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(&status, &hover);
    QLabel *tip = status.shownTooltipForTesting();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->objectName(), QStringLiteral("desktop-status-tasks-tooltip"));
    EXPECT_EQ(tip->text(), backgroundTaskStatusTooltip(f.localization.l10n(), f.model->activeTasks(), 1));
    // Plain text shows names in the tooltip literally, even when they contain characters that look
    // like markup.
    EXPECT_EQ(tip->textFormat(), Qt::PlainText);

    // Leaving must take the tooltip away at once: nothing is settled before the next check.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&status, &leave);
    EXPECT_EQ(status.shownTooltipForTesting(), nullptr);
}

// A path with more than one folder keeps its last two parts behind an ellipsis. "/media/lap.mp4"
// has nothing to drop and stays as it is. Backslashes count as separators on every platform and
// are shown as forward slashes.
TEST(BackgroundTasksPage, ShortPathsKeepTheLastFolderAndFile)
{
    EXPECT_EQ(backgroundTaskShortPath("/home/me/Videos/lap.mp4"), QStringLiteral("…/Videos/lap.mp4"));
    EXPECT_EQ(backgroundTaskShortPath("/media/lap.mp4"), QStringLiteral("/media/lap.mp4"));
    EXPECT_EQ(backgroundTaskShortPath("C:\\Videos\\lap.mp4"), QStringLiteral("…/Videos/lap.mp4"));
}

// Without a fraction the job gets no progress set here, which the segment cases below use for a
// running export that has nothing to report yet.
BackgroundActiveTask statusExport(BackgroundExportState state, std::optional<double> fraction = std::nullopt)
{
    auto job = exportJob("e", state);
    if (fraction)
        job.progress = BackgroundExportProgress{BackgroundExportPhase::rendering, fraction, {}, {}};
    return BackgroundActiveTask(BackgroundActiveExport{job});
}

TEST(BackgroundTaskStatus, SegmentsSayWhatRunsAndWhatNeedsAttention)
{
    using S = BackgroundExportState;
    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    const auto &l10n = localization.l10n();
    // Marked as queued, so in the mixed case both imports are waiting: one is described and the
    // other is counted as "1 more waiting".
    const BackgroundActiveTask import(BackgroundActiveImport{"i", importActivity("i", true), {}, true, false, 0});
    const BackgroundActiveTask waitingSync(BackgroundActiveSync{"s1", {}, BackgroundSyncPhase::queued});
    const BackgroundActiveTask runningSync(BackgroundActiveSync{"s2", {}, BackgroundSyncPhase::syncing});
    struct Case {
        std::vector<BackgroundActiveTask> tasks;
        bool paused;
        int attention;
        QStringList texts;
    };
    // Each kind of work gets its own segment. For three exports with the second one running, the
    // text is "2/3 - 50%". A running export without progress still reads as queued. In the mixed
    // case the running sync is named although the waiting one comes first, and the attention count
    // closes the list.
    const Case cases[] = {
        {{}, false, 0, {}},
        {{statusExport(S::running, 0.456)}, false, 0, {"Exporting video. (46%)"}},
        {{statusExport(S::queued), statusExport(S::running, 0.5), statusExport(S::queued)}, false, 0, {"Exporting 2/3 - 50%"}},
        {{statusExport(S::paused), statusExport(S::paused), statusExport(S::paused)}, true, 0, {"3 exports paused"}},
        {{statusExport(S::running)}, false, 0, {"Video export queued."}},
        {{import, import, waitingSync, runningSync}, false, 2,
            {QStringLiteral(u"\u2068Waiting to start.\u2069 · \u20681 more waiting\u2069"),
                QStringLiteral(u"\u2068Automatic sync\u2069 · \u20681 more waiting\u2069"), "2 tasks need attention"}},
        {{waitingSync, waitingSync}, false, 0, {QStringLiteral(u"\u2068Waiting to sync\u2069 · \u20681 more waiting\u2069")}},
    };
    // Comparing whole lists also pins the order and number of segments, so an idle state must give
    // none at all.
    for (const Case &c : cases) {
        QStringList texts;
        for (const auto &segment : backgroundTaskStatusSegments(l10n, c.tasks, c.paused, c.attention))
            texts << segment.text;
        EXPECT_EQ(texts, c.texts);
    }
    // Ten waiting tasks must not make the tooltip grow without limit. It stops at ten lines, and
    // the last one counts the two tasks that are not listed.
    const std::vector<BackgroundActiveTask> ten(10, waitingSync);
    const QStringList lines = backgroundTaskStatusTooltip(l10n, ten, 0).split(u'\n');
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines.last(), "2 more waiting");
}

} // namespace
} // namespace quintrel
