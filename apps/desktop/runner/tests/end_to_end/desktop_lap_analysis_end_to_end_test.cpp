// The lap page: a lap plays, scrubs and zooms with its laps in their colours, takes footage
// imported while it is open, and is compared with today's optimal lap.
#include "apps/desktop/runner/tests/end_to_end/desktop_end_to_end_fixture.h"

namespace quintrel::end_to_end {
namespace {

// The steps that open the first session's first lap from the lap table of the sessions page.
Json openFirstLapSteps()
{
    return Json::parse(R"([
        {"click": "session-day-inspector-open-s*", "timeoutMs": 240000},
        {"click": "session-day-inspector-open-session"},
        {"waitVisible": "desktop-session-lap-rows", "timeoutMs": 240000},
        {"key": "Down", "to": "desktop-session-lap-rows"},
        {"key": "Return", "to": "desktop-session-lap-rows"},
        {"waitVisible": "lap-analysis-delta-chart", "timeoutMs": 240000}
    ])");
}

Json joinedSteps(Json first, const Json &then)
{
    for (const auto &step : then)
        first.push_back(step);
    return first;
}

// What one run of the lap page showed: each report by name, its picture and the program's log.
struct LapAnalysisRun {
    std::map<QString, Json> reports;
    std::map<QString, QImage> shots;
    QString log;

    const Json &report(const QString &name) const
    {
        static const Json none = Json::object();
        const auto found = reports.find(name);
        return found == reports.end() ? none : found->second;
    }
    bool shows(const QString &report, const QString &name) const
    {
        const Json &names = this->report(report).value("objectNames", Json::array());
        return std::any_of(names.begin(), names.end(), [&](const Json &n) { return QString::fromStdString(n.get<std::string>()) == name; });
    }
    bool showsPrefix(const QString &report, const QString &prefix) const
    {
        const Json &names = this->report(report).value("objectNames", Json::array());
        return std::any_of(names.begin(), names.end(),
                           [&](const Json &n) { return QString::fromStdString(n.get<std::string>()).startsWith(prefix); });
    }
    QString text(const QString &report, const QString &name) const
    {
        const Json &texts = this->report(report).value("texts", Json::object());
        const auto found = texts.find(name.toStdString());
        return found == texts.end() ? QString() : QString::fromStdString(found->get<std::string>());
    }
    // The widget's place in the window's picture.
    QRect geometry(const QString &report, const QString &name) const
    {
        const Json &geometry = this->report(report).value("geometry", Json::object());
        const auto found = geometry.find(name.toStdString());
        if (found == geometry.end() || found->size() != 4)
            return {};
        return QRect((*found)[0].get<int>(), (*found)[1].get<int>(), (*found)[2].get<int>(), (*found)[3].get<int>());
    }
};

// Imports the logs into the support folder, runs the steps and gathers the named reports; the
// pictures of a failed run are kept beside the test's others.
void runLapAnalysis(const QString &support, const QString &automation, QProcessEnvironment environment, const QString &program,
                    const Json &steps, const QStringList &reports, LapAnalysisRun &run)
{
    writeSteps(automation, steps);
    environment.insert("QUINTREL_AUTOMATION_DIR", automation);
    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment));
    const bool ran = runsSteps(app, automation);
    run.log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    if (!ran) {
        for (const QString &name : QDir(automation).entryList({"*.png"}))
            QFile::copy(QDir(automation).filePath(name), QDir::current().filePath("desktop_lap_analysis_" + name));
        ADD_FAILURE() << stepsReport(app, automation);
        stopAfterFailure(app);
        return;
    }
    for (const QString &name : reports) {
        run.reports[name] = parseJson(readText(QDir(automation).filePath(name + ".json")).toUtf8());
        run.shots[name] = QImage(QDir(automation).filePath(name + ".png"));
    }
    quit(app);
}

// Pixels of the area within a small distance of the colour.
int pixelsNear(const QImage &image, QRect area, QColor color)
{
    int count = 0;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) + std::abs(c.blue() - color.blue()) < 36)
                ++count;
        }
    return count;
}

// Pixels of the area tinted red (time lost) or green (time gained) as the delta row fills them.
int tintedPixels(const QImage &image, QRect area, bool lost)
{
    int count = 0;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (lost ? c.red() > c.green() + 30 && c.red() > c.blue() + 30 : c.green() > c.red() + 25 && c.green() > c.blue() + 15)
                ++count;
        }
    return count;
}

// The colours the workbench gives its drawn laps, in the order it hands them out.
const std::vector<QColor> &lapIdentityColours()
{
    static const std::vector<QColor> colours{QColor(0xA3, 0xE6, 0x35), QColor(0xF5, 0xB0, 0x41), QColor(0xB3, 0x88, 0xFF),
                                             QColor(0xF4, 0x72, 0xB6), QColor(0x60, 0xA5, 0xFA), QColor(0x2D, 0xD4, 0xBF)};
    return colours;
}

// The identity colours that cover at least that many pixels of the area (a short line, or a
// legend's swatch where the traces lie on top of each other).
int lapColoursIn(const QImage &image, QRect area, int pixels = 40)
{
    int found = 0;
    for (const QColor &colour : lapIdentityColours())
        found += pixelsNear(image, area, colour) >= pixels ? 1 : 0;
    return found;
}

// A lap of the kart sample opens on the page; a second lap is drawn from the lap list; the space
// bar plays it (the position moves on), a drag across the speed chart moves the cursor with it,
// Ctrl+wheel zooms in, and the speed chart shows both laps in their colours.
void playScrubAndZoomIn(const char *language, const QString &support, const QString &automation, const QProcessEnvironment &environment,
                        const QString &program)
{
    if (language)
        chooseLanguage(support, QString::fromLatin1(language));
    QString drawKey;
    {
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import({"aim/aim_mychron_kart_sskc_20hz.csv"})), QString());
        const auto sessions = testing::runTask(samples.library().loadSessions());
        ASSERT_EQ(sessions.size(), 1);
        // A timed lap of middling pace: neither the first lap nor the base the page picks.
        std::vector<SessionLapSummary> timed;
        for (const auto &lap : sessions.front().laps)
            if (lap.type == SessionLapType::timed && lap.number > 2)
                timed.push_back(lap);
        ASSERT_GE(timed.size(), 3u);
        std::sort(timed.begin(), timed.end(), [](const auto &a, const auto &b) { return a.durationMs < b.durationMs; });
        const SessionLapSummary &middling = timed[timed.size() / 2];
        drawKey = QString::number(middling.number) + u'-' + QString::number(middling.startedAtMs);
        testing::runTask(samples.library().closeForQuit());
    }
    Json more = Json::parse(R"([
        {"report": "opened"},
        {"key": "Space", "to": "lap-analysis-chart-stack"},
        {"wait": 1500},
        {"key": "Space", "to": "lap-analysis-chart-stack"},
        {"report": "played"},
        {"drag": "lap-analysis-chart-speed", "from": [0.2, 0.5], "to": [0.7, 0.5]},
        {"report": "dragged"},
        {"wheel": "lap-analysis-chart-speed", "at": [0.5, 0.5], "delta": 480, "modifiers": "Ctrl"},
        {"waitVisible": "lap-analysis-zoom-reset"},
        {"report": "zoomed"},
        {"click": "desktop-toolbar-back"},
        {"waitVisible": "desktop-session-lap-rows", "timeoutMs": 240000},
        {"report": "backToSession"},
        {"click": "desktop-toolbar-back"},
        {"waitVisible": "session-day-inspector-open-s*", "timeoutMs": 240000},
        {"report": "backToDay"}
    ])");
    more.insert(more.begin(), Json{{"click", ("lap-list-" + drawKey).toStdString()}});
    LapAnalysisRun run;
    runLapAnalysis(support, automation, environment, program, joinedSteps(openFirstLapSteps(), more),
                   {"opened", "played", "dragged", "zoomed", "backToSession", "backToDay"}, run);
    if (::testing::Test::HasFailure())
        return;
    const QString position = QStringLiteral("lap-analysis-position");
    const QString opened = run.text("opened", position);
    const QString played = run.text("played", position);
    const QString dragged = run.text("dragged", position);
    EXPECT_FALSE(opened.isEmpty());
    EXPECT_NE(played, opened) << "the space bar did not play";
    EXPECT_NE(dragged, played) << "the drag did not move the cursor";
    EXPECT_TRUE(run.log.contains("Space toggled playback"));
    EXPECT_TRUE(run.shows("zoomed", "lap-analysis-zoom-reset"));
    // The title bar's back arrow leaves the lap for its session, then the session for its day.
    EXPECT_TRUE(run.shows("backToSession", "desktop-session-lap-rows"));
    EXPECT_FALSE(run.shows("backToSession", "lap-analysis-page"));
    EXPECT_TRUE(run.showsPrefix("backToDay", "session-day-inspector-open-"));
    EXPECT_FALSE(run.shows("backToDay", "desktop-session-lap-rows"));
    const QImage &shot = run.shots["zoomed"];
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath(language ? QStringLiteral("desktop_lap_analysis_%1.png").arg(language)
                                                : QStringLiteral("desktop_lap_analysis.png")));
    const QRect speed = run.geometry("zoomed", "lap-analysis-chart-speed");
    ASSERT_FALSE(speed.isEmpty());
    EXPECT_GE(lapColoursIn(shot, speed), 2) << "the speed chart does not show both laps in their colours";
    if (language) {
        // Right to left: the inspector column is on the left of the charts.
        const QRect inspector = run.geometry("zoomed", "lap-analysis-inspector");
        ASSERT_FALSE(inspector.isEmpty());
        EXPECT_LT(inspector.center().x(), speed.center().x());
    }
}

TEST_F(DesktopEndToEnd, ALapPlaysOnTheSpaceBarScrubsByDragAndZoomsWithThreeLapsInTheirColours)
{
    playScrubAndZoomIn(nullptr, support, automation, programEnvironment(display, support, QString(), runtime), program);
}

TEST_F(DesktopEndToEnd, TheLapPageRunsRightToLeftInArabic)
{
    playScrubAndZoomIn("ar", support, automation, programEnvironment(display, support, QString(), runtime), program);
}

// Footage added from the session's page while a lap of it is open: the picker's answer waits
// until the test releases it, once the lap shows a second lap, a zoom and a stopped clock. The
// import then reaches the same lap page, which keeps them and shows the new footage.
TEST_F(DesktopEndToEnd, FootageImportedWhileALapIsOpenReachesThatLapPageWhichKeepsItsLapsZoomAndClock)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    QString drawKey;
    SessionRecordingSummary session;
    {
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import({"aim/aim_mychron_kart_sskc_20hz.csv"})), QString());
        const auto sessions = testing::runTask(samples.library().loadSessions());
        ASSERT_EQ(sessions.size(), 1);
        session = sessions.front();
        std::vector<SessionLapSummary> timed;
        for (const auto &lap : session.laps)
            if (lap.type == SessionLapType::timed && lap.number > 2)
                timed.push_back(lap);
        ASSERT_GE(timed.size(), 3u);
        std::sort(timed.begin(), timed.end(), [](const auto &a, const auto &b) { return a.durationMs < b.durationMs; });
        const SessionLapSummary &middling = timed[timed.size() / 2];
        drawKey = QString::number(middling.number) + u'-' + QString::number(middling.startedAtMs);
        testing::runTask(samples.library().closeForQuit());
    }
    // One small clip from the session's start to its end, so that every lap has footage.
    const QString clip = dir.filePath("card/GX010001.MP4");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("card")));
    const qint64 seconds = std::max<qint64>(10, session.startedAt.secsTo(session.stoppedAt) + 5);
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                               QStringLiteral("testsrc=size=160x120:rate=5:duration=%1").arg(seconds), "-pix_fmt", "yuv420p",
                               "-c:v", "mpeg4", "-metadata",
                               "creation_time=" + session.startedAt.toUTC().toString(Qt::ISODateWithMs), clip});
    ASSERT_TRUE(ffmpeg.waitForFinished(120'000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    const QString answer = dir.filePath("picked.txt");
    {
        QFile file(answer);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(clip.toUtf8());
    }
    const QString releases = dir.filePath("releases");
    ASSERT_TRUE(QDir().mkpath(releases));
    const QString release = QDir(releases).filePath("picked");

    Json steps = Json::parse(R"([
        {"click": "session-day-inspector-open-s*", "timeoutMs": 240000},
        {"click": "session-day-inspector-open-session"},
        {"waitVisible": "desktop-session-lap-rows", "timeoutMs": 240000},
        {"click": "session-footage-add-video-files"},
        {"key": "Down", "to": "desktop-session-lap-rows"},
        {"key": "Return", "to": "desktop-session-lap-rows"},
        {"waitVisible": "lap-analysis-delta-chart", "timeoutMs": 240000},
        {"click": "LAP"},
        {"drag": "lap-analysis-chart-speed", "from": [0.2, 0.5], "to": [0.6, 0.5]},
        {"wheel": "lap-analysis-chart-speed", "at": [0.5, 0.5], "delta": 480, "modifiers": "Ctrl"},
        {"waitVisible": "lap-analysis-zoom-reset"},
        {"waitVisible": "lap-video-no-footage", "timeoutMs": 240000},
        {"wait": 1000},
        {"waitFor": "lap-analysis-legend-speed", "property": "accessibleName", "matches": "\\d[^\\n]*\\n[^\\n]*\\d", "timeoutMs": 240000},
        {"report": "before"},
        {"waitVisible": "lap-video-slot-.*", "pattern": true, "timeoutMs": 240000},
        {"waitVisible": "lap-video-no-footage", "absent": true, "timeoutMs": 240000},
        {"wait": 2000},
        {"report": "after"}
    ])");
    steps[7]["click"] = ("lap-list-" + drawKey).toStdString();
    writeSteps(automation, steps);
    QProcessEnvironment environment = programEnvironment(display, support, automation, runtime);
    environment.insert("QUINTREL_AUTOMATION_VIDEO_FILES", answer);
    environment.insert("QUINTREL_AUTOMATION_VIDEO_FILES_RELEASE", release);
    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment));
    const QString before = QDir(automation).filePath("before.json");
    const QString done = QDir(automation).filePath("steps-done.json");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(before) || QFile::exists(done) || app.state() == QProcess::NotRunning; }, kStepBoundMs));
    ASSERT_TRUE(QFile::exists(before)) << readText(done).toStdString();
    {
        QFile go(release);
        ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    }
    const bool ran = runsSteps(app, automation);
    for (const char *name : {"before", "after"}) {
        const QString kept = QDir::current().filePath(QStringLiteral("desktop_lap_footage_import_%1.png").arg(QString::fromLatin1(name)));
        QFile::remove(kept);
        QFile::copy(QDir(automation).filePath(QString::fromLatin1(name) + ".png"), kept);
    }
    if (!ran) {
        ADD_FAILURE() << readText(done).toStdString();
        stopAfterFailure(app);
        return;
    }
    LapAnalysisRun run;
    for (const char *name : {"before", "after"}) {
        run.reports[name] = parseJson(readText(QDir(automation).filePath(QString::fromLatin1(name) + ".json")).toUtf8());
        run.shots[name] = QImage(QDir(automation).filePath(QString::fromLatin1(name) + ".png"));
    }
    run.log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    quit(app);

    EXPECT_TRUE(run.log.contains("Imported picked video files.")) << run.log.toStdString();
    EXPECT_TRUE(run.shows("before", "lap-video-no-footage"));
    // The same lap, the zoom and the clock where they were, and the footage shown in the band.
    EXPECT_TRUE(run.shows("after", "lap-analysis-page"));
    EXPECT_TRUE(run.shows("after", "lap-analysis-zoom-reset"));
    const QString zoom = QStringLiteral("lap-analysis-zoom-reset");
    EXPECT_FALSE(run.text("before", zoom).isEmpty());
    EXPECT_EQ(run.text("after", zoom), run.text("before", zoom)) << "the zoom moved";
    EXPECT_FALSE(run.shows("after", "lap-video-no-footage"));
    // Both drawn laps, the opened and the added one, get a tile of the new footage.
    const Json &names = run.report("after").value("objectNames", Json::array());
    const auto tiles = std::count_if(names.begin(), names.end(),
        [](const Json &n) { return QString::fromStdString(n.get<std::string>()).startsWith("lap-video-slot-"); });
    EXPECT_GE(tiles, 2);
    // The added lap is still drawn: it has its own tile of the new footage.
    const QString addedTile = QStringLiteral("lap-video-slot-") + QString(drawKey).replace(u'-', u':');
    EXPECT_TRUE(run.shows("after", addedTile)) << addedTile.toStdString();
    const QString position = QStringLiteral("lap-analysis-position");
    EXPECT_FALSE(run.text("before", position).isEmpty());
    EXPECT_FALSE(run.text("before", position).startsWith(QChar(0x2066) + QStringLiteral("0:00.00"))) << "the drag did not move the clock";
    EXPECT_EQ(run.text("after", position), run.text("before", position));
    const QImage &shot = run.shots["before"];
    ASSERT_FALSE(shot.isNull());
    // The chart stack scrolls: the footage note that came in above it may leave only the top of the
    // speed row in view, so count the part the stack shows, where a thin line covers fewer pixels.
    const QRect speed = run.geometry("before", "lap-analysis-chart-speed") & run.geometry("before", "lap-analysis-chart-stack");
    ASSERT_FALSE(speed.isEmpty());
    EXPECT_GE(lapColoursIn(shot, speed, speed.height() < 120 ? 12 : 40), 2)
        << "the speed chart does not show both laps; its legend read \""
                                            << run.text("before", QStringLiteral("lap-analysis-legend-speed")).toStdString() << '"';
}

// A session of one timed lap, cut from the kart sample: the day has no optimal lap, and the
// add-lap dialog's row says so and why, without offering to work it out.
TEST_F(DesktopEndToEnd, TheAddLapDialogSaysWhyTodayHasNoOptimalLap)
{
    {
        QFile source(QString::fromUtf8(testing::samplesDir()) + "/logs/aim/aim_mychron_kart_sskc_20hz.csv");
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        QStringList out;
        bool rows = false;
        for (const QString &line : QString::fromUtf8(source.readAll()).split(u'\n')) {
            const QString first = line.section(u',', 0, 0);
            bool isTime = false;
            const double seconds = first.toDouble(&isTime);
            if (first == "Beacon Markers")
                out.append("Beacon Markers,77.2,149.128,160");
            else if (first == "Segment Times")
                out.append("Segment Times,1:17.200,1:11.928,0:10.872");
            else if (!(rows && isTime && seconds > 160))
                out.append(line);
            rows = rows || (first == "Time" && line.contains("GPS Latitude"));
        }
        const QString path = dir.filePath("one_lap.csv");
        QFile cut(path);
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(out.join(u'\n').toUtf8());
        cut.close();
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import({path})), QString());
        testing::runTask(samples.library().closeForQuit());
    }
    const Json more = Json::parse(R"([
        {"wait": 5000},
        {"click": "lap-analysis-add-lap"},
        {"waitVisible": "add-comparison-lap-dialog"},
        {"waitFor": "add-lap-optimal-today", "enabled": false, "timeoutMs": 240000},
        {"report": "today"}
    ])");
    LapAnalysisRun run;
    runLapAnalysis(support, automation, programEnvironment(display, support, QString(), runtime), program,
                   joinedSteps(openFirstLapSteps(), more), {"today"}, run);
    if (::testing::Test::HasFailure())
        return;
    const QString subtitle = run.text("today", "add-lap-optimal-today-subtitle");
    const QStringList lines = subtitle.split(u'\n');
    ASSERT_EQ(lines.size(), 2) << subtitle.toStdString();
    EXPECT_EQ(lines[0], "No optimal lap for today");
    EXPECT_TRUE(lines[1] == "Today has fewer than two complete laps." || lines[1] == "This track has no sector lines.") << subtitle.toStdString();
    EXPECT_FALSE(run.log.contains("Working out today's optimal lap on request."));
    for (const Json &clipped : run.report("today").value("clipped", Json::array()))
        EXPECT_FALSE(QString::fromStdString(clipped.value("objectName", std::string())).startsWith("add-lap-")) << clipped.dump();
    run.shots["today"].save(QDir::current().filePath("desktop_lap_analysis_today_unavailable.png"));
}

// A day of three sessions at one venue, made from the kart sample: a lap of one session is
// compared with today's optimal lap added through the dialog and drawn, the time-by-segment row is recut
// by corners and back by sectors, and the cursor is moved along the rotation row until the
// rotation dial opens on the map; the picture shows the delta row, the bars and the map's cars.
void compareWithTodaysOptimalLap(const char *language, const QString &support, const QString &automation, const QString &logs,
                                 const QProcessEnvironment &environment, const QString &program)
{
    if (language)
        chooseLanguage(support, QString::fromLatin1(language));
    {
        ASSERT_TRUE(QDir().mkpath(logs));
        const QStringList day = testing::writeSampleDayLogs("aim/aim_mychron_kart_sskc_20hz.csv", logs, 3);
        ASSERT_EQ(day.size(), 3);
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import(day)), QString());
        const auto sessions = testing::runTask(samples.library().loadSessions());
        ASSERT_EQ(sessions.size(), 3);
        testing::runTask(samples.library().closeForQuit());
    }
    Json more = Json::parse(R"([
        {"click": "lap-analysis-add-lap"},
        {"waitVisible": "add-comparison-lap-dialog"},
        {"waitFor": "add-lap-optimal-this-session", "enabled": false, "timeoutMs": 240000},
        {"click": "add-lap-optimal-today"},
        {"waitVisible": "lap-list-optimal-today/*", "timeoutMs": 240000},
        {"click": "add-comparison-lap-close"},
        {"click": "lap-list-optimal-today/*"},
        {"wait": 300},
        {"click": "lap-analysis-segments-corners"},
        {"wait": 300},
        {"report": "corners"},
        {"click": "lap-analysis-segments-sectors"},
        {"wait": 300}
    ])");
    QStringList reports{"corners"};
    // The dial follows the cursor through a corner: a few places along the lap find one.
    QStringList places;
    for (int i = 1; i <= 9; ++i) {
        more.push_back(Json{{"click", "lap-analysis-rotation-bars"}, {"at", Json::array({i / 10.0, 0.6})}});
        const QString name = QStringLiteral("at-%1").arg(i);
        more.push_back(Json{{"report", name.toStdString()}});
        places.append(name);
    }
    reports += places;
    LapAnalysisRun run;
    runLapAnalysis(support, automation, environment, program, joinedSteps(openFirstLapSteps(), more), reports, run);
    if (::testing::Test::HasFailure())
        return;
    EXPECT_TRUE(run.log.contains("Optimal lap resolved.")) << "no optimal lap";
    EXPECT_TRUE(run.log.contains("Working out today's optimal lap on request."));
    EXPECT_TRUE(run.log.contains("\"origin\":\"optimalLapToday\"")) << "today's optimal lap was not added";
    EXPECT_TRUE(run.log.contains("Comparison-lap sources resolved."));
    // The embedded backend's community reads shares and profiles: friends' laps are offered.
    EXPECT_TRUE(run.log.contains("\"own_library\":true")) << "no comparison laps from the library";
    EXPECT_TRUE(run.log.contains("\"friends\":true")) << "friends' laps are not offered";
    EXPECT_TRUE(run.log.contains("\"by\":\"corners\"")) << "not recut by corners";
    EXPECT_TRUE(run.log.contains("\"by\":\"sectors\"")) << "not recut back by sectors";
    EXPECT_FALSE(run.log.contains("Some of today's sessions could not be read"));
    EXPECT_TRUE(run.shows("corners", "lap-analysis-segment-groups")) << "the corner cut shows no grouped bars";
    const auto withDial = std::find_if(places.begin(), places.end(), [&](const QString &name) { return run.shows(name, "desktop-lap-rotation-dial"); });
    ASSERT_NE(withDial, places.end()) << "the rotation dial never opened";
    const QString shown = *withDial;
    for (const char *expected : {"lap-analysis-page", "lap-analysis-delta-chart", "lap-analysis-segment-groups", "lap-analysis-rotation-bars",
                                 "lap-analysis-map", "lap-analysis-segment-toggle"})
        EXPECT_TRUE(run.shows(shown, expected)) << expected;
    EXPECT_TRUE(run.showsPrefix(shown, "lap-list-optimal-today/"));
    const QImage &shot = run.shots[shown];
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath(language ? QStringLiteral("desktop_lap_analysis_day_%1.png").arg(language)
                                                : QStringLiteral("desktop_lap_analysis_day.png")));
    // Two laps drawn (the lap and today's optimal lap): both in the charts, and the map's cars
    // (the subject's car and path drawn over the others where they meet). The segment bars stand
    // above the fold at any window height; the speed row may lie below it.
    const QRect segments = run.geometry(shown, "lap-analysis-chart-time-by-segment");
    EXPECT_GE(lapColoursIn(shot, segments, 12), 2) << "the charts do not show both laps";
    const QRect map = run.geometry(shown, "lap-analysis-map");
    ASSERT_FALSE(map.isEmpty());
    EXPECT_GE(lapColoursIn(shot, map), 1) << "the map shows no lap";
    EXPECT_TRUE(run.shows(shown, "lap-analysis-cursor-corner"));
    const QRect delta = run.geometry(shown, "lap-analysis-delta-chart");
    EXPECT_GT(tintedPixels(shot, delta, true), 200) << "the delta row fills no lost time";
    EXPECT_GT(tintedPixels(shot, delta, false), 200) << "the delta row fills no gained time";
    if (language) {
        const QRect inspector = run.geometry(shown, "lap-analysis-inspector");
        ASSERT_FALSE(inspector.isEmpty());
        EXPECT_LT(inspector.center().x(), delta.center().x());
    }
}

TEST_F(DesktopEndToEnd, ALapIsComparedWithTodaysOptimalLapOnTheDeltaBarsDialAndMap)
{
    compareWithTodaysOptimalLap(nullptr, support, automation, dir.filePath("day logs"), programEnvironment(display, support, QString(), runtime),
                                program);
}

TEST_F(DesktopEndToEnd, TheLapAnalysisRowsAndDialReadRightToLeftInArabic)
{
    compareWithTodaysOptimalLap("ar", support, automation, dir.filePath("day logs"), programEnvironment(display, support, QString(), runtime),
                                program);
}

} // namespace
} // namespace quintrel::end_to_end
