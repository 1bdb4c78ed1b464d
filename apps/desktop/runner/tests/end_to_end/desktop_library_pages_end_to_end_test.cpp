// The library's pages: a layout kept over a restart, every label whole in German and Arabic and
// at large text, the narrow day, a log imported, annotated and deleted, and the day workspace.
#include "apps/desktop/runner/tests/end_to_end/desktop_end_to_end_fixture.h"

namespace quintrel::end_to_end {
namespace {

// A user opens Layouts, creates a layout, moves an element with the keyboard and saves; after a
// restart the layout is listed with the element where it was put.
TEST_F(DesktopEndToEnd, ALayoutMadeInTheEditorIsThereAfterARestart)
{
    QProcessEnvironment environment = programEnvironment(display, support, QString(), runtime);

    // Save is off while the save runs as well as after it; Done comes back once it is over.
    const QString editing = dir.filePath("editing");
    writeSteps(editing, Json::parse(R"([
        {"click": "desktop-sidebar-layouts"},
        {"click": "desktop-layouts-new"},
        {"type": "Track day", "into": "desktop-layout-name-field"},
        {"click": "desktop-layout-name-confirm"},
        {"waitFor": "desktop-layout-editor-frame"},
        {"click": "desktop-layout-editor-layer-0"},
        {"key": "Shift+Right", "times": 2, "to": "desktop-layout-editor-frame"},
        {"waitFor": "desktop-layout-editor-action-save", "enabled": true},
        {"click": "desktop-layout-editor-action-save"},
        {"waitFor": "desktop-layout-editor-action-save", "enabled": false},
        {"waitFor": "desktop-layout-editor-action-done", "enabled": true},
        {"report": "editor"}
    ])"));
    environment.insert("QUINTREL_AUTOMATION_DIR", editing);
    QProcess first;
    const ChildProgramGuard firstEnds(first, "the program run \"first\"");
    ASSERT_TRUE(startUntilShellShown(first, program, environment));
    ASSERT_TRUE(runsSteps(first, editing)) << stepsReport(first, editing);
    const QStringList shown = reportedNames(QDir(editing).filePath("editor.json"));
    for (const char *expected : {"desktop-layouts-page", "desktop-layout-editing-detail", "desktop-layout-editor-frame",
             "desktop-layout-editor-inspector", "desktop-layout-editor-toolbar"})
        EXPECT_TRUE(shown.contains(QLatin1String(expected))) << expected;
    const QImage shot(QDir(editing).filePath("editor.png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_NE(shot.pixel(20, 20), shot.pixel(shot.width() / 2, shot.height() / 2)) << "a blank window";
    quit(first);

    // What was saved: the first element 0.2 of the frame to the right of the default's place.
    const JsonFilePreferencesStore preferences(QDir(support).filePath("preferences.json"));
    const auto stored = decodeVideoLayoutLibrary(parseJson(preferences.getString("videoLayouts.library").value_or(QString()).toUtf8()));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->presets.size(), 1);
    const SessionVideoLayoutDocument &made = stored->presets[0];
    EXPECT_EQ(made.name, QStringLiteral("Track day"));
    const SessionVideoLayoutDocument &canonical = DefaultVideoOverlayLayouts::builtInDefault();
    const OverlayBoundsPlacement *moved = boundsOf(made.widgets[0].placement);
    ASSERT_NE(moved, nullptr);
    const OverlayBoundsPlacement before = boundsOf(canonical.widgets[0].placement)
        ? *boundsOf(canonical.widgets[0].placement)
        : materializeFormulaPlacement(canonical.widgets[0].type, 1920, 1080);
    EXPECT_NEAR(moved->x, std::min(before.x + 0.2, 1 - before.width), 0.021);

    // The library loads after the page shows: the made layout's row says it has.
    const QString reopened = dir.filePath("reopened");
    writeSteps(reopened, Json::array({
        {{"click", "desktop-sidebar-layouts"}},
        {{"waitVisible", ("desktop-layout-row-" + made.id).toStdString()}},
        {{"report", "layouts"}},
    }));
    environment.insert("QUINTREL_AUTOMATION_DIR", reopened);
    QProcess second;
    const ChildProgramGuard secondEnds(second, "the program run \"second\"");
    ASSERT_TRUE(startUntilShellShown(second, program, environment));
    ASSERT_TRUE(runsSteps(second, reopened)) << stepsReport(second, reopened);
    const QStringList listed = reportedNames(QDir(reopened).filePath("layouts.json"));
    EXPECT_TRUE(listed.contains(QStringLiteral("desktop-layout-row-") + made.id)) << made.id.toStdString();
    EXPECT_TRUE(listed.contains(QStringLiteral("desktop-layout-thumbnail-") + made.id));
    EXPECT_FALSE(QImage(QDir(reopened).filePath("layouts.png")).isNull());
    quit(second);
}

// The library, a day, a session and a lap of a track day of three sessions, and the settings, at one window
// width in one language: every shown label and button holds its whole text. The reports and
// their pictures are kept beside the test's others.
void walkPagesAtWidth(const QString &language, int width, const testing::VirtualDisplay &display, const QString &program, const QDir &dir)
{
    const QString tag = QStringLiteral("%1-%2").arg(language).arg(width);
    const QString support = dir.filePath("support-" + tag);
    const QString automation = dir.filePath("automation-" + tag);
    const QString runtime = dir.filePath("runtime-" + tag);
    const QString logs = dir.filePath("logs-" + tag);
    prepareLanguageRun(language, support, runtime, {automation, logs});
    if (::testing::Test::HasFatalFailure())
        return;
    {
        const QStringList day = testing::writeSampleDayLogs("aim/aim_mychron_kart_sskc_20hz.csv", logs, 3);
        ASSERT_EQ(day.size(), 3);
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import(day)), QString());
        testing::runTask(samples.library().closeForQuit());
    }
    // A narrow day lists its sessions; a wide one is a workspace whose inspector opens them.
    const char *openSession = width >= 1200 ? "session-day-inspector-open-session" : "session-day-list-disclosure-*";
    writeSteps(automation, Json::array({
        {{"resize", Json::array({width, width >= 1200 ? 860 : 700})}},
        {{"waitVisible", "session-day-inspector-open-s*"}, {"timeoutMs", kStepBoundMs}},
        {{"report", "library"}},
        {{"click", "session-day-inspector-open-s*"}},
        {{"waitVisible", "session-day-sessions-heading"}, {"timeoutMs", kStepBoundMs}},
        {{"report", "day"}},
        {{"click", openSession}},
        {{"waitVisible", "desktop-session-lap-rows"}, {"timeoutMs", kStepBoundMs}},
        {{"report", "session"}},
        {{"key", "Down"}, {"to", "desktop-session-lap-rows"}},
        {{"key", "Return"}, {"to", "desktop-session-lap-rows"}},
        {{"waitVisible", "lap-analysis-delta-chart"}, {"timeoutMs", kStepBoundMs}},
        {{"report", "lap"}},
        {{"click", "desktop-sidebar-settings"}},
        {{"waitVisible", "desktop-settings-language-row"}},
        {{"report", "settings"}},
    }));
    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)));
    const bool ran = runsSteps(app, automation);
    for (const QString &name : QDir(automation).entryList({"*.png"}))
        QFile::copy(QDir(automation).filePath(name), QDir::current().filePath("desktop_fit_" + tag + "_" + name));
    if (!ran) {
        ADD_FAILURE() << tag.toStdString() << ": " << stepsReport(app, automation);
        stopAfterFailure(app);
        return;
    }
    for (const char *page : {"library", "day", "session", "lap", "settings"}) {
        const Json report = parseJson(readText(QDir(automation).filePath(QString(page) + ".json")).toUtf8());
        ASSERT_TRUE(report.contains("clipped")) << page;
        EXPECT_EQ(report.at("window").at("width").get<int>(), width) << page;
        for (const Json &clipped : report.at("clipped"))
            ADD_FAILURE() << tag.toStdString() << " " << page << ": " << clipped.dump();
    }
    quit(app);
}

TEST_F(DesktopEndToEnd, EveryLabelOfTheLibraryDaySessionLapAndSettingsPagesFitsInGerman)
{
    for (const int width : {1280, 900})
        walkPagesAtWidth("de", width, display, program, QDir(dir.path()));
}

TEST_F(DesktopEndToEnd, EveryLabelOfTheLibraryDaySessionLapAndSettingsPagesFitsInArabic)
{
    for (const int width : {1280, 900})
        walkPagesAtWidth("ar", width, display, program, QDir(dir.path()));
}

// Text half as large again (a font dpi of 144, which Qt would otherwise turn into a device pixel
// ratio): the add-media dialog, opened from a day's "Import Videos" and from a session's page,
// holds every text whole, the camera's long not-found advice too.
void openAddMediaAtTextScale(const QString &language, const testing::VirtualDisplay &display, const QString &program,
    const QDir &dir)
{
    const QString support = dir.filePath("support-" + language);
    const QString automation = dir.filePath("automation-" + language);
    const QString runtime = dir.filePath("runtime-" + language);
    prepareLanguageRun(language, support, runtime, {automation});
    if (::testing::Test::HasFatalFailure())
        return;
    {
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import({"racechrono/rc_v3_taupo_race2_lap6_can.csv"})).toStdString(), "");
        testing::runTask(samples.library().closeForQuit());
    }
    // No camera answers on this machine: the camera row ends on its not-found advice.
    const Json cameraAnswered = {{"waitFor", "desktop-add-media-gopro"}, {"property", "presence"}, {"equals", "absent"}};
    writeSteps(automation, Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", kStepBoundMs}},
        {{"click", "session-day-import-videos"}, {"timeoutMs", kStepBoundMs}},
        cameraAnswered,
        {{"report", "day"}, {"window", "desktop-add-media-dialog"}},
        {{"click", "desktop-add-media-cancel"}},
        {{"waitVisible", "desktop-add-media-dialog"}, {"absent", true}},
        {{"click", "session-day-inspector-open-session"}},
        {{"click", "desktop-session-add-media"}, {"timeoutMs", kStepBoundMs}},
        cameraAnswered,
        {{"report", "session"}, {"window", "desktop-add-media-dialog"}},
        {{"click", "desktop-add-media-cancel"}},
    }));
    QProcessEnvironment environment = programEnvironment(display, support, automation, runtime);
    environment.insert("QT_FONT_DPI", "144");
    environment.insert("QT_ENABLE_HIGHDPI_SCALING", "0");
    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment));
    const bool ran = runsSteps(app, automation);
    for (const char *name : {"day", "session"})
        QFile::copy(QDir(automation).filePath(QString(name) + ".png"),
            QDir::current().filePath(QStringLiteral("desktop_add_media_large_text_%1_%2.png").arg(language, name)));
    if (!ran) {
        ADD_FAILURE() << language.toStdString() << ": " << stepsReport(app, automation);
        stopAfterFailure(app);
        return;
    }
    for (const char *opened : {"day", "session"}) {
        SCOPED_TRACE(opened);
        const Json report = parseJson(readText(QDir(automation).filePath(QString(opened) + ".json")).toUtf8());
        ASSERT_TRUE(report.contains("clipped"));
        for (const Json &clipped : report.at("clipped"))
            ADD_FAILURE() << language.toStdString() << ": " << clipped.dump();
        // The camera row stands whole above the buttons, not cut off by the scrolling options.
        const Json &geometry = report.at("geometry");
        ASSERT_TRUE(geometry.contains("desktop-add-media-gopro"));
        ASSERT_TRUE(geometry.contains("desktop-add-media-cancel"));
        const Json &camera = geometry.at("desktop-add-media-gopro");
        EXPECT_LE(camera[1].get<int>() + camera[3].get<int>(), geometry.at("desktop-add-media-cancel")[1].get<int>());
        // The day reads whole folders or the camera: no picked files.
        EXPECT_EQ(geometry.contains("desktop-add-media-files"), std::string(opened) == "session");
    }
    quit(app);
}

TEST_F(DesktopEndToEnd, TheAddMediaDialogHoldsEveryTextWholeAtLargeTextInEnglish)
{
    openAddMediaAtTextScale("en", display, program, QDir(dir.path()));
}

TEST_F(DesktopEndToEnd, TheAddMediaDialogHoldsEveryTextWholeAtLargeTextInGerman)
{
    openAddMediaAtTextScale("de", display, program, QDir(dir.path()));
}

// Drawn, not blank: a grid of samples meets more than the background and one colour. Two
// single pixels may both fall on the background of a full page.
bool drawnNotBlank(const QImage &shot)
{
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 40)
        for (int x = 0; x < shot.width(); x += 40)
            colours.insert(shot.pixel(x, y));
    return colours.size() > 3;
}

int storedSessionCount(const QString &support)
{
    sqlite3 *db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(QFile::encodeName(QDir(support).filePath("sessions.db")).constData(), &db, SQLITE_OPEN_READONLY,
            nullptr)
        == SQLITE_OK) {
        sqlite3_stmt *query = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sessions", -1, &query, nullptr) == SQLITE_OK
            && sqlite3_step(query) == SQLITE_ROW)
            count = sqlite3_column_int(query, 0);
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return count;
}

// A narrow day of three sessions, one of which is opened and deleted: the day's page that
// takes the change shows every label whole, before and after, in one language.
void deleteFromTheNarrowDay(const QString &language, const testing::VirtualDisplay &display, const QString &program, const QDir &dir)
{
    const QString support = dir.filePath("support-" + language);
    const QString automation = dir.filePath("automation-" + language);
    const QString runtime = dir.filePath("runtime-" + language);
    const QString logs = dir.filePath("logs-" + language);
    prepareLanguageRun(language, support, runtime, {automation, logs});
    if (::testing::Test::HasFatalFailure())
        return;
    {
        const QStringList day = testing::writeSampleDayLogs("aim/aim_mychron_kart_sskc_20hz.csv", logs, 3);
        ASSERT_EQ(day.size(), 3);
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import(day)), QString());
        testing::runTask(samples.library().closeForQuit());
    }
    writeSteps(automation, Json::parse(R"([
        {"resize": [900, 700]},
        {"waitVisible": "session-day-inspector-open-s*", "timeoutMs": 240000},
        {"click": "session-day-inspector-open-s*"},
        {"waitVisible": "session-day-page", "timeoutMs": 240000},
        {"report": "dayBefore"},
        {"click": "session-day-list-disclosure-*"},
        {"waitVisible": "desktop-session-lap-rows", "timeoutMs": 240000},
        {"click": "desktop-workspace-action-session-delete"},
        {"waitVisible": "desktop-session-delete-confirm", "timeoutMs": 240000},
        {"click": "desktop-session-delete-confirm"},
        {"waitVisible": "desktop-session-lap-rows", "absent": true, "timeoutMs": 240000},
        {"waitVisible": "session-day-page", "timeoutMs": 240000},
        {"report": "dayAfter"}
    ])"));
    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)));
    const bool ran = runsSteps(app, automation);
    for (const QString &name : QDir(automation).entryList({"*.png"})) {
        const QString kept = QDir::current().filePath("desktop_narrow_day_" + language + "_" + name);
        QFile::remove(kept);
        QFile::copy(QDir(automation).filePath(name), kept);
    }
    if (!ran) {
        ADD_FAILURE() << language.toStdString() << ": " << stepsReport(app, automation);
        stopAfterFailure(app);
        return;
    }
    EXPECT_EQ(storedSessionCount(support), 2);
    for (const char *page : {"dayBefore", "dayAfter"}) {
        const Json report = parseJson(readText(QDir(automation).filePath(QString(page) + ".json")).toUtf8());
        ASSERT_TRUE(report.contains("clipped")) << page;
        for (const Json &clipped : report.at("clipped"))
            ADD_FAILURE() << language.toStdString() << " " << page << ": " << clipped.dump();
    }
    quit(app);
}

TEST_F(DesktopEndToEnd, TheNarrowDayTakesADeletedSessionWithEveryLabelWholeInGermanAndArabic)
{
    for (const char *language : {"de", "ar"})
        deleteFromTheNarrowDay(QString::fromLatin1(language), display, program, QDir(dir.path()));
}

// A user imports a log through the sessions page, opens its day and the session, writes a note,
// and deletes the session: the library is empty again, in the page and in the database.
TEST_F(DesktopEndToEnd, ALogImportedThroughTheSessionsPageIsOpenedAnnotatedAndDeleted)
{
    const QString answer = dir.filePath("logs.txt");
    {
        QFile file(answer);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString::fromUtf8(testing::samplesDir()).toUtf8() + "/logs/racechrono/rc_v3_tianma_lap9_obd_25hz.csv");
    }
    writeSteps(automation, Json::parse(R"([
        {"click": "sessions-import", "timeoutMs": 240000},
        {"click": "desktop-session-import-choose-files"},
        {"waitFor": "desktop-session-import-confirm", "enabled": true, "timeoutMs": 240000},
        {"click": "desktop-session-import-confirm"},
        {"click": "desktop-session-import-done", "timeoutMs": 240000},
        {"waitFor": "session-day-grid"},
        {"report": "library"},
        {"click": "session-day-inspector-open-s*"},
        {"waitFor": "session-day-workspace-stack"},
        {"report": "day"},
        {"click": "session-day-inspector-open-session"},
        {"click": "desktop-session-notes-edit"},
        {"type": "Soft tyres, wet line", "into": "desktop-session-notes-field"},
        {"click": "desktop-session-notes-save"},
        {"waitFor": "desktop-session-notes", "property": "text", "equals": "Soft tyres, wet line"},
        {"report": "session"},
        {"click": "session-video-tab-manage"},
        {"waitVisible": "session-video-manage-panel"},
        {"report": "manage"},
        {"click": "session-video-tab-view"},
        {"waitVisible": "desktop-session-review-scroll"},
        {"click": "desktop-workspace-action-session-delete"},
        {"click": "desktop-session-delete-confirm"},
        {"waitFor": "sessions-library-empty"},
        {"report": "deleted"}
    ])"));
    QProcessEnvironment environment = programEnvironment(display, support, automation, runtime);
    environment.insert("QUINTREL_AUTOMATION_LOG_FILES", answer);

    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment));
    ASSERT_TRUE(runsSteps(app, automation)) << stepsReport(app, automation);
    const QString log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    EXPECT_TRUE(log.contains("Session import, delete and note editing wired.")) << log.toStdString();
    // The pick says how many files it read, once.
    int picks = 0;
    for (const QString &line : log.split(u'\n', Qt::SkipEmptyParts)) {
        const Json record = tryParseJson(line.toUtf8()).value_or(Json::object());
        if (record.value("message", "") != "Session logs picked for import.")
            continue;
        ++picks;
        EXPECT_EQ(record.value("scope", ""), "session_import") << line.toStdString();
        EXPECT_EQ(record.value("level", ""), "info") << line.toStdString();
        EXPECT_EQ(record.value("fields", Json::object()).value("files", -1), 1) << line.toStdString();
    }
    EXPECT_EQ(picks, 1);

    EXPECT_TRUE(reportedNames(QDir(automation).filePath("library.json")).contains("session-day-inspector-open-side"));
    EXPECT_TRUE(reportedNames(QDir(automation).filePath("day.json")).contains("session-workspace-grid"));
    const QStringList detail = reportedNames(QDir(automation).filePath("session.json"));
    for (const char *expected : {"session-detail-page", "session-lap-grid", "desktop-session-notes", "desktop-session-mode"})
        EXPECT_TRUE(detail.contains(QLatin1String(expected))) << expected;
    // The manage mode keeps the session's page: its video section alone, the manage inspector beside.
    const QStringList manage = reportedNames(QDir(automation).filePath("manage.json"));
    for (const char *expected : {"session-detail-page", "desktop-session-mode-pane", "session-video-manage-panel",
             "desktop-session-video-inspector"})
        EXPECT_TRUE(manage.contains(QLatin1String(expected))) << expected;
    EXPECT_FALSE(manage.contains("session-lap-grid"));
    // The detail page as the user saw it: drawn, not blank, the note beside the lap table.
    const QImage shot(QDir(automation).filePath("session.png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(drawnNotBlank(shot)) << "a blank window";
    if (const QByteArray keep = qgetenv("QUINTREL_E2E_SHOT"); !keep.isEmpty())
        for (const char *name : {"library", "day", "session"})
            QFile::copy(QDir(automation).filePath(QStringLiteral("%1.png").arg(name)),
                QString::fromLocal8Bit(keep) + QStringLiteral("-%1.png").arg(name));
    EXPECT_FALSE(reportedNames(QDir(automation).filePath("deleted.json")).contains("session-day-grid"));
    // The page empties at once; the library's own delete lands a moment later (a quit before it
    // leaves the delete to the next start, which the durable queue finishes).
    const QString logPath = QDir(support).filePath("diagnostics/diagnostic_log.ndjson");
    EXPECT_TRUE(waitUntil(
        [&] { return readText(logPath).contains("Session deletion accepted.") || app.state() == QProcess::NotRunning; },
        kStepBoundMs)
        && readText(logPath).contains("Session deletion accepted."))
        << readText(logPath).toStdString();
    quit(app);
    EXPECT_EQ(storedSessionCount(support), 0)
        << readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson")).toStdString();
}

// The left edge of a reported widget, or -1 when it was not shown.
int reportedLeft(const QString &reportPath, const char *name)
{
    const Json geometry = parseJson(readText(reportPath).toUtf8()).at("geometry");
    return geometry.contains(name) ? geometry.at(name)[0].get<int>() : -1;
}

// In Arabic the sessions page and the day strip run right to left: the inspector stands left of
// the table, and on the strip the previous button is at the right end.
TEST_F(DesktopEndToEnd, TheSessionsPageAndTheDayTimelineRunRightToLeftInArabic)
{
    {
        testing::SampleLogLibrary samples(support);
        // Two sessions of one day, so the session page shows the day's strip.
        const QString failed = testing::runTask(samples.import(
            {"racechrono/rc_v3_tianma_lap9_obd_25hz.csv", "racechrono/rc_v3_tianma_lap9_obd_25hz.csv"}, true));
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        testing::runTask(samples.library().closeForQuit());
    }
    chooseLanguage(support, QStringLiteral("ar"));
    writeSteps(automation, Json::parse(R"([
        {"waitFor": "session-day-grid", "timeoutMs": 240000},
        {"report": "library-ar"},
        {"click": "session-day-inspector-open-s*"},
        {"click": "session-day-inspector-open-session"},
        {"waitFor": "session-day-timeline"},
        {"report": "session-ar"}
    ])"));
    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)));
    ASSERT_TRUE(runsSteps(app, automation)) << stepsReport(app, automation);

    const QString library = QDir(automation).filePath("library-ar.json");
    const int table = reportedLeft(library, "session-day-grid");
    const int inspector = reportedLeft(library, "session-day-inspector-open-side");
    ASSERT_GE(table, 0);
    ASSERT_GE(inspector, 0);
    EXPECT_LT(inspector, table);
    const QString session = QDir(automation).filePath("session-ar.json");
    const int previous = reportedLeft(session, "session-day-timeline-previous");
    const int next = reportedLeft(session, "session-day-timeline-next");
    ASSERT_GE(next, 0);
    EXPECT_GT(previous, next);
    EXPECT_GE(reportedLeft(session, "session-day-picker"), 0);
    const QImage shot(QDir(automation).filePath("session-ar.png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(drawnNotBlank(shot)) << "a blank window";
    if (const QByteArray keep = qgetenv("QUINTREL_E2E_SHOT"); !keep.isEmpty())
        for (const char *name : {"library-ar", "session-ar"})
            QFile::copy(QDir(automation).filePath(QStringLiteral("%1.png").arg(name)),
                QString::fromLocal8Bit(keep) + QStringLiteral("-%1.png").arg(name));
    quit(app);
}

// A day of two imported sessions in a language: the workspace's table opens a session from a
// row's Open button, and the day's picture is kept for a look at its headers.
void openADayWorkspaceIn(const QString &language, const testing::VirtualDisplay &display, const QString &program, const QDir &dir)
{
    const QString support = dir.filePath("support-" + language);
    const QString automation = dir.filePath("automation-" + language);
    const QString runtime = dir.filePath("runtime-" + language);
    for (const QString &folder : {support, runtime, automation})
        ASSERT_TRUE(QDir().mkpath(folder));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    prepareSupportFolder(support);
    {
        testing::SampleLogLibrary samples(support);
        const QString failed = testing::runTask(samples.import(
            {"racechrono/rc_v3_tianma_lap9_obd_25hz.csv", "racechrono/rc_v3_tianma_lap9_obd_25hz.csv"}, true));
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        testing::runTask(samples.library().closeForQuit());
    }
    chooseLanguage(support, language);
    writeSteps(automation, Json::parse(R"([
        {"waitFor": "session-day-grid", "timeoutMs": 240000},
        {"report": "library"},
        {"click": "session-day-inspector-open-s*"},
        {"waitFor": "session-workspace-grid"},
        {"waitVisible": "session-workspace-sort-weather"},
        {"report": "day"},
        {"click": "session-workspace-disclosure-*"},
        {"waitFor": "session-day-timeline"},
        {"waitVisible": "session-day-timeline-position"},
        {"waitVisible": "lap-\\d+-\\d+", "pattern": true},
        {"click": "lap-1-*"},
        {"waitFor": "lap-1-*", "property": "selected", "equals": "true"},
        {"report": "session"}
    ])"));
    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)));
    ASSERT_TRUE(runsSteps(app, automation)) << stepsReport(app, automation);
    const QString day = QDir(automation).filePath("day.json");
    // The headers stand apart in their reading order.
    const int laps = reportedLeft(day, "session-workspace-sort-laps");
    const int weather = reportedLeft(day, "session-workspace-sort-weather");
    ASSERT_GE(laps, 0);
    ASSERT_GE(weather, 0);
    if (language == "ar")
        EXPECT_GT(laps, weather);
    else
        EXPECT_LT(laps, weather);
    EXPECT_GE(reportedLeft(day, "session-day-import-videos"), 0);
    // The session's day strip says where it stands, and its laps are rows of their own.
    const QString session = QDir(automation).filePath("session.json");
    EXPECT_GE(reportedLeft(session, "session-day-timeline-position"), 0);
    const QImage shot(QDir(automation).filePath("day.png"));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(drawnNotBlank(shot)) << "a blank window";
    shot.save(QDir::current().filePath("desktop_day_workspace_" + language + ".png"));
    if (const QByteArray keep = qgetenv("QUINTREL_E2E_SHOT"); !keep.isEmpty())
    {
        QFile::copy(QDir(automation).filePath("day.png"), QString::fromLocal8Bit(keep) + "-day-" + language + ".png");
        QFile::copy(QDir(automation).filePath("library.png"), QString::fromLocal8Bit(keep) + "-library-" + language + ".png");
        QFile::copy(QDir(automation).filePath("session.png"), QString::fromLocal8Bit(keep) + "-session-" + language + ".png");
    }
    quit(app);
}

TEST_F(DesktopEndToEnd, TheDayWorkspaceOpensASessionFromItsRowInGerman)
{
    openADayWorkspaceIn("de", display, program, QDir(dir.path()));
}

TEST_F(DesktopEndToEnd, TheDayWorkspaceRunsRightToLeftInArabic)
{
    openADayWorkspaceIn("ar", display, program, QDir(dir.path()));
}

} // namespace
} // namespace quintrel::end_to_end
