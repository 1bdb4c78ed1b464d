// A session's footage: added as a background import, played on the stage with its other camera as
// a tile, its sector times in the lap table, and relinked or located once it has moved.
#include "apps/desktop/runner/tests/end_to_end/desktop_end_to_end_fixture.h"

namespace quintrel::end_to_end {
namespace {

// What the playback engine logged, to see where a run stopped.
QString videoLogLines(const QString &support)
{
    QStringList lines;
    for (const QString &line : readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson")).split('\n')) {
        if (line.contains("video"))
            lines.append(line);
    }
    return lines.join('\n');
}

// A session in the library gets two clips through "Add video files…": the file panel is
// answered by the automation hook, the copy runs as a background task and the clips land in the
// session's managed storage.
TEST_F(DesktopEndToEnd, AddsPickedVideoFilesToASessionAsABackgroundImport)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));

    SessionRecordingSummary session;
    session.id = "e2e-session";
    session.carId = "car-1";
    session.carName = "Track car";
    session.trackId = "track-1";
    session.trackName = "Circuit";
    session.startedAt = QDateTime(QDate(2026, 5, 1), QTime(10, 0), QTimeZone::utc());
    session.stoppedAt = session.startedAt.addSecs(1200);
    {
        SystemClock clock;
        QtTimerService timers;
        auto db = SessionDatabase::open(QDir(support).filePath("sessions.db"), clock, timers);
        FileSessionRecordingRepository folders(support);
        SqliteSessionRecordingRepository repository(*db, folders);
        QCoro::waitFor(repository.saveSession(session));
        QCoro::waitFor(db->close());
        auto backend = LocalCloudBackend::start(
            QDir(support).filePath(LocalCloudBackend::kFolderName), CloudBackendConfig {}, clock);
        QCoro::waitFor(backend->signInLocalAccountForTesting());
    }
    // Two clips of the session's camera, with a space and a quote in their folder's name.
    const QString clips = dir.filePath("card \"A\"");
    ASSERT_TRUE(QDir().mkpath(clips));
    QStringList picked;
    for (const char *name : {"GX010001.MP4", "GX020001.MP4"}) {
        const QString path = QDir(clips).filePath(name);
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                                   "-t", "2", "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-metadata",
                                   "creation_time=2026-05-01T10:01:00Z", path});
        ASSERT_TRUE(ffmpeg.waitForFinished(60'000));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        picked.append(path);
    }
    // Beside them a clip cut off before its index and a note named like a clip: both are refused.
    QStringList offered = picked;
    {
        QFile whole(picked.front());
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        QFile cut(QDir(clips).filePath("GX030001.MP4"));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(bytes.left(bytes.size() / 3));
        QFile note(QDir(clips).filePath("notes.MP4"));
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write("lap times\n");
        offered << cut.fileName() << note.fileName();
    }
    const QString answer = dir.filePath("picked.txt");
    {
        QFile file(answer);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(offered.join('\n').toUtf8());
    }

    // The user opens the session's day and the session, and adds the files to its footage.
    ASSERT_TRUE(QDir().mkpath(automation));
    {
        QFile steps(QDir(automation).filePath("steps.json"));
        ASSERT_TRUE(steps.open(QIODevice::WriteOnly));
        // The finished import is the tasks page's import row without its cancel button.
        steps.write(R"([{"click":"session-day-inspector-open-s*","timeoutMs":60000},{"click":"session-day-inspector-open-session"},)"
                    R"({"click":"session-footage-add-video-files"},{"click":"desktop-sidebar-tasks"},)"
                    R"({"waitVisible":"background-task-row-import-\\d+-1","pattern":true,"timeoutMs":60000},)"
                    R"({"waitVisible":"background-task-cancel-import-.*","pattern":true,"absent":true,"timeoutMs":60000},)"
                    R"({"report":"video-import"}])");
    }
    QProcessEnvironment environment = programEnvironment(display, support, automation, runtime);
    environment.insert("QUINTREL_AUTOMATION_VIDEO_FILES", answer);
    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment));
    const QString report = QDir(automation).filePath("video-import.json");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(report) || app.state() == QProcess::NotRunning; }, kStepBoundMs));
    ASSERT_TRUE(QFile::exists(report));

    const Json links = parseJson(readText(QDir(support).filePath("sessions/e2e-session/video_links.json")).toUtf8());
    QStringList stored;
    for (const auto &segment : links.at("segments"))
        stored.append(QString::fromStdString(segment.at("localPath").get<std::string>()));
    EXPECT_EQ(stored, (QStringList {"sessions/e2e-session/video/imported/GX010001.MP4",
                          "sessions/e2e-session/video/imported/GX020001.MP4"}));
    for (int i = 0; i < stored.size() && i < picked.size(); ++i)
        EXPECT_EQ(QFile(QDir(support).filePath(stored[i])).size(), QFile(picked[i]).size()) << stored[i].toStdString();
    EXPECT_EQ(QDir(QDir(support).filePath("sessions/e2e-session/video/imported")).entryList({"*.part"}), QStringList());
    // The tasks page shows the finished import.
    const Json shown = parseJson(readText(report).toUtf8());
    QStringList names;
    for (const auto &name : shown.at("objectNames"))
        names << QString::fromStdString(name.get<std::string>());
    EXPECT_TRUE(names.contains("background-tasks-page"));
    EXPECT_FALSE(names.filter(QRegularExpression("^background-task-row-import-\\d+-1$")).isEmpty()) << names.join(' ').toStdString();
    EXPECT_TRUE(readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson")).contains("Imported picked video files."));
    EXPECT_EQ(readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson")).count("Picked file is not a readable video; refused"), 2);
    // The finished task names the refused files, and keeps them across a restart.
    const QString history = QDir(support).filePath("background_task_history.json");
    EXPECT_TRUE(waitUntil([&] {
        const QString text = readText(history);
        return text.contains("unreadableFiles") && text.contains("GX030001.MP4") && text.contains("notes.MP4");
    }, kStepBoundMs)) << readText(history).toStdString();
    if (const QByteArray keep = qgetenv("QUINTREL_E2E_SHOT"); !keep.isEmpty())
        QFile::copy(QDir(automation).filePath("video-import.png"), QString::fromLocal8Bit(keep));

    quit(app);
}

// Where the seeded layout's camera element stands, as fractions of the frame.
const OverlayBoundsPlacement kTileBounds {0.6, 0.55, 0.35, 0.35};
// The seeded layout's camera element: the one after the built-in default's elements.
int seededTileSlot()
{
    return int(DefaultVideoOverlayLayouts::builtInDefault().widgets.size());
}

// How a seeded camera's clip is saved: mirrored and turned clockwise by quarter turns.
struct SeededClipTransform {
    bool mirrored = false;
    int quarterTurns = 0;
};

// A second camera element, low on the left, for which the session has no third camera.
const OverlayBoundsPlacement kSpareCameraBounds {0.05, 0.6, 0.3, 0.3};

// A stored session with two cameras: the stage shows the first, the layout's camera element
// the second, contained so that its whole picture shows. With spareCamera, the layout has a
// camera element more, which no clip is left for.
void seedSessionWithTwoCameras(const QString &support, const QString &footage, const QStringList &pattern = {},
    SeededClipTransform stage = {}, SeededClipTransform tile = {}, bool spareCamera = false)
{
    {
        SessionVideoLayoutDocument layout = DefaultVideoOverlayLayouts::builtInDefault();
        layout.id = "with-camera";
        layout.name = "With camera";
        SessionVideoLayoutWidget camera(OverlayWidgetType::camera, kTileBounds);
        camera.cameraConfig.fit = CameraOverlayFit::contain;
        layout.widgets.append(camera);
        if (spareCamera)
            layout.widgets.append(SessionVideoLayoutWidget(OverlayWidgetType::camera, kSpareCameraBounds));
        SessionVideoLayoutLibrary library;
        library.presets.append(layout);
        library.landscapeLayoutId = layout.id;
        JsonFilePreferencesStore preferences(QDir(support).filePath("preferences.json"));
        PreferencesVideoLayoutStore(preferences).save(library);
    }
    SessionRecordingSummary session;
    session.id = "session-with-footage";
    session.trackId = "track-1";
    session.trackName = "Circuit";
    session.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    session.stoppedAt = session.startedAt.addSecs(6);
    testing::storeSessions(support, {session});
    QList<SessionVideoSegment> segments;
    for (const char *group : {"stage-camera", "tile-camera"}) {
        const QString path = QDir(footage).filePath(QStringLiteral("%1 clip.mp4").arg(group));
        testing::makeTestPatternClip(path, 6.0, pattern);
        SessionVideoSegment segment;
        segment.localPath = path;
        segment.groupId = group;
        segment.sessionStartMs = 0;
        segment.sessionEndMs = 6000;
        segment.durationMs = 6000;
        const SeededClipTransform &transform = QLatin1String(group) == "stage-camera" ? stage : tile;
        segment.mirrorImage = transform.mirrored;
        segment.rotationQuarterTurns = transform.quarterTurns;
        segments.append(segment);
    }
    FileSessionVideoLinkStore links(support);
    testing::runTask(links.saveSegmentsUnchecked(session, segments));
}

// Still colour bars (yellow, cyan, blue at three quarters) across the upper part of the picture:
// the moving test pattern changes every spot over a few seconds, so a pause at another moment
// would show other colours.
const QStringList kStillColourBars {"-f", "lavfi", "-i", "smptebars=size=320x240:rate=25:duration=6", "-f", "lavfi", "-i",
    "sine=frequency=440:duration=6"};

// The mirroring and quarter turn saved on a clip reach its picture on the stage and on a camera
// tile.
TEST_F(DesktopEndToEnd, AMirroredClipTurnedAQuarterIsDrawnSoOnTheStageAndOnATile)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString footage = dir.filePath("footage");
    for (const QString &folder : {runtime, automation, footage})
        ASSERT_TRUE(QDir().mkpath(folder));
    seedSessionWithTwoCameras(support, footage, kStillColourBars, {true, 1}, {true, 3});
    const Json steps = Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", kStepBoundMs}},
        {{"click", "session-day-inspector-open-session"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "phase"}, {"equals", "ready"}, {"timeoutMs", kStepBoundMs}},
        {{"waitFor", QStringLiteral("watch-tile-%1-tile-camera").arg(seededTileSlot()).toStdString()}},
        {{"wait", 1000}},
        {{"report", "turned-video"}},
    });
    {
        QFile file(QDir(automation).filePath("steps.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(steps.dump()));
    }
    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)));
    const QString donePath = QDir(automation).filePath("steps-done.json");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(donePath) || app.state() == QProcess::NotRunning; }, kStepBoundMs));
    const Json done = parseJson(readText(donePath).toUtf8());
    if (done.value("done", 0) != int(steps.size())) {
        ADD_FAILURE() << done.dump();
        stopAfterFailure(app);
        return;
    }
    const Json report = parseJson(readText(QDir(automation).filePath("turned-video.json")).toUtf8());
    const QImage shot(QDir(automation).filePath("turned-video.png"));
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath("desktop_session_video_turned.png"));
    // Standing up: the stage takes the turned footage's shape, and the bars run down it.
    const Json &stage = report.at("geometry").at("desktop-session-video-stage");
    EXPECT_NEAR(stage[2].get<double>() / stage[3].get<double>(), 240.0 / 320.0, 0.02);
    // Read low in the footage: turned, that is left of the camera tile.
    expectColourBars(shot, report.at("geometry"), "desktop-session-video-stage", true, 1, 0.6);
    // The tile's clip, mirrored and turned three quarters, stands up in its tile too.
    expectColourBars(shot, report.at("geometry"),
        QStringLiteral("watch-tile-%1-tile-camera").arg(seededTileSlot()).toStdString().c_str(), true, 3);
    quit(app);
}

TEST_F(DesktopEndToEnd, ASessionsVideoPlaysOnTheStageWithItsOtherCameraAsATileAndQuitsWithNoPlayerLeft)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString footage = dir.filePath("footage, from the track");
    for (const QString &folder : {runtime, automation, footage})
        ASSERT_TRUE(QDir().mkpath(folder));
    seedSessionWithTwoCameras(support, footage, kStillColourBars, {}, {}, true);
    // Open the session's day and the session with its video beside the laps, play 2 s, pause,
    // take the picture, and go back to the day.
    const Json steps = Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", kStepBoundMs}},
        {{"click", "session-day-inspector-open-session"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "phase"}, {"equals", "ready"}, {"timeoutMs", kStepBoundMs}},
        {{"waitFor", QStringLiteral("watch-tile-%1-tile-camera").arg(seededTileSlot()).toStdString()}},
        {{"click", "session-video-play-pause"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "playing"}, {"equals", "true"}},
        {{"wait", 2000}},
        {{"click", "session-video-play-pause"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "playing"}, {"equals", "false"}},
        {{"wait", 500}},
        {{"report", "session-video"}},
        {{"click", "desktop-page-back"}},
        {{"waitFor", "session-workspace-grid"}},
    });
    {
        QFile file(QDir(automation).filePath("steps.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(steps.dump()));
    }
    QProcessEnvironment environment = programEnvironment(display, support, automation, runtime);

    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment));
    const QString donePath = QDir(automation).filePath("steps-done.json");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(donePath) || app.state() == QProcess::NotRunning; }, kStepBoundMs));
    ASSERT_TRUE(QFile::exists(donePath)) << "the program ended before its steps: exit code " << app.exitCode()
                                         << (app.exitStatus() == QProcess::CrashExit ? " (crashed)" : "") << "\n";
    const Json done = parseJson(readText(donePath).toUtf8());
    if (done.value("done", 0) != int(steps.size())) {
        ADD_FAILURE() << done.dump() << "\n" << videoLogLines(support).toStdString();
        stopAfterFailure(app);
        return;
    }

    const Json report = parseJson(readText(QDir(automation).filePath("session-video.json")).toUtf8());
    const QImage shot(QDir(automation).filePath("session-video.png"));
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath("desktop_session_video.png"));
    expectColourBars(shot, report.at("geometry"), "desktop-session-video-stage");
    const std::string tile = QStringLiteral("watch-tile-%1-tile-camera").arg(seededTileSlot()).toStdString();
    expectColourBars(shot, report.at("geometry"), tile.c_str());
    // The tile stands where the layout's camera element is, over the stage's picture.
    const Json &layers = report.at("geometry").at("session-video-stage-layers");
    const Json &box = report.at("geometry").at(tile);
    EXPECT_NEAR(box[0].get<double>(), layers[0].get<double>() + kTileBounds.x * layers[2].get<double>(), 2.0);
    EXPECT_NEAR(box[1].get<double>(), layers[1].get<double>() + kTileBounds.y * layers[3].get<double>(), 2.0);
    EXPECT_NEAR(box[2].get<double>(), kTileBounds.width * layers[2].get<double>(), 2.0);
    EXPECT_NEAR(box[3].get<double>(), kTileBounds.height * layers[3].get<double>(), 2.0);
    // The camera element left without a clip shows its placeholder, and no tile.
    const int spare = seededTileSlot() + 1;
    QStringList names;
    for (const auto &name : report.at("objectNames"))
        names << QString::fromStdString(name.get<std::string>());
    EXPECT_TRUE(names.contains(QStringLiteral("watch-placeholder-%1").arg(spare))) << names.join(' ').toStdString();
    EXPECT_TRUE(names.filter(QStringLiteral("watch-tile-%1-").arg(spare)).isEmpty());

    // The page closes its players (the stage's and the tile's, and any stage it opened while hidden)
    // after it has gone.
    EXPECT_TRUE(waitUntil([&] {
        const QString log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
        const qsizetype opened = log.count("\"Opening session clip.\"");
        return opened >= 2 && log.count("\"Player disposed.\"") >= opened;
    }, kStepBoundMs)) << videoLogLines(support).toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(kStepBoundMs));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // The players shared the context the application object made, with no late attribute.
    EXPECT_FALSE(appEnds.standardError().contains("must be set before QCoreApplication is created"));
    // Leaving the page closed its players: nothing was left for the exit to detach.
    bool detached = false;
    for (const QString &line : readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson")).split('\n')) {
        if (!line.contains("Detached video callbacks before exit."))
            continue;
        detached = true;
        EXPECT_TRUE(line.contains("\"handles\":0"))
            << line.toStdString() << "\n" << videoLogLines(support).toStdString();
    }
    EXPECT_TRUE(detached);
    // The log names the clips by tag, never by path.
    EXPECT_FALSE(readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson")).contains("stage-camera clip"));
}

// A session on a layout with the catalogue's own sector lines, with synced footage: its lap
// table shows each timed lap's sector times, although the video layout shows no sector element.
TEST_F(DesktopEndToEnd, ASessionWithSyncedFootageShowsItsSectorTimesInTheLapTable)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString footage = dir.filePath("footage");
    for (const QString &folder : {runtime, automation, footage})
        ASSERT_TRUE(QDir().mkpath(folder));
    QStringList timedKeys;
    QString bestKey;
    double bestSeconds = 0;
    {
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import({"racechrono/rc_v3_taupo_race2_lap6_can.csv"})).toStdString(), "");
        const auto sessions = testing::runTask(samples.library().loadSessions());
        ASSERT_EQ(sessions.size(), 1);
        // The import offers the venue's default layout, which shares its start line with the one
        // driven; the driver picks the layout with sector lines.
        SessionRecordingSummary session = sessions.front();
        ASSERT_EQ(session.trackId.toStdString(), "bruce-mclaren-motorsport-park");
        session.layoutId = QStringLiteral("bruce-int");
        session.layoutName = QStringLiteral("Bruce Int.");
        testing::runTask(samples.library().importSink().saveImportedSession(session));
        ASSERT_EQ(testing::runTask(samples.library().loadSessions()).front().layoutId, session.layoutId);
        for (const SessionLapSummary &lap : session.laps) {
            const QString key = QString::number(lap.number) + u'-' + QString::number(lap.startedAtMs);
            if (lap.type == SessionLapType::timed)
                timedKeys << key;
            if (lap.isBest) {
                bestKey = key;
                bestSeconds = lap.durationMs / 1000.0;
            }
        }
        ASSERT_FALSE(timedKeys.isEmpty());
        ASSERT_FALSE(bestKey.isEmpty());
        const QString path = QDir(footage).filePath("onboard.mp4");
        testing::makeTestPatternClip(path, 4.0);
        SessionVideoSegment segment;
        segment.localPath = path;
        segment.groupId = "onboard";
        segment.sessionStartMs = session.laps.front().startedAtMs;
        segment.sessionEndMs = segment.sessionStartMs + 4000;
        segment.durationMs = 4000;
        segment.syncOffsetMs = 0;
        segment.syncSource = "manual";
        FileSessionVideoLinkStore links(support);
        testing::runTask(links.saveSegmentsUnchecked(session, {segment}));
        testing::runTask(samples.library().closeForQuit());
    }
    const std::string bestCell = ("session-lap-sector-0-" + bestKey).toStdString();
    // Seven sector columns beside the video want a wide window: a narrower table leaves them out.
    writeSteps(automation, Json::array({
        {{"resize", Json::array({1900, 1000})}},
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", kStepBoundMs}},
        {{"click", "session-day-inspector-open-session"}},
        {{"waitFor", "session-lap-sector-0"}, {"timeoutMs", kStepBoundMs}},
        {{"waitFor", bestCell}},
        {{"report", "lap-sectors"}},
    }));
    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)));
    if (!runsSteps(app, automation)) {
        ADD_FAILURE() << stepsReport(app, automation);
        stopAfterFailure(app);
        return;
    }
    const Json report = parseJson(readText(QDir(automation).filePath("lap-sectors.json")).toUtf8());
    const QImage shot(QDir(automation).filePath("lap-sectors.png"));
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath("desktop_session_lap_sectors.png"));
    const Json &texts = report.at("texts");
    const Json &geometry = report.at("geometry");
    int sectors = 0;
    while (geometry.contains(QStringLiteral("session-lap-sector-%1").arg(sectors).toStdString()))
        ++sectors;
    // The catalogue cuts this layout into seven sectors.
    EXPECT_EQ(sectors, 7);
    const QRegularExpression time(QStringLiteral("^\\d+\\.\\d\\d$"));
    int shownRows = 0;
    for (const QString &key : timedKeys) {
        if (!geometry.contains(("lap-" + key).toStdString()))
            continue; // scrolled out of the table
        ++shownRows;
        int timedSectors = 0;
        double sumSeconds = 0;
        for (int i = 0; i < sectors; ++i) {
            const std::string cell = QStringLiteral("session-lap-sector-%1-%2").arg(i).arg(key).toStdString();
            ASSERT_TRUE(texts.contains(cell)) << cell;
            const QString said = QString::fromStdString(texts.at(cell).get<std::string>());
            if (time.match(said).hasMatch()) {
                ++timedSectors;
                sumSeconds += said.toDouble();
            } else {
                EXPECT_EQ(said, QStringLiteral("—")) << cell; // a sector the lap did not pass both lines of
            }
        }
        // At 1 Hz the straight line between two fixes cuts past one split line of this lap, so two
        // sectors go untimed; the others add up to less than the lap.
        if (key == bestKey) {
            EXPECT_GE(timedSectors, sectors - 2) << key.toStdString();
            EXPECT_GT(sumSeconds, 0.5 * bestSeconds);
            EXPECT_LT(sumSeconds, bestSeconds);
        }
    }
    EXPECT_GT(shownRows, 0);
    quit(app);
}

// One clip from the session's start to halfway through the lap after a timed lap: the review
// inspector reads the timed lap as filmed whole and the next as filmed in part.
TEST_F(DesktopEndToEnd, TheInspectorReadsALapTheClipCoversAsFullAndOneItsEndCutsAsPart)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString footage = dir.filePath("footage");
    for (const QString &folder : {runtime, automation, footage})
        ASSERT_TRUE(QDir().mkpath(folder));
    chooseLanguage(support, "en");
    QString wholeKey;
    QString cutKey;
    {
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import({"racechrono/rc_v3_taupo_race2_lap6_can.csv"})).toStdString(), "");
        const auto sessions = testing::runTask(samples.library().loadSessions());
        ASSERT_EQ(sessions.size(), 1);
        const SessionRecordingSummary &session = sessions.front();
        QList<SessionLapSummary> laps(session.laps.begin(), session.laps.end());
        std::sort(laps.begin(), laps.end(),
            [](const SessionLapSummary &a, const SessionLapSummary &b) { return a.startedAtMs < b.startedAtMs; });
        // A timed lap and the lap after it (here the in lap), long enough that half of it lacks
        // well over the 500 ms a whole lap may.
        qsizetype whole = -1;
        for (qsizetype i = 0; i + 1 < laps.size() && whole < 0; ++i) {
            if (laps[i].type == SessionLapType::timed && laps[i + 1].durationMs >= 2000)
                whole = i;
        }
        ASSERT_GE(whole, 0);
        const SessionLapSummary &filmed = laps[whole];
        const SessionLapSummary &next = laps[whole + 1];
        wholeKey = QString::number(filmed.number) + u'-' + QString::number(filmed.startedAtMs);
        cutKey = QString::number(next.number) + u'-' + QString::number(next.startedAtMs);
        SessionVideoSegment segment;
        segment.localPath = QDir(footage).filePath("onboard.mp4");
        segment.groupId = "onboard";
        // Synced with no offset, so it plays from the session's start.
        segment.sessionStartMs = 0;
        segment.sessionEndMs = next.startedAtMs + next.durationMs / 2;
        segment.durationMs = segment.sessionEndMs - segment.sessionStartMs;
        segment.syncOffsetMs = 0;
        segment.syncSource = "manual";
        testing::makeTestPatternClip(segment.localPath, *segment.durationMs / 1000.0);
        ASSERT_FALSE(HasFatalFailure());
        FileSessionVideoLinkStore links(support);
        testing::runTask(links.saveSegmentsUnchecked(session, {segment}));
        testing::runTask(samples.library().closeForQuit());
    }
    writeSteps(automation, Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", kStepBoundMs}},
        {{"click", "session-day-inspector-open-session"}},
        {{"click", ("lap-" + wholeKey).toStdString()}, {"timeoutMs", kStepBoundMs}},
        {{"waitFor", "desktop-session-video-coverage"}, {"property", "value"}, {"equals", "Full lap"}, {"timeoutMs", kStepBoundMs}},
        {{"report", "whole-lap"}},
        {{"click", ("lap-" + cutKey).toStdString()}},
        {{"waitFor", "desktop-session-video-coverage"}, {"property", "value"}, {"equals", "Part of the lap"}},
        {{"report", "cut-lap"}},
    }));
    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)));
    const bool ran = runsSteps(app, automation);
    for (const char *name : {"whole-lap", "cut-lap"})
        QFile::copy(QDir(automation).filePath(QString(name) + ".png"),
            QDir::current().filePath(QStringLiteral("desktop_session_footage_coverage_%1.png").arg(name)));
    if (!ran) {
        ADD_FAILURE() << stepsReport(app, automation);
        stopAfterFailure(app);
        return;
    }
    quit(app);
}

// A six-second session whose one clip, three seconds long, is linked where it lies on a card:
// card/DCIM/100GOPRO/GX010001.MP4.
void storeSessionWithLinkedCardClip(const QString &support, const QString &id, const QString &card)
{
    SessionRecordingSummary session;
    session.id = id;
    session.trackId = "track-1";
    session.trackName = "Circuit";
    session.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    session.stoppedAt = session.startedAt.addSecs(6);
    testing::storeSessions(support, {session});
    const QString clip = QDir(card).filePath("DCIM/100GOPRO/GX010001.MP4");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(clip).absolutePath()));
    testing::makeTestPatternClip(clip, 3.0);
    SessionVideoSegment segment;
    segment.localPath = clip;
    segment.sourceFolder = "100GOPRO";
    segment.sourceFileName = "GX010001.MP4";
    segment.fileSizeBytes = QFileInfo(clip).size();
    segment.groupId = "g1";
    segment.sessionStartMs = 0;
    segment.sessionEndMs = 3000;
    segment.durationMs = 3000;
    FileSessionVideoLinkStore links(support);
    testing::runTask(links.saveSegmentsUnchecked(session, {segment}));
}

// Footage linked where it lay is moved with its folder: the video page's "Locate footage" with
// the new folder relinks it, and its copy then brings it into the session's managed storage.
TEST_F(DesktopEndToEnd, LocatesMovedFootageAndCopiesItForOfflineUse)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    for (const QString &folder : {runtime, automation})
        ASSERT_TRUE(QDir().mkpath(folder));
    const QString card = dir.filePath("card é");
    ASSERT_NO_FATAL_FAILURE(storeSessionWithLinkedCardClip(support, "moved-footage", card));
    const QString moved = dir.filePath("card moved");
    ASSERT_TRUE(QDir().rename(card, moved));
    const QString answer = dir.filePath("folder.txt");
    {
        QFile file(answer);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(moved.toUtf8());
    }
    writeSteps(automation, Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", kStepBoundMs}},
        {{"click", "session-day-inspector-open-session"}},
        {{"click", "desktop-linked-video-locate"}, {"timeoutMs", kStepBoundMs}},
        {{"waitFor", "desktop-linked-video-copy"}, {"enabled", true}, {"timeoutMs", kStepBoundMs}},
        {{"report", "located"}},
        {{"click", "desktop-linked-video-copy"}},
        // Footage wholly in the library needs no linked-footage box.
        {{"waitVisible", "desktop-linked-video-status"}, {"absent", true}, {"timeoutMs", kStepBoundMs}},
        {{"report", "footage"}},
    }));
    QProcessEnvironment environment = programEnvironment(display, support, automation, runtime);
    environment.insert("QUINTREL_AUTOMATION_IMPORT_FOLDER", answer);
    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment));
    ASSERT_TRUE(runsSteps(app, automation)) << stepsReport(app, automation);

    const QString log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    EXPECT_TRUE(log.contains("Reconnected linked session footage.")) << log.toStdString();
    EXPECT_TRUE(log.contains("External footage copied into managed storage."));
    const Json links = parseJson(readText(QDir(support).filePath("sessions/moved-footage/video_links.json")).toUtf8());
    ASSERT_EQ(links.at("segments").size(), 1u);
    const QString stored = QString::fromStdString(links.at("segments")[0].at("localPath").get<std::string>());
    EXPECT_EQ(stored, "sessions/moved-footage/video/100GOPRO/GX010001.MP4");
    EXPECT_EQ(QFileInfo(QDir(support).filePath(stored)).size(), QFileInfo(QDir(moved).filePath("DCIM/100GOPRO/GX010001.MP4")).size());
    EXPECT_TRUE(QFile::exists(QDir(moved).filePath("DCIM/100GOPRO/GX010001.MP4"))); // the source stays
    // While the footage plays, the session page offers no locate or copy of its own.
    const QStringList located = reportedNames(QDir(automation).filePath("located.json"));
    EXPECT_TRUE(located.contains("desktop-session-video-stage"));
    for (const char *own : {"desktop-sessions-footage-actions", "desktop-sessions-locate-footage", "desktop-sessions-make-offline"})
        EXPECT_FALSE(located.contains(QLatin1String(own))) << own;
    const QImage shot(QDir(automation).filePath("located.png"));
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath("desktop_footage_actions.png"));
    quit(app);
}

// Footage that moved below a folder the user granted before is relinked when the video page
// opens and plays from there; once it is gone, the page explains it and offers to locate it.
TEST_F(DesktopEndToEnd, TheVideoPageRelinksMovedFootageAndOffersLocateOnceItIsGone)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    for (const QString &folder : {runtime, automation})
        ASSERT_TRUE(QDir().mkpath(folder));
    const QString card = dir.filePath("card");
    ASSERT_NO_FATAL_FAILURE(storeSessionWithLinkedCardClip(support, "moved-on-page", card));
    const QString moved = dir.filePath("card moved");
    ASSERT_TRUE(QDir().mkpath(moved));
    ASSERT_TRUE(QDir().rename(QDir(card).filePath("DCIM"), QDir(moved).filePath("DCIM")));
    {
        JsonFilePreferencesStore preferences(QDir(support).filePath("preferences.json"));
        ASSERT_TRUE(preferences.setStringList("desktop_import_folder_roots", {moved}));
    }
    writeSteps(automation, Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", kStepBoundMs}},
        {{"click", "session-day-inspector-open-session"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "phase"}, {"equals", "ready"}, {"timeoutMs", kStepBoundMs}},
        {{"report", "relinked"}},
    }));
    {
        QProcess app;
        const ChildProgramGuard appEnds(app);
        ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)));
        ASSERT_TRUE(runsSteps(app, automation)) << stepsReport(app, automation);
        quit(app);
    }
    const QString log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    EXPECT_TRUE(log.contains("Relinked footage where it lies now.")) << log.right(4000).toStdString();
    const Json links = parseJson(readText(QDir(support).filePath("sessions/moved-on-page/video_links.json")).toUtf8());
    ASSERT_EQ(links.at("segments").size(), 1u);
    const QString stored = QString::fromStdString(links.at("segments")[0].at("localPath").get<std::string>());
    EXPECT_EQ(QFileInfo(stored).canonicalFilePath(), QFileInfo(QDir(moved).filePath("DCIM/100GOPRO/GX010001.MP4")).canonicalFilePath());

    // The footage goes: the page says it cannot find it and offers the ways back.
    ASSERT_TRUE(QDir(QDir(moved).filePath("DCIM")).removeRecursively());
    QFile::remove(QDir(automation).filePath("steps-done.json"));
    writeSteps(automation, Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", kStepBoundMs}},
        {{"click", "session-day-inspector-open-session"}},
        {{"waitVisible", "desktop-linked-video-status"}, {"timeoutMs", kStepBoundMs}},
        {{"waitVisible", "desktop-linked-video-locate"}},
        {{"wait", 500}},
        {{"report", "gone"}},
    }));
    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)));
    ASSERT_TRUE(runsSteps(app, automation)) << stepsReport(app, automation);
    const QStringList shown = reportedNames(QDir(automation).filePath("gone.json"));
    EXPECT_TRUE(shown.contains("desktop-linked-video-retry"));
    const QImage shot(QDir(automation).filePath("gone.png"));
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath("desktop_session_video_footage_gone.png"));
    quit(app);
}

// A six-second session whose stage recording is two three-second chapters, each file
// fileSeconds long; a chapter's pattern is ffmpeg's input for it (the moving test pattern when
// none is given).
void seedTwoChapterRecording(const QString &support, const QString &footage, const QString &sessionId, double fileSeconds,
    const QList<QStringList> &chapterPatterns = {})
{
    SessionRecordingSummary session;
    session.id = sessionId;
    session.trackId = "track-1";
    session.trackName = "Circuit";
    session.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    session.stoppedAt = session.startedAt.addSecs(6);
    testing::storeSessions(support, {session});
    QList<SessionVideoSegment> segments;
    for (int chapter = 1; chapter <= 2; ++chapter) {
        const QString path = QDir(footage).filePath(QStringLiteral("GX0%10001.MP4").arg(chapter));
        testing::makeTestPatternClip(path, fileSeconds, chapterPatterns.value(chapter - 1));
        SessionVideoSegment segment;
        segment.localPath = path;
        segment.groupId = "stage";
        segment.chapterIndex = chapter;
        segment.sessionStartMs = (chapter - 1) * 3000;
        segment.sessionEndMs = chapter * 3000;
        segment.durationMs = 3000;
        segments.append(segment);
    }
    {
        FileSessionVideoLinkStore links(support);
        testing::runTask(links.saveSegmentsUnchecked(session, segments));
    }
}

// A recording in two chapter files plays on the stage as one video: one clock across the cut.
TEST_F(DesktopEndToEnd, TheVideoPagePlaysATwoChapterRecordingAsOneVideo)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString footage = dir.filePath("chapters");
    for (const QString &folder : {runtime, automation, footage})
        ASSERT_TRUE(QDir().mkpath(folder));
    // The first chapter shows still colour bars, the second plain red.
    const QStringList red {"-f", "lavfi", "-i", "color=c=0xC00000:size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
        "sine=frequency=440:duration=3"};
    const QStringList bars {"-f", "lavfi", "-i", "smptebars=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
        "sine=frequency=440:duration=3"};
    seedTwoChapterRecording(support, footage, "two-chapters", 3.0, {bars, red});
    // Play over the cut at 3 s, then pause in the second chapter.
    writeSteps(automation, Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", kStepBoundMs}},
        {{"click", "session-day-inspector-open-session"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "composition"}, {"equals", "true"}, {"timeoutMs", kStepBoundMs}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "phase"}, {"equals", "ready"}, {"timeoutMs", kStepBoundMs}},
        {{"waitFor", "session-video-play-pause"}, {"enabled", true}},
        {{"click", "session-video-play-pause"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "playing"}, {"equals", "true"}},
        {{"wait", 4000}},
        {{"click", "session-video-play-pause"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "playing"}, {"equals", "false"}},
        {{"wait", 500}},
        {{"report", "chapters"}},
    }));
    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)));
    ASSERT_TRUE(runsSteps(app, automation)) << stepsReport(app, automation);
    const QString log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    EXPECT_FALSE(log.contains("could not play as one video")) << log.right(4000).toStdString();
    EXPECT_FALSE(log.contains("composition length differs from its player")) << log.right(4000).toStdString();
    const Json report = parseJson(readText(QDir(automation).filePath("chapters.json")).toUtf8());
    // After the cut the picture is the second chapter's, where the first showed its bars.
    const QImage shot(QDir(automation).filePath("chapters.png"));
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath("desktop_session_video_chapters.png"));
    expectColourBars(shot, report.at("geometry"), "desktop-session-video-stage", false, 0, 0.3,
        std::array<QColor, 3> {QColor(192, 0, 0), QColor(192, 0, 0), QColor(192, 0, 0)});
    ASSERT_TRUE(report.at("texts").contains("session-video-clock"));
    QString clock = QString::fromStdString(report.at("texts").at("session-video-clock").get<std::string>());
    clock.remove(QRegularExpression(QStringLiteral("[\\x{2066}-\\x{2069}]"))); // the direction isolates
    // The length is the whole recording's, and the position went past the first chapter's end.
    EXPECT_TRUE(clock.endsWith(QStringLiteral("/ 0:06"))) << clock.toStdString();
    EXPECT_FALSE(clock.startsWith(QStringLiteral("0:00")) || clock.startsWith(QStringLiteral("0:01"))
        || clock.startsWith(QStringLiteral("0:02")))
        << clock.toStdString();
    quit(app);
}

// Chapter files longer than the recording's chapters say make the one video fail its length
// check: the chapters play one by one, and a drag from the first chapter into the second seeks
// into the second once, when it is let go.
TEST_F(DesktopEndToEnd, ARecordingWhoseVideoFailsPlaysItsChaptersAndADragAcrossTheCutSeeksOnce)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString footage = dir.filePath("long-chapters");
    for (const QString &folder : {runtime, automation, footage})
        ASSERT_TRUE(QDir().mkpath(folder));
    seedTwoChapterRecording(support, footage, "long-chapters", 4.5);
    writeSteps(automation, Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", kStepBoundMs}},
        {{"click", "session-day-inspector-open-session"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "composition"}, {"equals", "false"},
            {"timeoutMs", kStepBoundMs}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "phase"}, {"equals", "ready"}, {"timeoutMs", kStepBoundMs}},
        {{"waitFor", "session-video-scrubber"}, {"enabled", true}},
        {{"wait", 1000}},
        // From the handle at the first chapter's start to late in the second chapter.
        {{"drag", "session-video-scrubber"}, {"from", {0.005, 0.5}}, {"to", {0.95, 0.5}}},
        {{"wait", 1500}},
        {{"report", "dragged"}},
    }));
    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)));
    ASSERT_TRUE(runsSteps(app, automation)) << stepsReport(app, automation);
    quit(app);
    const QString log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    EXPECT_TRUE(log.contains("composition length differs from its player")) << log.right(4000).toStdString();
    // Inside the first chapter the drag seeks as it goes; into the second only on letting go.
    const QStringList seeks = log.split(QLatin1Char('\n')).filter(QStringLiteral("Session video seeked into a chapter."));
    ASSERT_FALSE(seeks.isEmpty()) << log.right(4000).toStdString();
    EXPECT_EQ(seeks.filter(QStringLiteral("\"chapter\":2")).size(), 1) << seeks.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(seeks.back().contains(QStringLiteral("\"chapter\":2"))) << seeks.back().toStdString();
}

// The session's video page in a language: plays, pauses with the space bar, shows the sync and
// manage tabs, and the stage shows the clip's picture.
void playVideoPageIn(const QString &language, const testing::VirtualDisplay &display, const QString &program, const QDir &dir)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString support = dir.filePath("support-" + language);
    const QString automation = dir.filePath("automation-" + language);
    const QString runtime = dir.filePath("runtime-" + language);
    const QString footage = dir.filePath("footage " + language);
    prepareLanguageRun(language, support, runtime, {automation, footage});
    if (::testing::Test::HasFatalFailure())
        return;
    seedSessionWithTwoCameras(support, footage);
    writeSteps(automation, Json::array({
        {{"click", "session-day-inspector-open-s*"}, {"timeoutMs", kStepBoundMs}},
        {{"click", "session-day-inspector-open-session"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "phase"}, {"equals", "ready"}, {"timeoutMs", kStepBoundMs}},
        {{"waitFor", "session-video-play-pause"}, {"enabled", true}},
        {{"click", "session-video-play-pause"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "playing"}, {"equals", "true"}},
        {{"wait", 1500}},
        {{"key", "Space"}, {"to", "desktop-session-video-stage"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "playing"}, {"equals", "false"}},
        {{"waitFor", "session-video-tab-sync"}, {"enabled", true}},
        {{"click", "session-video-tab-sync"}},
        {{"waitVisible", "session-video-sync-workspace"}},
        // Automatic sync is offered and runs; its outcome shows in the window's snack bar.
        {{"waitFor", "sync-auto"}, {"enabled", true}},
        {{"click", "sync-auto"}},
        {{"waitVisible", "session-video-sync-details"}},
        {{"waitFor", "sync-detect-auto"}, {"enabled", true}, {"timeoutMs", kStepBoundMs}},
        {{"click", "sync-detect-auto"}},
        {{"waitVisible", "desktop-snack-bar"}, {"timeoutMs", kStepBoundMs}},
        {{"report", "video-snack"}},
        {{"waitFor", "sync-detect-auto"}, {"enabled", true}, {"timeoutMs", kStepBoundMs}},
        {{"click", "sync-details-close"}},
        // A frame later and back again from the keyboard.
        {{"key", "."}, {"to", "session-video-alignment-ribbon"}},
        {{"key", ","}, {"to", "session-video-alignment-ribbon"}},
        {{"waitFor", "desktop-session-video-stage"}, {"property", "phase"}, {"equals", "ready"}},
        {{"click", "session-video-tab-manage"}},
        {{"waitVisible", "session-video-manage-clip-tile-camera"}},
        {{"wait", 500}},
        {{"report", "video-page"}},
    }));
    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)));
    const bool ran = runsSteps(app, automation);
    const QString log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    if (!ran) {
        ADD_FAILURE() << stepsReport(app, automation);
        stopAfterFailure(app);
        return;
    }
    // The sync outcome's message floats clear of the page's mode bar.
    {
        const Json snackReport = parseJson(readText(QDir(automation).filePath("video-snack.json")).toUtf8());
        QImage(QDir(automation).filePath("video-snack.png")).save(QDir::current().filePath("desktop_session_video_snack_" + language + ".png"));
        const Json &boxes = snackReport.at("geometry");
        const auto box = [&boxes](const char *key) {
            const Json &b = boxes.at(key);
            return QRect(b[0].get<int>(), b[1].get<int>(), b[2].get<int>(), b[3].get<int>());
        };
        ASSERT_TRUE(boxes.contains("desktop-snack-bar") && boxes.contains("session-video-tab-view"));
        for (const char *mode : {"session-video-tab-view", "session-video-tab-sync", "session-video-tab-manage"}) {
            if (boxes.contains(mode)) {
                EXPECT_FALSE(box("desktop-snack-bar").intersects(box(mode))) << mode;
            }
        }
    }
    const Json report = parseJson(readText(QDir(automation).filePath("video-page.json")).toUtf8());
    const QImage shot(QDir(automation).filePath("video-page.png"));
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath("desktop_session_video_page_" + language + ".png"));
    // The stage shows the clip's picture, not black: most of a grid over it is bright. (The
    // pattern's moving band may cross any one spot at the moment of the pause.)
    ASSERT_TRUE(report.at("geometry").contains("desktop-session-video-stage"));
    const Json &stageBox = report.at("geometry").at("desktop-session-video-stage");
    const QRect stageRect(stageBox[0].get<int>(), stageBox[1].get<int>(), stageBox[2].get<int>(), stageBox[3].get<int>());
    const QSize fitted = QSize(320, 240).scaled(stageRect.size(), Qt::KeepAspectRatio);
    const QRect frame(stageRect.center() - QPoint(fitted.width() / 2, fitted.height() / 2), fitted);
    int bright = 0;
    int samples = 0;
    for (int i = 1; i < 10; ++i) {
        for (int j = 1; j < 10; ++j) {
            const QColor seen = shot.pixelColor(frame.left() + frame.width() * i / 10, frame.top() + frame.height() * j / 10);
            bright += seen.red() + seen.green() + seen.blue() > 200 ? 1 : 0;
            ++samples;
        }
    }
    EXPECT_GT(bright, samples * 6 / 10) << bright << " of " << samples;
    EXPECT_TRUE(log.contains("Space toggled playback"));
    EXPECT_TRUE(log.contains("Sync nudged from the keyboard."));
    const Json &geometry = report.at("geometry");
    // The video sits in the session's page: its back button heads the page, the modes its foot.
    ASSERT_TRUE(geometry.contains("desktop-page-back") && geometry.contains("desktop-workbench-title")
        && geometry.contains("session-video-tab-view"));
    const int back = geometry.at("desktop-page-back")[0].get<int>();
    const int title = geometry.at("desktop-workbench-title")[0].get<int>();
    if (language == "ar")
        EXPECT_GT(back, title) << "right to left: back at the right";
    else
        EXPECT_LT(back, title);
    EXPECT_GT(geometry.at("session-video-tab-view")[1].get<int>(), stageBox[1].get<int>());
    quit(app);
}

TEST_F(DesktopEndToEnd, TheSessionVideoPagePlaysPausesWithTheSpaceBarAndShowsItsSyncAndManageTabs)
{
    playVideoPageIn("en", display, program, QDir(dir.path()));
}

TEST_F(DesktopEndToEnd, TheSessionVideoPageRunsRightToLeftInArabic)
{
    playVideoPageIn("ar", display, program, QDir(dir.path()));
}

TEST_F(DesktopEndToEnd, TheSessionVideoPageKeepsItsModesInGerman)
{
    playVideoPageIn("de", display, program, QDir(dir.path()));
}

} // namespace
} // namespace quintrel::end_to_end
