#include "apps/desktop/features/sessions/presentation/session_detail_page.h"

#include "apps/desktop/features/media_import/desktop_session_footage.h"
#include "apps/desktop/features/media_import/desktop_session_footage_import.h"
#include "apps/desktop/features/media_import/desktop_session_import.h"

#include "apps/desktop/features/sessions/presentation/desktop_session_notes_dialog.h"
#include "apps/desktop/features/sessions/presentation/session_review_inspector.h"
#include "apps/desktop/features/sessions/presentation/session_track_map_card.h"
#include "apps/desktop/features/sessions/session_timing_colours.h"
#include "apps/desktop/shell/desktop_shell_layout_store.h"
#include "apps/desktop/tests/features/sessions/session_review_fixtures.h"
#include "apps/desktop/tests/support/label_ink.h"
#include "apps/desktop/widgets/desktop_elided_label.h"
#include "apps/desktop/widgets/desktop_enter_activation.h"
#include "apps/desktop/widgets/desktop_focus_ring.h"
#include "apps/desktop/widgets/desktop_inspector_parts.h"
#include "apps/desktop/widgets/desktop_workbench.h"
#include "apps/desktop/widgets/desktop_workbench_header.h"
#include "apps/desktop/features/sessions/presentation/session_lap_table.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_core/tests/features/session/history_fixtures.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_core/features/session_import/domain/import_source_app.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// Laps one after another from the session's start.
QList<SessionLapSummary> timedLaps(std::initializer_list<std::pair<SessionLapType, qint64>> laps)
{
    QList<SessionLapSummary> out;
    qint64 at = 0;
    int number = 0;
    for (const auto &[type, ms] : laps) {
        out.push_back(SessionLapSummary{number++, at, at + ms, ms, type, false, std::nullopt});
        at += ms;
    }
    // The stored summary marks the fastest timed lap.
    auto best = out.end();
    for (auto it = out.begin(); it != out.end(); ++it) {
        if (it->type == SessionLapType::timed && (best == out.end() || it->durationMs < best->durationMs))
            best = it;
    }
    if (best != out.end())
        best->isBest = true;
    return out;
}

struct DetailFixture {
    explicit DetailFixture(QList<SessionLapSummary> laps, std::optional<qint64> allTimeBestMs = std::nullopt, bool ownsBest = false,
        const std::function<void(SessionRecordingSummary &)> &edit = {})
    {
        localization.setLocale(AppLocale::fromString(u"en"));
        session = historySession("s", "T", "gp", {2025, 3, 5}, std::move(laps));
        if (edit)
            edit(session);
        review = std::make_shared<SessionReviewModel>(allTimeBestMs, ownsBest, session);
    }
    ~DetailFixture() { review->dispose(); }

    SessionReviewInspector::Inputs inspectorInputs()
    {
        SessionReviewInspector::Inputs in;
        in.review = review;
        in.localization = &localization;
        return in;
    }
    SessionDetailPage::Inputs pageInputs()
    {
        SessionDetailPage::Inputs in;
        in.review = review;
        in.localization = &localization;
        in.layoutStore = &layoutStore;
        return in;
    }

    LocalizationService localization;
    FakePreferencesStore prefs;
    DesktopShellLayoutStore layoutStore{prefs};
    SessionRecordingSummary session;
    std::shared_ptr<SessionReviewModel> review;
};

DesktopInspectorField *field(QWidget *root, const QString &key)
{
    for (auto *f : root->findChildren<DesktopInspectorField *>()) {
        if (f->objectName() == key)
            return f;
    }
    return nullptr;
}

constexpr auto timed = SessionLapType::timed;

TEST(SessionReviewInspectorView, ShowsTheSessionsStandingAgainstTheAllTimeBest)
{
    struct Case {
        std::optional<qint64> allTimeBest;
        bool owns;
        QString shown;
    };
    for (const Case &c : {Case{60000, true, "All-time best"}, Case{std::nullopt, false, "—"}, Case{59500, false, "+0.50"}}) {
        DetailFixture f(timedLaps({{SessionLapType::out, 90000}, {timed, 61000}, {timed, 60000}}), c.allTimeBest, c.owns);
        SessionReviewInspector inspector(f.inspectorInputs());
        ASSERT_NE(field(&inspector, "desktop-session-vs-all-time"), nullptr);
        EXPECT_EQ(field(&inspector, "desktop-session-vs-all-time")->shownValue(), c.shown);
        EXPECT_EQ(field(&inspector, "desktop-session-best-lap")->shownValue(), "1:00.00");
        EXPECT_EQ(field(&inspector, "desktop-session-timed-laps")->shownValue(), "2");
    }
}

TEST(SessionReviewInspectorView, TitleAndFactsKeepEachPartsDirectionAndShowTheCarAsTyped)
{
    DetailFixture f(timedLaps({{timed, 60000}}), std::nullopt, false, [](SessionRecordingSummary &s) {
        s.carName = "<b>Kart</b> 2";
        s.weatherCondition = "dry";
    });
    SessionReviewInspector inspector(f.inspectorInputs());
    auto *title = inspector.findChild<DesktopElidedLabel *>("desktop-session-review-title");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->fullText().startsWith(QStringLiteral(u"\u2068Session\u2069 · \u2068"))) << title->fullText().toStdString();
    EXPECT_TRUE(title->fullText().endsWith(QChar(0x2069)));
    auto *facts = inspector.findChild<QLabel *>("desktop-session-review-title-subtitle");
    ASSERT_NE(facts, nullptr);
    EXPECT_EQ(facts->text(), QStringLiteral(u"\u2068<b>Kart</b> 2\u2069 · \u2068Dry\u2069"));
    EXPECT_EQ(facts->textFormat(), Qt::PlainText);
}

TEST(SessionReviewInspectorView, AnImportWithoutACarNamesTheImportOnceAndAnImportedCarStays)
{
    struct Case {
        QString carId;
        QString carName;
        QStringList expectedParts;
    };
    const QString imported = QStringLiteral("Imported · ") + importSourceAppLabel(ImportSourceApp::harrysLapTimer);
    for (const Case &c : {Case{"imported", "Imported", {imported}}, Case{"kart-1", "Kart", {"Kart", imported}}}) {
        DetailFixture f(timedLaps({{timed, 60000}}), std::nullopt, false, [&](SessionRecordingSummary &s) {
            s.carId = c.carId;
            s.carName = c.carName;
            s.importSource = QStringLiteral("harrys_laptimer");
        });
        SessionReviewInspector inspector(f.inspectorInputs());
        auto *facts = inspector.findChild<QLabel *>("desktop-session-review-title-subtitle");
        ASSERT_NE(facts, nullptr);
        EXPECT_EQ(facts->text(), joinedIsolated(c.expectedParts, QStringLiteral(" · "))) << c.carId.toStdString();
    }
}

TEST(SessionReviewInspectorView, RightToLeftTheTopSpeedReadsValueThenUnit)
{
    DetailFixture f(timedLaps({{timed, 60000}, {timed, 61000}}));
    f.localization.setLocale(AppLocale::fromString(u"ar"));
    FakeVideoInput input;
    input.data = playbackWithSamples(200, SpeedUnit::mph);
    f.review->attach(&input);
    ASSERT_TRUE(f.review->report());
    f.review->selectLap(f.review->rows()[0].lap);
    SessionReviewInspector inspector(f.inspectorInputs());
    inspector.setLayoutDirection(Qt::RightToLeft);
    drainPostedEvents();
    DesktopInspectorField *top = field(&inspector, "desktop-session-lap-top-speed");
    ASSERT_NE(top, nullptr);
    // Value and unit as one left-to-right embedding: right to left it still reads "124 mph", not "mph 124".
    EXPECT_EQ(top->shownValue(), QChar(0x202A) + QStringLiteral("124 mph") + QChar(0x202C));
    f.review->attach(nullptr);
}

TEST(SessionReviewInspectorView, TheSelectedLapShowsOnlyWhatAppliesToItsKind)
{
    DetailFixture f(timedLaps({{SessionLapType::out, 90000}, {timed, 62000}, {timed, 60000}, {timed, 61000}}));
    SessionReviewInspector inspector(f.inspectorInputs());
    const auto &rows = f.review->rows();
    ASSERT_EQ(rows.size(), 4u);

    f.review->selectLap(rows[0].lap); // the out lap
    drainPostedEvents();
    EXPECT_EQ(field(&inspector, "desktop-session-lap-vs-best"), nullptr);
    EXPECT_EQ(field(&inspector, "desktop-session-lap-vs-previous"), nullptr);
    EXPECT_EQ(field(&inspector, "desktop-session-lap-time")->shownValue(), "1:30.00");

    f.review->selectLap(rows[2].lap); // the best lap, faster than the one before
    drainPostedEvents();
    EXPECT_EQ(field(&inspector, "desktop-session-lap-vs-best"), nullptr);
    EXPECT_EQ(field(&inspector, "desktop-session-lap-vs-previous")->shownValue(), "-2.00");
    EXPECT_NE(inspector.findChild<QLabel *>("desktop-session-lap-standing"), nullptr);

    f.review->selectLap(rows[3].lap);
    drainPostedEvents();
    EXPECT_EQ(field(&inspector, "desktop-session-lap-vs-best")->shownValue(), "+1.00");
    EXPECT_EQ(field(&inspector, "desktop-session-lap-vs-previous")->shownValue(), "+1.00");
    // Without an open action there is nothing to analyse with.
    EXPECT_EQ(inspector.findChild<QPushButton *>("desktop-session-analyze-lap"), nullptr);
}

// A lap picked after another shows its analyse action even when its block is a row longer and
// the pane is short: the action is scrolled into view, not left below the edge.
TEST(SessionReviewInspectorView, PickingAnotherLapKeepsItsAnalyseActionInView)
{
    DetailFixture f(timedLaps({{SessionLapType::out, 90000}, {timed, 62000}, {timed, 60000}, {timed, 61000}}));
    auto in = f.inspectorInputs();
    in.onOpenLap = [](const SessionLapSummary &) {};
    QScrollArea pane;
    pane.setWidgetResizable(true);
    pane.resize(320, 260);
    pane.setWidget(new SessionReviewInspector(std::move(in)));
    pane.show();
    const auto &rows = f.review->rows();
    const auto actionInView = [&] {
        drainPostedEvents();
        auto *analyse = pane.findChild<QPushButton *>("desktop-session-analyze-lap");
        if (!analyse)
            return false;
        const QRect shown(analyse->mapTo(pane.viewport(), QPoint(0, 0)), analyse->size());
        return pane.viewport()->rect().contains(shown);
    };
    f.review->selectLap(rows[2].lap); // the best lap: no "vs best"
    drainPostedEvents();
    f.review->selectLap(rows[3].lap); // one row more
    EXPECT_TRUE(actionInView());
    f.review->selectLap(rows[1].lap);
    EXPECT_TRUE(actionInView());
}

// The inspector takes each change in place: another lap, a renewed session with notes and a new
// all-time best leave the focused control focused, the pane where it was scrolled, and the rows
// and buttons that are still shown the same widgets.
TEST(SessionReviewInspectorView, ChangesKeepItsFocusScrollAndWidgets)
{
    DetailFixture f(timedLaps({{SessionLapType::out, 90000}, {timed, 62000}, {timed, 60000}, {timed, 61000}}));
    std::optional<int> opened;
    auto in = f.inspectorInputs();
    in.onOpenLap = [&](const SessionLapSummary &lap) { opened = lap.number; };
    in.onSaveNotes = [](QString) -> QCoro::Task<> { co_return; };
    in.footage = QList<SessionVideoSegment>{SessionVideoSegment{.localPath = QStringLiteral("/clips/a.mp4"), .groupId = QStringLiteral("g1")}};
    in.onManageFootage = [] {};
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *pane = new QScrollArea(&window);
    pane->setWidgetResizable(true);
    column->addWidget(pane);
    window.resize(320, 220);
    auto *inspector = new SessionReviewInspector(std::move(in));
    pane->setWidget(inspector);
    window.show();
    QApplication::setActiveWindow(&window);
    const auto &rows = f.review->rows();
    f.review->selectLap(rows[3].lap);
    drainPostedEvents();

    QPointer<QWidget> manage = inspector->findChild<QPushButton *>("desktop-session-inspector-manage");
    QPointer<QWidget> analyse = inspector->findChild<QPushButton *>("desktop-session-analyze-lap");
    QPointer<QWidget> best = field(inspector, "desktop-session-best-lap");
    QPointer<QWidget> lapTime = field(inspector, "desktop-session-lap-time");
    QPointer<QWidget> title = inspector->findChild<QWidget *>("desktop-session-review-title");
    ASSERT_TRUE(manage && analyse && best && lapTime && title);
    pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum() / 2);
    const int scrolled = pane->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    manage->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), manage.data());

    SessionRecordingSummary renewed = f.review->session();
    renewed.notes = QStringLiteral("Cold tyres");
    ASSERT_TRUE(f.review->renewSession(renewed, 59000, false));
    drainPostedEvents();
    EXPECT_EQ(QApplication::focusWidget(), manage.data());
    EXPECT_EQ(pane->verticalScrollBar()->value(), scrolled);
    EXPECT_TRUE(best && analyse && lapTime && title);
    EXPECT_EQ(field(inspector, "desktop-session-vs-all-time")->shownValue(), "+1.00");
    ASSERT_NE(inspector->findChild<QLabel *>("desktop-session-notes"), nullptr);
    EXPECT_EQ(inspector->findChild<QLabel *>("desktop-session-notes")->text(), "Cold tyres");
    EXPECT_EQ(inspector->findChild<QPushButton *>("desktop-session-notes-edit")->text(), f.localization.l10n().sessionNotesEdit());

    // Another lap while its action has the focus: the same button, now for that lap.
    analyse->setFocus(Qt::TabFocusReason);
    f.review->selectLap(rows[1].lap);
    drainPostedEvents();
    EXPECT_EQ(QApplication::focusWidget(), analyse.data());
    EXPECT_TRUE(lapTime && best);
    EXPECT_EQ(field(inspector, "desktop-session-lap-time")->shownValue(), "1:02.00");
    static_cast<QPushButton *>(analyse.data())->click();
    EXPECT_EQ(opened, 1);
}

TEST(SessionReviewInspectorView, GermanTimeFiguresKeepTheOneFormOfEveryLanguage)
{
    DetailFixture f(timedLaps({{timed, 62000}, {timed, 60000}, {timed, 61000}}), 59500, false);
    f.localization.setLocale(AppLocale::fromString(u"de"));
    FakeVideoInput input;
    input.data = playbackWithSamples(200, SpeedUnit::kph);
    f.review->attach(&input);
    ASSERT_TRUE(f.review->report());
    SessionReviewInspector inspector(f.inspectorInputs());
    f.review->selectLap(f.review->rows()[2].lap);
    drainPostedEvents();
    EXPECT_EQ(field(&inspector, "desktop-session-vs-all-time")->shownValue(), "+0.50");
    EXPECT_EQ(field(&inspector, "desktop-session-lap-vs-best")->shownValue(), "+1.00");
    EXPECT_EQ(field(&inspector, "desktop-session-lap-vs-previous")->shownValue(), "+1.00");
    const QString spread = field(&inspector, "desktop-session-consistency")->shownValue();
    EXPECT_TRUE(spread.startsWith(QStringLiteral("±")) && spread.contains(u'.') && !spread.contains(u',')) << spread.toStdString();
    f.review->attach(nullptr);
}

TEST(SessionReviewInspectorView, FiguresAsTheInspectorWritesThem)
{
    EXPECT_EQ(sessionReviewSectorText(23456789), "23.46");
    EXPECT_EQ(sessionReviewSectorText(23455000), "23.45");
    EXPECT_EQ(sessionReviewSectorText(0), "—");
    EXPECT_EQ(sessionReviewSectorText(std::nullopt), "—");
    SessionVideoSegment chapter;
    chapter.groupId = "rec-1";
    SessionVideoSegment other = chapter;
    other.groupId = "rec-2";
    EXPECT_EQ(sessionReviewRecordingCount({chapter, chapter}), 1);
    EXPECT_EQ(sessionReviewRecordingCount({chapter, other, chapter}), 2);
    EXPECT_EQ(sessionReviewRecordingCount({}), 0);
}

TEST(SessionReviewInspectorView, NotesAreReadOnlyWithoutASaveAndAFailedSaveSaysSo)
{
    DetailFixture f(timedLaps({{timed, 60000}}));
    {
        SessionReviewInspector readOnly(f.inspectorInputs());
        EXPECT_EQ(readOnly.findChild<QPushButton *>("desktop-session-notes-edit"), nullptr);
        EXPECT_EQ(readOnly.findChild<QLabel *>("desktop-session-notes"), nullptr);
    }
    QStringList messages;
    QStringList saved;
    auto in = f.inspectorInputs();
    in.onSaveNotes = [&](QString notes) -> QCoro::Task<> {
        saved << notes;
        throw std::runtime_error("store closed");
        co_return;
    };
    in.showMessage = [&](const QString &text) { messages << text; };
    SessionReviewInspector inspector(in);
    inspector.show();
    auto *edit = inspector.findChild<QPushButton *>("desktop-session-notes-edit");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "Add a note");
    edit->click();
    drainPostedEvents();
    DesktopSessionNotesDialog *dialog = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<DesktopSessionNotesDialog *>(w); d && d->isVisible())
            dialog = d;
    }
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPlainTextEdit *>("desktop-session-notes-field")->setPlainText("Wet line");
    dialog->findChild<QPushButton *>("desktop-session-notes-save")->click();
    drainPostedEvents();
    EXPECT_EQ(saved, QStringList{"Wet line"});
    EXPECT_EQ(messages, QStringList{"Session details could not be saved."});
}

TEST(SessionDetailPageView, ANoteBeingTypedOutlivesARebuildOfThePageAndSavesToItsSession)
{
    DetailFixture f(timedLaps({{timed, 60000}}));
    QStringList saved;
    const auto inputs = [&] {
        auto in = f.pageInputs();
        in.onSaveNotes = [&saved](QString notes) -> QCoro::Task<> {
            saved << notes;
            co_return;
        };
        return in;
    };
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    QPointer<SessionDetailPage> page = new SessionDetailPage(inputs());
    column->addWidget(page);
    window.resize(1280, 800);
    window.show();
    drainPostedEvents();
    QPushButton *edit = nullptr;
    for (auto *button : page->findChildren<QPushButton *>("desktop-session-notes-edit")) {
        if (button->isVisible())
            edit = button;
    }
    ASSERT_NE(edit, nullptr);
    edit->click();
    drainPostedEvents();
    QPointer<DesktopSessionNotesDialog> dialog;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<DesktopSessionNotesDialog *>(w); d && d->isVisible())
            dialog = d;
    }
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPlainTextEdit *>("desktop-session-notes-field")->setPlainText("Brake later into");
    // The library published a change: the host puts a new page in the old one's place.
    delete page;
    column->addWidget(new SessionDetailPage(inputs()));
    drainPostedEvents();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    auto *field = dialog->findChild<QPlainTextEdit *>("desktop-session-notes-field");
    field->appendPlainText("the hairpin");
    EXPECT_EQ(dialog->text(), "Brake later into\nthe hairpin");
    dialog->findChild<QPushButton *>("desktop-session-notes-save")->click();
    drainPostedEvents();
    EXPECT_EQ(saved, QStringList{"Brake later into\nthe hairpin"});
}

TEST(SessionDetailPageView, AReadOnlySessionOffersNoCommandsAndShowsItsLapTimes)
{
    DetailFixture f(timedLaps({{timed, 61000}, {timed, 60000}}));
    SessionDetailPage page(f.pageInputs());
    page.resize(1280, 800);
    page.show();
    drainPostedEvents();
    EXPECT_EQ(page.findChild<QWidget *>("desktop-session-data-export-action"), nullptr);
    EXPECT_EQ(page.findChild<QWidget *>("desktop-session-export-action"), nullptr);
    EXPECT_EQ(page.findChild<QWidget *>("desktop-session-notes-edit"), nullptr);
    EXPECT_EQ(page.findChild<QWidget *>("session-day-timeline"), nullptr);
    // Two timed laps draw the trend; without a route the map card says so.
    auto *band = page.findChild<QWidget *>("desktop-session-absent-band");
    ASSERT_NE(band, nullptr);
    EXPECT_TRUE(band->isVisible());
    EXPECT_NE(band->findChild<QWidget *>("session-lap-trend"), nullptr);
    EXPECT_EQ(band->findChild<QLabel *>("session-track-map-empty")->text(), "No GPS route points");
    // The band's trend and the inspector's small one are announced alike.
    const auto trends = page.findChildren<QWidget *>("session-lap-trend");
    ASSERT_GE(trends.size(), 2);
    for (QWidget *trend : trends) {
        EXPECT_FALSE(trend->accessibleName().isEmpty());
        EXPECT_EQ(trend->accessibleName(), trends.front()->accessibleName());
    }
    EXPECT_EQ(page.findChild<DesktopWorkbenchHeader *>()->findChildren<QLabel *>().first()->text(), "Ring");
}

TEST(SessionDetailPageView, TheExportCommandsReachTheirSession)
{
    DetailFixture f(timedLaps({{timed, 61000}}));
    QStringList ran;
    auto in = f.pageInputs();
    in.exportData = [&](QWidget *) { ran << "data"; };
    in.exportVideo = [&](QWidget *) { ran << "video"; };
    in.footage = QList<SessionVideoSegment>{};
    SessionDetailPage page(in);
    page.show();
    drainPostedEvents();
    page.findChild<QAbstractButton *>("desktop-session-data-export-action")->click();
    page.findChild<QAbstractButton *>("desktop-session-export-action")->click();
    EXPECT_EQ(ran, (QStringList{"data", "video"}));
    // Known to have no footage: the page says it is not on this computer; one lap draws no trend
    // and no map.
    EXPECT_NE(page.findChild<QWidget *>("desktop-session-video-absent"), nullptr);
    EXPECT_EQ(page.findChild<QLabel *>("desktop-session-video-absent-text")->text(),
        "Footage for this session is not on this computer.");
    EXPECT_FALSE(page.findChild<QWidget *>("desktop-session-absent-band")->isVisible());
}

TEST(SessionDetailPageView, ARouteWithOneTimedLapGivesTheMapTheWholeBand)
{
    std::vector<SessionGpsSample> samples;
    for (int i = 0; i < 10; ++i) {
        GpsSampleRecord record;
        record.elapsedMs = i * 20000;
        record.latitude = 52.0 + i * 0.001;
        record.longitude = 13.0;
        samples.push_back(SessionGpsSample(record));
    }
    struct Case {
        QList<SessionLapSummary> laps;
        bool trend;
    };
    for (const Case &c : {Case{timedLaps({{SessionLapType::out, 90000}, {timed, 61000}}), false},
             Case{timedLaps({{timed, 61000}, {timed, 60000}}), true}}) {
        DetailFixture f(c.laps);
        auto in = f.pageInputs();
        in.route = GpsSampleList(samples);
        SessionDetailPage page(in);
        page.resize(1280, 800);
        page.show();
        drainPostedEvents();
        auto *band = page.findChild<QWidget *>("desktop-session-absent-band");
        ASSERT_TRUE(band && band->isVisible());
        auto *map = page.findChild<QWidget *>("session-track-map");
        ASSERT_NE(map, nullptr);
        auto *trend = page.findChild<QWidget *>("desktop-session-lap-trend-panel");
        EXPECT_EQ(trend != nullptr && trend->isVisible(), c.trend);
        // Alone, the map card spans the band; beside the trend it takes half.
        EXPECT_GT(map->width(), c.trend ? band->width() / 3 : band->width() * 3 / 4) << c.trend;
    }
}

// The title and the map card beside it name the venue in one order: in Arabic the Latin track
// and layout read left to right in both, the layout ending the map card's line on the right.
TEST(SessionDetailPageView, TheTitleAndTheMapCardNameTheVenueInOneOrder)
{
    std::vector<SessionGpsSample> samples;
    for (int i = 0; i < 10; ++i) {
        GpsSampleRecord record;
        record.elapsedMs = i * 20000;
        record.latitude = 52.0 + i * 0.001;
        record.longitude = 13.0;
        samples.push_back(SessionGpsSample(record));
    }
    DetailFixture f(timedLaps({{timed, 61000}, {timed, 60000}}), std::nullopt, false, [](SessionRecordingSummary &s) {
        s.trackName = QStringLiteral("South Sask Kart Club");
        s.layoutName = QStringLiteral("SouthSask reverse");
    });
    f.localization.setLocale(AppLocale::fromString(u"ar"));
    const RuntimeTrackCatalog catalog;
    auto in = f.pageInputs();
    in.route = GpsSampleList(samples);
    in.catalog = &catalog;
    // Mirrored as the program mirrors Arabic: the whole application, painters included.
    struct RightToLeftApplication {
        RightToLeftApplication() { QApplication::setLayoutDirection(Qt::RightToLeft); }
        ~RightToLeftApplication() { QApplication::setLayoutDirection(Qt::LeftToRight); }
    } mirrored;
    QWidget host;
    auto *page = new SessionDetailPage(in, &host);
    host.resize(1280, 800);
    page->resize(1280, 800);
    host.show();
    drainPostedEvents();
    auto *title = page->findChild<QLabel *>("desktop-workbench-title");
    auto *map = page->findChild<DesktopElidedLabel *>("session-track-map-title");
    ASSERT_TRUE(title && map);
    EXPECT_EQ(map->fullText(), title->text().toUpper());
    EXPECT_TRUE(title->text().startsWith(QStringLiteral("South Sask Kart Club"))) << title->text().toStdString();
    DesktopElidedLabel layoutOnly(QStringLiteral("SOUTHSASK REVERSE"), map->parentWidget());
    layoutOnly.setFont(map->font());
    layoutOnly.setAlignment(map->alignment());
    layoutOnly.setPalette(map->palette());
    layoutOnly.setGeometry(map->geometry());
    EXPECT_TRUE(testing::drawsAtItsRightEnd(*map, layoutOnly));
}

TEST(SessionDetailPageView, AddMediaIsOfferedWithItsHookAndWaitsWhileAScanRuns)
{
    for (const bool busy : {false, true}) {
        DetailFixture f(timedLaps({{timed, 61000}}));
        int asked = 0;
        auto in = f.pageInputs();
        in.addMedia = [&](QWidget *) { ++asked; };
        in.addMediaBusy = busy;
        SessionDetailPage page(in);
        page.show();
        drainPostedEvents();
        auto *add = page.findChild<DesktopWorkbenchCommand *>("desktop-session-add-media");
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(add->text(), "Add media");
        EXPECT_EQ(add->isBusy(), busy);
        EXPECT_EQ(add->isEnabled(), !busy);
        add->click();
        EXPECT_EQ(asked, busy ? 0 : 1);
    }
    DetailFixture f(timedLaps({{timed, 61000}}));
    SessionDetailPage readOnly(f.pageInputs());
    EXPECT_EQ(readOnly.findChild<QWidget *>("desktop-session-add-media"), nullptr);
}

TEST(SessionDetailPageView, ANarrowPageScrollsAsOneListWithTheLapsAtTheirNaturalHeight)
{
    DetailFixture f(timedLaps({{SessionLapType::out, 90000}, {timed, 61000}, {timed, 60000}, {timed, 60500}}));
    auto in = f.pageInputs();
    in.footage = QList<SessionVideoSegment>{};
    SessionDetailPage page(in);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    auto *workbench = page.findChild<DesktopWorkbench *>("desktop-session-stacked");
    ASSERT_NE(workbench, nullptr);
    for (const int width : {700, 1400, 700}) {
        page.resize(width, 800);
        page.show();
        drainPostedEvents();
        const bool narrow = width < 1000;
        ASSERT_EQ(workbench->currentLayout().mode, narrow ? DesktopWorkbenchMode::stackedList : DesktopWorkbenchMode::sideBySide);
        auto *list = page.findChild<QWidget *>("desktop-session-stacked-list");
        auto *bench = page.findChild<QWidget *>("desktop-session-review-scroll");
        QWidget *holder = narrow ? list : bench;
        auto *stage = page.findChild<QWidget *>("desktop-session-stage");
        const QList<QWidget *> laps = page.findChildren<QWidget *>("desktop-session-lap-table");
        ASSERT_EQ(laps.size(), 1); // one table, built for the arrangement shown
        EXPECT_TRUE(holder->isAncestorOf(stage)) << width;
        EXPECT_TRUE(holder->isAncestorOf(laps.front())) << width;
        EXPECT_TRUE(page.findChild<QWidget *>("desktop-session-video-absent")->isVisible());
        auto *table = laps.front()->findChild<SessionLapTable *>();
        auto *inspector = page.findChild<QWidget *>("desktop-session-inspector-pane");
        auto *trend = page.findChild<QWidget *>("desktop-session-lap-trend-panel");
        if (narrow) {
            // The laps take their rows' height and the inspector follows in the same list.
            EXPECT_EQ(table->height(), 28 + 4 * 30);
            EXPECT_TRUE(list->isAncestorOf(inspector));
            EXPECT_FALSE(bench->isVisible());
            EXPECT_TRUE(trend == nullptr || !trend->isVisible());
        } else {
            EXPECT_FALSE(list->isVisible());
            EXPECT_FALSE(list->isAncestorOf(inspector));
            ASSERT_NE(trend, nullptr);
            EXPECT_TRUE(trend->isVisible());
        }
    }
}

TEST(SessionDetailPageView, AnAbsentFootageRowOffersAddMediaUnlessAScanRuns)
{
    for (const bool busy : {false, true}) {
        DetailFixture f(timedLaps({{timed, 61000}}));
        int asked = 0;
        auto in = f.pageInputs();
        in.footage = QList<SessionVideoSegment>{};
        in.addMedia = [&](QWidget *) { ++asked; };
        in.addMediaBusy = busy;
        SessionDetailPage page(in);
        auto *add = page.findChild<QAbstractButton *>("desktop-session-video-absent-add");
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(add->isHidden(), busy);
        EXPECT_EQ(add->text(), "Add media");
        if (!busy)
            add->click();
        EXPECT_EQ(asked, busy ? 0 : 1);
        // The scan's start and end reach the same row in place.
        page.setAddMediaBusy(!busy);
        EXPECT_EQ(page.findChild<QAbstractButton *>("desktop-session-video-absent-add"), add);
        EXPECT_EQ(add->isHidden(), !busy);
    }
}

// A day import holds every session of the day; under the absent footage only the one it is
// copying shows its progress and the cancel that would stop the whole day.
TEST(SessionDetailPageView, TheAbsentFootageImportShowsOnlyWhileTheDayImportCopiesThisSession)
{
    for (const QString &current : {QStringLiteral("other"), QStringLiteral("s")}) {
        DetailFixture f(timedLaps({{timed, 61000}}));
        FakeTime time;
        DesktopSessionImport queue{DesktopSessionImport::Collaborators{.clock = &time}};
        DesktopSessionFootageService copies{DesktopSessionFootageService::Collaborators{&queue}};
        DesktopSessionFootageImport scans{DesktopSessionFootageImport::Collaborators{&queue, &copies}};
        SharedPromise<> open;
        SessionRecordingSummary other = f.session;
        other.id = QStringLiteral("other");
        const auto day = queue.enqueue(DesktopImportActivityKind::day,
            [current, gate = open.future()](DesktopSessionImport::JobPtr job) -> QCoro::Task<DesktopImportJobResult> {
                job->activity.singleSessionId = current;
                co_await gate;
                co_return DesktopImportJobResult{0, 1, DesktopImportOutcomeKind::completed};
            },
            nullptr, {f.session, other}, DesktopImportSource::folder);
        ASSERT_TRUE(waitUntil([&] { return queue.running() != nullptr; }));

        auto in = f.pageInputs();
        in.footage = QList<SessionVideoSegment>{};
        in.importer = &queue;
        in.importScans = &scans;
        in.importCopies = &copies;
        SessionDetailPage page(in);
        auto *activity = page.findChild<QWidget *>("desktop-import-progress-under-player");
        ASSERT_NE(activity, nullptr);
        const bool ours = current == f.session.id;
        EXPECT_EQ(activity->isHidden(), !ours) << current.toStdString();
        EXPECT_EQ(activity->findChild<QPushButton *>("desktop-import-cancel") != nullptr, ours) << current.toStdString();
        open.setValue();
        ASSERT_TRUE(waitUntil([&] { return day->done.future().isReady(); }));
    }
}

TEST(SessionTrackMapCardView, TheOutlineKeepsTheLapsPositionedSamples)
{
    std::vector<SessionGpsSample> samples;
    for (int i = 0; i < 10; ++i) {
        GpsSampleRecord record;
        record.elapsedMs = i * 1000;
        if (i != 4) {
            record.latitude = 52.0 + i * 0.001;
            record.longitude = 13.0;
        }
        samples.push_back(SessionGpsSample(record));
    }
    const GpsSampleList route(samples);
    const SessionLapSummary lap{1, 2000, 6000, 4000, timed, false, std::nullopt};
    EXPECT_EQ(sessionTrackMapOutline(route, lap)->size(), 4u); // 2 s .. 6 s less the unpositioned one
    EXPECT_EQ(sessionTrackMapOutline(route, std::nullopt)->size(), 9u);
    EXPECT_LE(sessionTrackMapOutline(route, std::nullopt, 3)->size(), 3u);

    LocalizationService localization;
    localization.setLocale(AppLocale::fromString(u"en"));
    SessionTrackMapCard card({route, lap, false, {}, nullptr, "Ring · Club"}, {}, localization);
    EXPECT_EQ(card.findChild<QLabel *>("session-track-map-title")->text(), "RING · CLUB");
    EXPECT_NE(card.findChild<QWidget *>("session-track-map"), nullptr);
}

// The keyboard alone gets round the page: Tab visits every control once in reading order
// (header, stage, laps, inspector) with a ring round it, Shift+Tab goes back, Enter presses the
// focused command and opens the lap the arrows chose.
TEST(SessionDetailPageView, TabGoesRoundInReadingOrderAndEnterActs)
{
    DetailFixture f(timedLaps({{timed, 61000}, {timed, 60500}, {timed, 62000}}));
    QStringList ran;
    std::optional<int> opened;
    auto in = f.pageInputs();
    in.exportData = [&](QWidget *) { ran << "data"; };
    in.exportVideo = [&](QWidget *) { ran << "video"; };
    in.onBack = [&] { ran << "back"; };
    in.onOpenLap = [&](const SessionLapSummary &lap) { opened = lap.number; };
    in.addMedia = [&](QWidget *) { ran << "media"; };
    in.footage = QList<SessionVideoSegment>{};
    QWidget window;
    window.resize(1366, 768);
    auto *page = new SessionDetailPage(in, &window);
    page->resize(window.size());
    auto *ring = new DesktopFocusRing(&window);
    DesktopEnterActivation enter;
    window.show();
    QApplication::setActiveWindow(&window);
    drainPostedEvents();

    const auto key = [](int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget *target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QKeyEvent press(QEvent::KeyPress, code, modifiers);
        QApplication::sendEvent(target, &press);
        drainPostedEvents();
    };
    // The window gave its first control the focus on showing; the keyboard takes it from elsewhere.
    window.setFocus();
    page->findChild<QWidget *>("desktop-page-back")->setFocus(Qt::TabFocusReason);
    const QStringList reading{"desktop-page-back", "desktop-session-add-media", "desktop-session-data-export-action",
        "desktop-session-export-action", "desktop-session-video-absent-add", "desktop-session-lap-rows",
        "desktop-session-analyze-lap"};
    QStringList visited;
    for (int i = 0; i < reading.size() + 1; ++i) {
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr) << i;
        visited << focused->objectName();
        // Shown, and the ring round it.
        EXPECT_FALSE(focused->visibleRegion().isEmpty()) << focused->objectName().toStdString();
        ASSERT_EQ(ring->targetForTesting(), focused) << focused->objectName().toStdString();
        const QRect box(focused->mapTo(&window, QPoint(0, 0)), focused->size());
        EXPECT_TRUE(QRect(ring->mapTo(&window, QPoint(0, 0)), ring->size()).contains(box)) << focused->objectName().toStdString();
        key(Qt::Key_Tab);
    }
    EXPECT_EQ(visited, reading + QStringList{"desktop-page-back"});
    // Shift+Tab walks back, from the first control round to the last.
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "desktop-page-back");
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "desktop-session-analyze-lap");

    page->findChild<QWidget *>("desktop-session-export-action")->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    EXPECT_EQ(ran, QStringList{"video"});
    page->findChild<QWidget *>("desktop-session-lap-rows")->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_TRUE(opened.has_value());
    // A pointer's focus draws no ring.
    page->findChild<QWidget *>("desktop-session-export-action")->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(ring->targetForTesting(), nullptr);
}

} // namespace
} // namespace quintrel
