/*
 * Drives the session import page and its dialog as a user would, through real Qt widgets looked up
 * by object name. A fixture supplies a controller with one car, the built-in tracks, a fixed clock
 * and a sink that records what is saved. A test names its files first, then clicks the choose
 * button; the controller reads them and moves to review or failure, and the test polls until the
 * widgets of that phase exist. Some tests go on to import and check the sink or the failed view;
 * others change the review and check that its widgets, focus and scroll survive. Input that steers
 * a run, such as picks, write failures, preview runners and pickers, has to be in place before the
 * click that uses it.
 */
#include "apps/desktop/app/automation_report.h"
#include "apps/desktop/features/session_import/desktop_session_import_dialog.h"
#include "apps/desktop/features/session_import/desktop_session_import_files.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_dialog_size.h"
#include "apps/desktop/features/session_import/presentation/session_import_page.h"

#include "quintrel_core/features/interchange/data/zip_archive_writer.h"
#include "quintrel_core/features/session_import/data/session_import_file_source.h"
#include "quintrel_core/features/tracks/data/built_in_track_catalog_resource.h"
#include "quintrel_core/features/tracks/domain/track_catalog.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/json.h"
#include "quintrel_core/tests/features/session_import/recording_import_sink.h"
#include "quintrel_core/tests/support/answer_gate.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QFileSystemModel>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace quintrel {
namespace {

// Member order matters: the controller comes last because its initializer uses the sink and the
// clock, and its file callback captures this fixture. It is therefore also destroyed first, while
// everything it refers to is still alive. Tests declare the fixture before the page for the same
// reason.
struct ImportPageFixture {
    // The tests compare English wording, so the locale is fixed here instead of following the
    // machine's. The one test about other languages replaces it before building its page.
    ImportPageFixture() { localization.setLocale(AppLocale::fromString(u"en")); }

    LocalizationService localization;
    // The test and the controller work with the same sink object, so a test can arm a write
    // failure before the import and read the saved sessions after it.
    std::shared_ptr<testing::RecordingImportSink> sink = std::make_shared<testing::RecordingImportSink>();
    // Read when the file callback runs, not when the fixture is built, so a test may fill it at
    // any point before it clicks the choose button.
    QStringList picks;
    // A fixed instant, 1748851200000 ms since the epoch, keeps the controller's time the same on
    // each run.
    FakeTime clock {QDateTime(QDate(2025, 6, 2), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch()};
    SessionImportController controller{
        []() -> QCoro::Task<QList<TrackCar>> { co_return QList<TrackCar>{TrackCar{"c1", "Club car"}}; },
        []() -> QCoro::Task<std::vector<TestTrack>> {
            // The built-in catalog is parsed instead of a made-up one, so the sample logs are
            // matched against the same tracks the catalog resource holds.
            co_return TrackCatalog::fromJson(Json::parse(builtInTrackCatalogBytes().toStdString())).tracks;
        },
        sink,
        [this]() -> QCoro::Task<std::optional<QList<PickedImportBytes>>> {
            QStringList paths;
            // Relative picks name sample logs: "gpx/a.gpx" becomes the samples directory plus
            // "/logs/gpx/a.gpx". Absolute paths, as the tests that write their own files use, pass
            // through unchanged.
            for (const auto &p : picks)
                paths.append(QFileInfo(p).isAbsolute() ? p : QString::fromUtf8(QUINTREL_SAMPLES_DIR) + "/logs/" + p);
            co_return readPickedImportPaths(paths);
        },
        clock};
};

// The search goes through all descendants and needs both name and type to match; W = QWidget
// accepts a widget of any class. It gives null when nothing matches, which the waits use to mean
// "not there yet". The page's widgets own their children, so a pointer is good only as long as the
// page keeps that widget.
template <typename W>
W *importPageChild(QWidget &page, const QString &name)
{
    return page.findChild<W *>(name);
}

// Three logs picked, each previewed with one timed lap; the counts say how many previews were
// asked and answered, and a gate given holds the answers until it is released.
void pickThreeLogsPreviewedWithOneLap(ImportPageFixture &f, int &asked, int &previewed, testing::AnswerGate *gate = nullptr)
{
    // Three files give the items 0, 1 and 2, and callers rely on that when they look up widgets
    // ending in "-2".
    f.picks = {"trackaddict/trackaddict_435_android_spreewaldring.csv", "racechrono/rc_v3_auckland_short_20hz.csv",
               "racechrono/rc_v3_taupo_race2_lap6_can.csv"};
    // The counters are captured by reference and the gate as a plain pointer, so the caller must
    // keep all three alive while previews can still run.
    f.controller.setLapPreviewRunner([&asked, &previewed, gate](ImportLapPreviewInput) -> QCoro::Task<ImportLapPreview> {
        // Counted before the gate, while the other counter moves only after it. With the gate
        // held, asked runs ahead of previewed; once the two are equal and above zero, each preview
        // asked for so far has been answered. Zero has to be ruled out by the caller, since 0 == 0
        // also holds before the first request.
        ++asked;
        if (gate)
            co_await gate->pass();
        ++previewed;
        ImportLapPreview preview;
        preview.laps = {{1, 0, 60'000, 60'000, SessionLapType::timed}};
        co_return preview;
    });
}

// Both texts come from static functions, so no page is built and no file is picked here.
TEST(SessionImportPageTest, ButtonTextsAndErrorTexts)
{
    ImportPageFixture f;
    const auto &l10n = f.localization.l10n();
    // With nothing to import the button drops its count, even though one item exists. Otherwise
    // the total shows only when it differs from the count: 3 and 3 give "Import 3 sessions", 2 and
    // 3 give "Import 2 of 3 sessions".
    EXPECT_EQ(SessionImportPage::importButtonText(l10n, 0, 1), "Import");
    EXPECT_EQ(SessionImportPage::importButtonText(l10n, 1, 1), "Import 1 session");
    EXPECT_EQ(SessionImportPage::importButtonText(l10n, 3, 3), "Import 3 sessions");
    EXPECT_EQ(SessionImportPage::importButtonText(l10n, 2, 3), "Import 2 of 3 sessions");
    // This controller has run no import and so has no particular error to report, which leaves the
    // general text.
    EXPECT_EQ(SessionImportPage::errorText(l10n, f.controller), "Import failed");
}

// Escape is not the only way out: the dialog's title bar has a back action that closes it.
TEST(SessionImportPageTest, TheDialogClosesThroughTheBackActionOfItsTitleBar)
{
    ImportPageFixture f;
    QString title;
    bool enabled = false;
    bool closedByBack = false;
    // Queued before the dialog is shown, because the call that shows it returns only once the
    // dialog is closed. The zero timer fires inside the dialog's own event loop, and the locals it
    // captures by reference are still in scope there.
    QTimer::singleShot(0, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QDialog *>(top);
            if (!dialog || dialog->objectName() != u"desktop-session-import-dialog"_qs)
                continue;
            // A missing label or button is noted as an empty title or a false flag instead of
            // being dereferenced, so the dialog still gets closed and the checks after it report
            // what was absent.
            auto *label = importPageChild<QLabel>(*dialog, "desktop-session-import-title");
            auto *back = importPageChild<QToolButton>(*dialog, "desktop-session-import-back");
            title = label ? label->text() : QString();
            enabled = back && back->isEnabled();
            if (back)
                back->click();
            // Has to be read before done(), which hides the dialog itself and would make this true
            // even if the back button did nothing.
            closedByBack = !dialog->isVisible();
            dialog->done(QDialog::Rejected); // never leaves the test hanging
        }
    });
    // Leaving by the back action imports nothing, so the result is empty.
    EXPECT_TRUE(showDesktopSessionImportDialog(nullptr, f.controller, f.localization).isEmpty());
    EXPECT_EQ(title, u"Import session"_qs);
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(closedByBack);
}

// Runs the whole path once with two formats: choose, review, import, done.
TEST(SessionImportPageTest, PicksReviewsAndImportsASampleLog)
{
    ImportPageFixture f;
    f.picks = {"trackaddict/trackaddict_435_android_spreewaldring.csv", "gpx/gpsbabel_subsecond_5hz_tiny.gpx"};
    SessionImportPage page(&f.controller, &f.localization);
    page.resize(720, 760);
    page.show();
    auto *choose = importPageChild<QPushButton>(page, "desktop-session-import-choose-files");
    ASSERT_NE(choose, nullptr);
    choose->click();
    // The phase belongs to the controller and the button to the page, so both are awaited; the
    // phase alone would not show that the page has drawn the review.
    ASSERT_TRUE(testing::waitUntil([&] {
        return f.controller.phase() == SessionImportPhase::review
            && importPageChild<QPushButton>(page, "desktop-session-import-confirm") != nullptr;
    }));
    QApplication::processEvents();
    auto *confirm = importPageChild<QPushButton>(page, "desktop-session-import-confirm");
    ASSERT_NE(confirm, nullptr);
    // The expected text is built from the controller's own counts, so the test does not depend on
    // how many of the two files are ready to import.
    EXPECT_EQ(confirm->text(), SessionImportPage::importButtonText(f.localization.l10n(), f.controller.importTotal(),
                                                                  f.controller.items().size()));
    EXPECT_NE(importPageChild<QCheckBox>(page, "desktop-session-import-include-0"), nullptr);
    // Screenshots are optional: without the variable, or with it empty, nothing is written and the
    // test checks the same things.
    if (const char *dir = std::getenv("QUINTREL_SCREENSHOT_DIR"); dir && *dir)
        page.grab().save(QDir(QString::fromUtf8(dir)).filePath("session_import_review.png"));

    // QPushButton::click() does nothing on a disabled button, so without this check a disabled
    // confirm would show up only as a timeout in the next wait.
    ASSERT_TRUE(confirm->isEnabled());
    confirm->click();
    ASSERT_TRUE(testing::waitUntil([&] {
        QApplication::processEvents();
        return importPageChild<QPushButton>(page, "desktop-session-import-done") != nullptr;
    }));
    // The controller's count and the sink have to agree, and the second check keeps 0 == 0 from
    // passing as success.
    EXPECT_EQ(f.sink->saved.size(), f.controller.importedCount());
    EXPECT_GE(f.sink->saved.size(), 1);
    // No car was picked in this test, so the session must carry the only car the fixture offers.
    EXPECT_EQ(f.sink->saved.first().carId, "c1");
}

// A write that meets a full disk says so on the failed view, beside the count written before.
TEST(SessionImportPageTest, AFullDiskSaysSoWhereTheImportFailed)
{
    ImportPageFixture f;
    // The failure is armed before the import starts. Reading and reviewing the file go through as
    // usual, and the error appears only after confirm is clicked.
    f.sink->gps->failAt = 3;
    f.sink->gps->failure = testing::fullDiskSampleWriteFailure();
    f.picks = {"trackaddict/trackaddict_435_android_spreewaldring.csv"};
    SessionImportPage page(&f.controller, &f.localization);
    page.resize(720, 760);
    page.show();
    importPageChild<QPushButton>(page, "desktop-session-import-choose-files")->click();
    ASSERT_TRUE(testing::waitUntil([&] {
        QApplication::processEvents();
        return importPageChild<QPushButton>(page, "desktop-session-import-confirm") != nullptr;
    }));
    auto *confirm = importPageChild<QPushButton>(page, "desktop-session-import-confirm");
    ASSERT_TRUE(confirm->isEnabled());
    confirm->click();
    // Kept outside the wait so that the labels can then be searched within the failed view alone,
    // not across the whole page.
    QWidget *failed = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] {
        QApplication::processEvents();
        failed = importPageChild<QWidget>(page, "desktop-session-import-failed");
        return failed != nullptr;
    }));
    QStringList texts;
    for (const QLabel *label : failed->findChildren<QLabel *>())
        texts.append(label->text());
    // One file was picked and its write failed, so the message counts 0 sessions written out of 1.
    const QString said = f.localization.l10n().sessionImportDiskFull(0, 1);
    EXPECT_TRUE(texts.contains(said)) << texts.join(" | ").toStdString();
    // The check before this one compares the page with the localized text, whatever that text
    // says; this one makes sure the wording really speaks of free space.
    EXPECT_TRUE(said.contains(u"free space"_qs));
    EXPECT_NE(importPageChild<QPushButton>(page, "desktop-session-import-try-again"), nullptr);
    if (const char *dir = std::getenv("QUINTREL_SCREENSHOT_DIR"); dir && *dir) {
        QApplication::processEvents();
        page.grab().save(QDir(QString::fromUtf8(dir)).filePath("session_import_disk_full.png"));
    }
}

// The keyboard follows the import from phase to phase, to each phase's main action: the files to
// choose, the review's import (after the cards' own controls in Tab order), then Done.
TEST(SessionImportPageTest, TheKeyboardFollowsEachPhaseToItsMainAction)
{
    ImportPageFixture f;
    f.picks = {"racechrono/rc_v3_taupo_race2_lap6_can.csv"};
    // Focus is tracked per window, so the page sits inside one here. The window owns the page and
    // is declared after the fixture, so the page goes before the controller it points to.
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *page = new SessionImportPage(&f.controller, &f.localization, &window);
    column->addWidget(page);
    window.resize(720, 760);
    window.show();
    window.activateWindow();
    // Qt delivers keyboard focus only within the active window, so the window is made active
    // before focus is placed.
    QApplication::setActiveWindow(&window);
    auto *choose = importPageChild<QPushButton>(*page, "desktop-session-import-choose-files");
    ASSERT_NE(choose, nullptr);
    // Focus starts on the button that is clicked, as it would for a keyboard user, so the wait
    // below sees it move on from there.
    choose->setFocus(Qt::TabFocusReason);
    choose->click();
    // focusWidget() is null while no child of the window holds focus, hence the check before the
    // name is read.
    ASSERT_TRUE(testing::waitUntil([&] {
        QApplication::processEvents();
        return f.controller.phase() == SessionImportPhase::review && window.focusWidget()
            && window.focusWidget()->objectName() == u"desktop-session-import-confirm"_qs;
    }));
    // A few more turns of the loop let queued layout and focus changes run; the focus has to stay
    // on confirm, not just pass over it.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    auto *confirm = importPageChild<QPushButton>(*page, "desktop-session-import-confirm");
    QWidget *include = importPageChild<QCheckBox>(*page, "desktop-session-import-include-0");
    ASSERT_TRUE(confirm && include);
    EXPECT_EQ(window.focusWidget(), confirm);
    QStringList order;
    // Walks the focus chain from the first card's switch to the confirm button and keeps the names
    // of visible widgets that Tab stops at. The chain is a ring, so the limit of 200 names ends
    // the walk should confirm never turn up.
    for (QWidget *w = include; w != confirm && order.size() < 200; w = w->nextInFocusChain()) {
        if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus))
            order << w->objectName();
    }
    EXPECT_TRUE(order.contains(u"desktop-session-import-map-channels-0"_qs)) << order.join(u' ').toStdString();
    // The scroll area must not be a Tab stop of its own between the cards' controls and the import
    // button.
    EXPECT_FALSE(order.contains(u"desktop-session-import-list"_qs));

    confirm->click();
    ASSERT_TRUE(testing::waitUntil([&] {
        QApplication::processEvents();
        return window.focusWidget() && window.focusWidget()->objectName() == u"desktop-session-import-done"_qs;
    }));
}

TEST(SessionImportPageTest, AFileNoReaderTakesSaysWhatWasTried)
{
    ImportPageFixture f;
    // No reader accepts this file, and as it is the only pick the page goes to its failed view
    // instead of a review.
    f.picks = {"other/racekeeper_mettet_r8_truncated.rkd"};
    SessionImportPage page(&f.controller, &f.localization);
    page.show();
    importPageChild<QPushButton>(page, "desktop-session-import-choose-files")->click();
    ASSERT_TRUE(testing::waitUntil([&] {
        return importPageChild<QWidget>(page, "desktop-session-import-failed") != nullptr;
    }));
    auto *reasons = importPageChild<QLabel>(page, "desktop-session-import-warnings");
    ASSERT_NE(reasons, nullptr);
    // The match ends after the second format name, so formats listed later can change without
    // breaking the test.
    EXPECT_TRUE(reasons->text().contains("is not in a format Quintrel reads. Formats tried: RaceChrono, TrackAddict"))
        << reasons->text().toStdString();
}

// The panel lists a file, and opens its typed name, under a filter that names it: a zip needs a
// pattern of its own, and a file of any other kind the panel's second filter.
TEST(SessionImportPageTest, TheFilePanelOffersZipArchivesAndEveryOtherFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // One byte each is enough, since the panel filters by name and never reads the content. The
    // upper-case name checks that "*.rcz" also takes "SESSION.RCZ".
    for (const char *name : {"run.csv", "nested.zip", "SESSION.RCZ", "notes.pdf"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    const QString filter = desktopSessionImportFilter(u"Session logs"_qs);
    // Qt separates the filters of a file dialog with ";;", so the two parts are what the user sees
    // as two choices.
    const QStringList filters = filter.split(u";;"_qs);
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters[0], u"Session logs (*.csv *.gpx *.vbo *.txt *.nmea *.rcz *.zip)"_qs);

    QFileDialog panel(nullptr, QString(), dir.path(), filter);
    // A native dialog has no Qt widgets to look into. The model, the name field and the button box
    // searched for below exist only in Qt's own dialog, so this option is set before they are
    // looked up.
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setFileMode(QFileDialog::ExistingFiles);
    auto *model = panel.findChild<QFileSystemModel *>();
    auto *name = panel.findChild<QLineEdit *>(u"fileNameEdit"_qs);
    auto *buttons = panel.findChild<QDialogButtonBox *>(u"buttonBox"_qs);
    ASSERT_TRUE(model && name && buttons);
    bool loaded = false;
    // Connected before the panel is shown, because the folder is read in the background and the
    // signal could otherwise be missed.
    QObject::connect(model, &QFileSystemModel::directoryLoaded, &panel, [&loaded] { loaded = true; });
    panel.show();
    ASSERT_TRUE(testing::waitUntil([&] { return loaded; }));
    // What the panel lists as a user can pick it: a row of the folder's that is not greyed out.
    const auto offered = [&](const QString &fileName) {
        // The root is looked up on each call, so the answer reflects the model as it is now. A
        // name the filter hides has no row and ends in the false below; a row shown but disabled
        // gives false as well.
        const QModelIndex root = model->index(dir.path());
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QModelIndex index = model->index(row, 0, root);
            if (index.data().toString() == fileName)
                return bool(model->flags(index) & Qt::ItemIsEnabled);
        }
        return false;
    };
    // One row per question: the index into filters, the name typed, and whether the panel should
    // offer that name under that filter.
    const struct {
        int filter;
        const char *typed;
        bool listed;
    } cases[] = {
        {0, "nested.zip", true},
        {0, "SESSION.RCZ", true},
        {0, "run.csv", true},
        {0, "notes.pdf", false},
        {1, "notes.pdf", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " with filter " + std::to_string(c.filter));
        panel.selectNameFilter(filters[c.filter]);
        // Confirms that the panel took the filter; a string it does not know would leave the
        // earlier one selected and the case would test the wrong filter.
        ASSERT_EQ(panel.selectedNameFilter(), filters[c.filter]);
        const QString typed = QString::fromLatin1(c.typed);
        if (!c.listed) {
            // A new filter is applied on a later turn of the loop: once a name of the same filter
            // is listed, the one it leaves out is asked for.
            EXPECT_TRUE(testing::waitUntil([&] { return offered(u"run.csv"_qs); }));
            EXPECT_FALSE(offered(typed));
            continue;
        }
        EXPECT_TRUE(testing::waitUntil([&] { return offered(typed); }));
        // QLineEdit signals a change only when the text differs, so clearing first makes sure that
        // typing the name counts as a change.
        name->clear();
        name->setText(typed);
        // The Open button is enabled only for a name the panel accepts, so it shows that a typed
        // name can be opened as well as listed.
        const QPushButton *open = buttons->button(QDialogButtonBox::Open);
        EXPECT_TRUE(testing::waitUntil([open] { return open->isEnabled(); })) << name->text().toStdString();
    }
    panel.reject();
}

// A zip picked through the panel reaches the page: a session archive sent on as a .zip is
// reviewed, and a zip that holds no session says why it was refused.
TEST(SessionImportPageTest, APickedZipIsReviewedOrSaysWhyItWasRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sample = QString::fromUtf8(QUINTREL_SAMPLES_DIR) + "/logs/racechrono/rc_session_auckland_short.rcz";
    // The same bytes under another extension: whether the session is recognized must not hang on
    // the ".rcz" ending.
    ASSERT_TRUE(QFile::copy(sample, dir.filePath(u"auckland.zip"_qs)));
    {
        // Both archives are closed before a page reads them, so their files are complete on disk
        // by then.
        ZipArchiveWriter nested(dir.filePath(u"nested.zip"_qs));
        nested.addFile(u"rc_session_auckland_short.rcz"_qs, sample, false);
        nested.close();
        ZipArchiveWriter photos(dir.filePath(u"photos.zip"_qs));
        photos.addBytes(u"lap1.jpg"_qs, "not a session", true);
        photos.close();
    }
    const struct {
        const char *file;
        const char *reason; // none: the session is reviewed
    } cases[] = {
        {"auckland.zip", nullptr},
        {"nested.zip", "nested.zip: an archive inside an archive; unpack it and pick the archive it holds"},
        {"photos.zip", "photos.zip: zip archive without a RaceChrono session"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // Each case gets its own controller and page, so no phase or warning is carried over from
        // the case before.
        ImportPageFixture f;
        f.picks = {dir.filePath(QString::fromLatin1(c.file))};
        SessionImportPage page(&f.controller, &f.localization);
        page.show();
        importPageChild<QPushButton>(page, "desktop-session-import-choose-files")->click();
        // Waits for either outcome, so a file that ends the wrong way fails at the phase check
        // below instead of running into the timeout.
        ASSERT_TRUE(testing::waitUntil([&] {
            QApplication::processEvents();
            return importPageChild<QWidget>(page, "desktop-session-import-failed") != nullptr
                || importPageChild<QPushButton>(page, "desktop-session-import-confirm") != nullptr;
        }));
        if (!c.reason) {
            ASSERT_EQ(f.controller.phase(), SessionImportPhase::review);
            EXPECT_EQ(f.controller.items().size(), 1);
            continue;
        }
        ASSERT_EQ(f.controller.phase(), SessionImportPhase::failed);
        auto *reasons = importPageChild<QLabel>(page, "desktop-session-import-warnings");
        ASSERT_NE(reasons, nullptr);
        EXPECT_TRUE(reasons->text().contains(QString::fromLatin1(c.reason))) << reasons->text().toStdString();
    }
}

// A log whose clock is set back half a minute: the review names the step among its warnings.
TEST(SessionImportPageTest, TheReviewNamesAClockSetBack)
{
    QFile sample(QString::fromUtf8(QUINTREL_SAMPLES_DIR) + "/logs/racechrono/rc_v3_taupo_race2_lap6_can.csv");
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = sample.readAll().split('\n');
    // Lines of other content come before the column names, so the header is found by its first
    // cell and not by a fixed position.
    const auto header = std::find_if(lines.begin(), lines.end(), [](const QByteArray &l) { return l.startsWith("timestamp,"); });
    ASSERT_NE(header, lines.end());
    // Only lines from here to the end are shifted, which makes a single step back. With the header
    // at index 10, the first changed line is 10 + 3 + 3999 = 4012, and the lines before it keep
    // their times.
    for (qsizetype i = (header - lines.begin()) + 3 + 3999; i < lines.size(); ++i) {
        QList<QByteArray> cells = lines[i].split(',');
        // Skips lines too short to be samples, such as the empty one that split() yields after a
        // final newline.
        if (cells.size() > 3) {
            // Fixed notation with three decimals keeps the fraction: 1234567890.250 becomes
            // 1234567860.250. The default format has six significant digits and would write
            // 1.23457e+09, losing the times altogether.
            cells[0] = QByteArray::number(cells[0].toDouble() - 30.0, 'f', 3);
            lines[i] = cells.join(',');
        }
    }
    // Deletes its folder when it goes out of scope, so it is declared ahead of the page that reads
    // the log from it.
    QTemporaryDir dir;
    QFile log(dir.filePath("set_back.csv"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write(lines.join('\n'));
    // Closing flushes the buffered text, so the import reads the whole log.
    log.close();

    ImportPageFixture f;
    f.picks = {log.fileName()};
    SessionImportPage page(&f.controller, &f.localization);
    page.resize(720, 760);
    page.show();
    importPageChild<QPushButton>(page, "desktop-session-import-choose-files")->click();
    ASSERT_TRUE(testing::waitUntil([&] {
        return f.controller.phase() == SessionImportPhase::review
            && importPageChild<QLabel>(page, "desktop-session-import-warnings") != nullptr;
    }));
    QApplication::processEvents();
    auto *warnings = importPageChild<QLabel>(page, "desktop-session-import-warnings");
    ASSERT_NE(warnings, nullptr);
    // Stops before the times, which depend on the sample's own clock.
    EXPECT_TRUE(warnings->text().contains("The log's clock jumps back from ")) << warnings->text().toStdString();
    if (const char *shots = std::getenv("QUINTREL_SCREENSHOT_DIR"); shots && *shots)
        page.grab().save(QDir(QString::fromUtf8(shots)).filePath("session_import_clock_set_back.png"));
}

TEST(SessionImportPageTest, PickersChangeTheCarTrackAndStartOfAnItem)
{
    ImportPageFixture f;
    f.picks = {"trackaddict/trackaddict_435_android_spreewaldring.csv"};
    // These functions take the place of the dialogs the page would open: each answers at once, and
    // some record what they were asked, so no modal window blocks the test.
    SessionImportPagePickers pickers;
    std::optional<ImportStartDateRange> askedRange;
    std::optional<QTime> askedTime;
    const TrackCar other{"c2", "Other car"};
    // The answer is a car that is not among the one offered, so finding "c2" selected later can
    // only come from this picker.
    pickers.car = [&](QWidget *, const QList<TrackCar> &cars, const std::optional<TrackCar> &selected) {
        EXPECT_EQ(selected->id, "c1");
        EXPECT_EQ(cars.size(), 1);
        return std::optional<TrackCar>(other);
    };
    pickers.track = [&](QWidget *, const SessionImportItem &item, const std::vector<TestTrack> &tracks) {
        EXPECT_FALSE(tracks.empty());
        return std::optional<TestTrack>(item.trackMatch.candidates.last().track);
    };
    pickers.date = [&](QWidget *, const ImportStartDateRange &range) {
        askedRange = range;
        // One day after the date offered, so the expected start can be worked out from the file's
        // own.
        return std::optional<QDate>(range.initial.addDays(1));
    };
    pickers.time = [&](QWidget *, const QTime &initial) {
        askedTime = initial;
        // Answers with hour and minute alone, as a picker without seconds would: asked with
        // 14:03:27, it returns 14:03:00. The last check of the test needs the page to put the 27
        // seconds back.
        return std::optional<QTime>(QTime(initial.hour(), initial.minute()));
    };
    pickers.channelMapping = [](QWidget *, const SessionImportItem &, std::function<void(const ImportChannelMapping &)>) {};
    pickers.now = [] { return QDateTime(QDate(2025, 6, 2), QTime(8, 0)); };
    SessionImportPage page(&f.controller, &f.localization, nullptr, pickers);
    page.show();
    importPageChild<QPushButton>(page, "desktop-session-import-choose-files")->click();
    ASSERT_TRUE(testing::waitUntil([&] {
        QApplication::processEvents();
        return importPageChild<QPushButton>(page, "desktop-session-import-change-track-0") != nullptr;
    }));
    const auto item = f.controller.items()[0];
    // Taken before anything is picked; the item is changed in place by the clicks below, so its
    // start can no longer be read from it afterwards.
    const QDateTime fileStart = *item->startedAt();

    QPushButton *car = importPageChild<QPushButton>(page, "desktop-session-import-car");
    EXPECT_EQ(importPageChild<QLabel>(page, "desktop-session-import-car-name")->text(), "Club car");
    car->click();
    EXPECT_EQ(f.controller.selectedCar()->id, "c2");
    QApplication::processEvents();
    // The same row, now naming the picked car.
    EXPECT_EQ(importPageChild<QPushButton>(page, "desktop-session-import-car"), car);
    EXPECT_EQ(importPageChild<QLabel>(page, "desktop-session-import-car-name")->text(), "Other car");
    importPageChild<QPushButton>(page, "desktop-session-import-change-track-0")->click();
    EXPECT_EQ(item->track->selectionId(), item->trackMatch.candidates.last().track.selectionId());
    QApplication::processEvents();
    importPageChild<QPushButton>(page, "desktop-session-import-pick-start-0")->click();
    // Set only if the date picker was really called, and it has to hold a value before it is
    // dereferenced below.
    ASSERT_TRUE(askedRange);
    EXPECT_EQ(askedRange->initial, fileStart.date());
    EXPECT_EQ(askedTime, fileStart.time());
    // Another day with the same clock keeps the file's seconds.
    EXPECT_EQ(*item->startedAt(), fileStart.addDays(1));
}

// The review changes in place: an include switch toggled at the foot of a scrolled list, and lap
// previews arriving while it is there, leave the list where it was and the switch focused.
TEST(SessionImportPageTest, TheReviewKeepsItsScrollAndFocusWhileItChanges)
{
    ImportPageFixture f;
    testing::AnswerGate previews;
    // Held before the files are chosen, so the previews stay unanswered through the toggle and
    // arrive only at the release further down.
    previews.hold();
    int asked = 0;
    int previewed = 0;
    pickThreeLogsPreviewedWithOneLap(f, asked, previewed, &previews);
    SessionImportPage page(&f.controller, &f.localization);
    // Low enough that three cards overflow the list; the check on the bar's maximum makes sure
    // there is something to scroll.
    page.resize(720, 360);
    page.show();
    importPageChild<QPushButton>(page, "desktop-session-import-choose-files")->click();
    ASSERT_TRUE(testing::waitUntil([&] {
        QApplication::processEvents();
        return importPageChild<QCheckBox>(page, "desktop-session-import-include-2") != nullptr;
    }));
    // The scroll range depends on the finished layout, so pending events run before the bar is
    // read.
    QApplication::processEvents();
    auto *list = importPageChild<QScrollArea>(page, "desktop-session-import-list");
    ASSERT_NE(list, nullptr);
    QScrollBar *bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    const int scrolled = bar->value();
    auto *include = importPageChild<QCheckBox>(page, "desktop-session-import-include-2");
    ASSERT_TRUE(include->isEnabled());
    include->setFocus(Qt::TabFocusReason);
    QWidget *card = importPageChild<QWidget>(page, "desktop-session-import-card-2");
    const bool wasIncluded = f.controller.items()[2]->included;

    // Compares pointers, not just names: a list built anew would have widgets of the same names
    // yet lose scroll and focus. The argument tells which of the two moments failed.
    const auto kept = [&](const char *when) {
        EXPECT_EQ(importPageChild<QScrollArea>(page, "desktop-session-import-list"), list) << when;
        EXPECT_EQ(bar->value(), scrolled) << when;
        EXPECT_EQ(importPageChild<QCheckBox>(page, "desktop-session-import-include-2"), include) << when;
        EXPECT_EQ(importPageChild<QWidget>(page, "desktop-session-import-card-2"), card) << when;
        EXPECT_EQ(page.focusWidget(), include) << when;
    };
    include->click();
    // Gives any rebuild queued by the click the time to happen, so the checks after it do not pass
    // too early.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_NE(f.controller.items()[2]->included, wasIncluded);
    EXPECT_EQ(include->isChecked(), f.controller.items()[2]->included);
    kept("after the toggle");
    // The total stays 3, since excluding an item leaves its card in the review; only the count to
    // import follows the switch.
    EXPECT_EQ(importPageChild<QPushButton>(page, "desktop-session-import-confirm")->text(),
              SessionImportPage::importButtonText(f.localization.l10n(), f.controller.importTotal(), 3));

    previews.release();
    ASSERT_TRUE(testing::waitUntil([&] {
        QApplication::processEvents();
        return asked > 0 && previewed == asked;
    }));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    kept("after the lap previews");
}

// A card opened or closed by hand stays so while the review changes around it, time after time:
// each change keeps the card, and the state it shows and sets is the one the page keeps for it.
TEST(SessionImportPageTest, ACardOpenedByHandStaysSoWhileTheReviewChanges)
{
    ImportPageFixture f;
    int asked = 0;
    int previewed = 0;
    pickThreeLogsPreviewedWithOneLap(f, asked, previewed);
    SessionImportPage page(&f.controller, &f.localization);
    page.resize(720, 760);
    page.show();
    importPageChild<QPushButton>(page, "desktop-session-import-choose-files")->click();
    // Waits for the previews too, so that from here on the review changes only through the test's
    // own clicks.
    ASSERT_TRUE(testing::waitUntil([&] {
        QApplication::processEvents();
        return importPageChild<QCheckBox>(page, "desktop-session-import-include-2") != nullptr && asked > 0
            && previewed == asked;
    }));
    QApplication::processEvents();
    QToolButton *arrow = nullptr;
    QString n;
    // Not each card needs to have an arrow, so the first one found is used; the loop ends right
    // after it, which leaves n at that card's number.
    for (int i = 0; i < 3 && !arrow; ++i) {
        n = QString::number(i);
        arrow = importPageChild<QToolButton>(page, u"desktop-session-import-expand-"_qs + n);
    }
    ASSERT_NE(arrow, nullptr) << "no card of the three can be closed";
    QWidget *card = importPageChild<QWidget>(page, u"desktop-session-import-card-"_qs + n);
    auto *include = importPageChild<QCheckBox>(page, u"desktop-session-import-include-"_qs + n);
    // A closed card has no start button at all, so its presence tells the state without asking the
    // arrow.
    const auto open = [&] { return importPageChild<QPushButton>(page, u"desktop-session-import-pick-start-"_qs + n) != nullptr; };
    const auto change = [&] {
        include->click(); // the page takes the change and shows every card again
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    };

    // Read from the page, as a card may start open or closed.
    bool opened = open();
    // Each round changes the review, checks that the state held, then flips it by hand. A card
    // open at first is closed in round 0, must stay closed through the change of round 1, and is
    // opened again there; twelve rounds test both states six times.
    for (int round = 0; round < 12; ++round) {
        change();
        EXPECT_EQ(importPageChild<QWidget>(page, u"desktop-session-import-card-"_qs + n), card) << round;
        EXPECT_EQ(open(), opened) << round;
        arrow->click();
        QApplication::processEvents();
        opened = !opened;
        EXPECT_EQ(open(), opened) << round;
    }
}

// On a 1366 × 768 screen the dialog opens at its largest size that fits; in languages whose words
// run long and right to left, no text of the review, its cards open with their lap comparison,
// needs more room than it is given.
TEST(SessionImportPageTest, NoTextOfTheReviewIsCutInTheLongerLanguages)
{
    for (const char *language : {"en", "fr", "de", "es", "ar"}) {
        ImportPageFixture f;
        f.localization.setLocale(AppLocale::fromString(QString::fromLatin1(language)));
        const bool rtl = QString::fromLatin1(language) == u"ar";
        f.picks = {"trackaddict/trackaddict_435_android_spreewaldring.csv", "racechrono/rc_v3_auckland_short_20hz.csv"};
        int asked = 0;
        int previewed = 0;
        f.controller.setLapPreviewRunner([&](ImportLapPreviewInput) -> QCoro::Task<ImportLapPreview> {
            ++asked;
            ++previewed;
            ImportLapPreview preview;
            // The times fit together: the second lap runs from 60'000 to 121'250, which is its
            // 61'250.
            preview.laps = {{1, 0, 60'000, 60'000, SessionLapType::timed}, {2, 60'000, 121'250, 61'250, SessionLapType::timed}};
            // The last row has neither lap nor time, so a row with empty values is laid out and
            // measured as well.
            preview.comparison = ImportLapComparison{{{60'010, 1, 60'000}, {61'000, 2, 61'250}, {62'000, std::nullopt, std::nullopt}}, 3, 2};
            co_return preview;
        });
        QWidget host;
        host.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        // The theme's fonts and padding decide how much room a text needs, so measuring without
        // the style sheet would say little about the real dialog.
        host.setStyleSheet(DesktopTheme::styleSheet());
        // Of the 768 pixels of height 40 are held back, which leaves 728: the wanted width of 720
        // fits, the wanted height of 760 does not.
        host.resize(desktopDialogSizeWithin(QSize(720, 760), QSize(1366, 768 - 40)));
        auto *page = new SessionImportPage(&f.controller, &f.localization, &host);
        auto *column = new QVBoxLayout(&host);
        // Without margins the page gets the host's full size, so the measured room is the size
        // worked out above.
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(page);
        host.show();
        importPageChild<QPushButton>(*page, "desktop-session-import-choose-files")->click();
        ASSERT_TRUE(testing::waitUntil([&] {
            QApplication::processEvents();
            return f.controller.phase() == SessionImportPhase::review && asked > 0 && previewed == asked;
        })) << language;
        // Every card open, and its comparison.
        for (QToolButton *arrow : page->findChildren<QToolButton *>()) {
            if (arrow->objectName().startsWith(u"desktop-session-import-expand-"))
                arrow->click();
        }
        // The cards need these turns to build and lay out their content before the comparison
        // toggles inside them are looked up.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        for (QToolButton *toggle : page->findChildren<QToolButton *>()) {
            if (toggle->objectName().startsWith(u"desktop-session-import-comparison-toggle-"))
                toggle->click();
        }
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        QStringList cut;
        // Pairs the object name with its text, so a failure lists each cut label by name and
        // wording.
        for (const ClippedText &text : clippedTextsIn(host))
            cut << text.objectName + u'=' + text.text;
        EXPECT_TRUE(cut.isEmpty()) << language << ": " << cut.join(" | ").toStdString();
        // One picture per language, such as import_de.png, so that they do not overwrite one
        // another.
        if (const char *dir = std::getenv("QUINTREL_SCREENSHOT_DIR"); dir && *dir)
            host.grab().save(QDir(QString::fromUtf8(dir)).filePath(QStringLiteral("import_%1.png").arg(language)));
    }
}

} // namespace
} // namespace quintrel
