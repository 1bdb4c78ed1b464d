// A lap compared with another own session's filmed lap and a friend's lap, and the lap video band
// that plays the compared laps side by side.
#include "apps/desktop/runner/tests/end_to_end/desktop_end_to_end_fixture.h"

namespace quintrel::end_to_end {
namespace {

// The kart sample imported into the support folder, with one clip made over its whole span
// (`makeClip` writes it) linked as its "front" camera; `adjust` sets the segment's own setup.
void seedKartSessionWithFootage(const QString &support, const QString &clip,
    const std::function<void(const QString &, qint64)> &makeClip,
    const std::function<void(SessionVideoSegment &)> &adjust = {})
{
    testing::SampleLogLibrary samples(support);
    ASSERT_EQ(testing::runTask(samples.import({"aim/aim_mychron_kart_sskc_20hz.csv"})), QString());
    const auto sessions = testing::runTask(samples.library().loadSessions());
    ASSERT_EQ(sessions.size(), 1);
    const SessionRecordingSummary &session = sessions.front();
    const qint64 spanMs = session.startedAt.msecsTo(session.stoppedAt);
    ASSERT_GT(spanMs, 0);
    makeClip(clip, spanMs);
    SessionVideoSegment segment;
    segment.localPath = clip;
    segment.groupId = "front";
    segment.sessionStartMs = 0;
    segment.sessionEndMs = spanMs;
    segment.durationMs = spanMs;
    if (adjust)
        adjust(segment);
    FileSessionVideoLinkStore links(support);
    testing::runTask(links.saveSegmentsUnchecked(session, {segment}));
    testing::runTask(samples.library().closeForQuit());
}

// An imported session with ffmpeg-made footage linked over its whole span: the lap opens with
// today's optimal lap compared in the video band, plays with the space bar, the optimal lap
// becomes the heard one, its tile is dragged to the other's place, and both tiles show frames.
void playLapVideoBandIn(const QString &language, const testing::VirtualDisplay &display, const QString &program, const QDir &dir)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString support = dir.filePath("support-" + language);
    const QString automation = dir.filePath("automation-" + language);
    const QString runtime = dir.filePath("runtime-" + language);
    const QString footage = dir.filePath("band footage " + language);
    prepareLanguageRun(language, support, runtime, {automation, footage});
    if (::testing::Test::HasFatalFailure())
        return;
    seedKartSessionWithFootage(support, QDir(footage).filePath("whole session.mp4"),
        [](const QString &path, qint64 spanMs) { testing::makeTestPatternClip(path, double(spanMs) / 1000.0); });
    if (::testing::Test::HasFatalFailure())
        return;
    writeSteps(automation, Json::parse(R"([
        {"click": "session-day-inspector-open-s*", "timeoutMs": 240000},
        {"click": "session-day-inspector-open-session"},
        {"waitVisible": "desktop-session-lap-rows", "timeoutMs": 240000},
        {"key": "Down", "to": "desktop-session-lap-rows"},
        {"key": "Return", "to": "desktop-session-lap-rows"},
        {"waitVisible": "lap-analysis-delta-chart", "timeoutMs": 240000},
        {"click": "lap-analysis-add-lap"},
        {"waitVisible": "add-comparison-lap-dialog"},
        {"waitFor": "add-lap-optimal-this-session", "enabled": false},
        {"click": "add-lap-optimal-today", "timeoutMs": 240000},
        {"waitVisible": "lap-video-sound", "where": {"property": "audible", "equals": "false"}, "timeoutMs": 240000},
        {"click": "add-comparison-lap-close"},
        {"waitVisible": "lap-video-frame", "timeoutMs": 240000},
        {"key": "Space", "to": "lap-analysis-delta-chart"},
        {"wait": 2000},
        {"key": "Space", "to": "lap-analysis-delta-chart"},
        {"click": "lap-video-sound", "where": {"property": "audible", "equals": "false"}},
        {"wait": 500},
        {"drag": "*", "where": {"property": "heard", "equals": "true"},
         "onto": "*", "ontoWhere": {"property": "heard", "equals": "false"}},
        {"waitPictures": "lap-video-frame", "count": 2, "timeoutMs": 240000},
        {"report": "lap-video-band"}
    ])"));
    QProcessEnvironment environment = programEnvironment(display, support, automation, runtime);
    QProcess app;
    const ChildProgramGuard ends(app);
    ASSERT_TRUE(startUntilShellShown(app, program, environment));
    const bool ran = runsSteps(app, automation);
    const QString log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    if (!ran) {
        for (const QString &name : QDir(automation).entryList({"*.png"}))
            QFile::copy(QDir(automation).filePath(name), QDir::current().filePath("desktop_lap_video_band_" + language + "_" + name));
        ADD_FAILURE() << stepsReport(app, automation);
        stopAfterFailure(app);
        return;
    }
    const Json report = parseJson(readText(QDir(automation).filePath("lap-video-band.json")).toUtf8());
    const QStringList shown = reportedNames(QDir(automation).filePath("lap-video-band.json"));
    EXPECT_TRUE(shown.contains(QStringLiteral("lap-video-band")));
    EXPECT_TRUE(log.contains("Resolved lap-comparison footage.")) << "the band found no footage";
    EXPECT_TRUE(log.contains("Space toggled playback"));
    EXPECT_TRUE(log.contains("Lap analysis sound moved to another lap.")) << "the heard lap did not change";
    EXPECT_TRUE(log.contains("Lap analysis video tile moved.")) << "the drag moved no tile";
    const QImage shot(QDir(automation).filePath("lap-video-band.png"));
    ASSERT_FALSE(shot.isNull());
    shot.save(QDir::current().filePath("desktop_lap_video_band_" + language + ".png"));

    // Both tiles show the clip's picture: a quarter or more of a grid over each tile is bright (the
    // bars fill about half of it round the overlay; a tile without its picture is dark but for the
    // overlay's few lit marks). Over the lower half alone the bars' dark foot decided it.
    const QSet<QString> parts {"lap-video-band", "lap-video-picture", "lap-video-label", "lap-video-speed",
        "lap-video-unaligned", "lap-video-lap-time", "lap-video-sound", "lap-video-frame", "lap-video-overlay",
        "lap-video-loading", "lap-video-load-error", "lap-video-no-footage", "lap-video-retry", "lap-video-held",
        "lap-video-no-lap-footage", "lap-video-add-footage", "lap-video-add-session-footage", "lap-video-hover-pause",
        "lap-video-paused-play", "lap-video-dimmed", "lap-video-beside-single"};
    QList<QRect> tiles;
    for (const auto &[key, box] : report.at("geometry").items()) {
        const QString name = QString::fromStdString(key);
        if (name.startsWith("lap-video-") && !name.startsWith("lap-video-slot-") && !parts.contains(name))
            tiles.append(QRect(box[0].get<int>(), box[1].get<int>(), box[2].get<int>(), box[3].get<int>()));
    }
    ASSERT_EQ(tiles.size(), 2) << report.at("geometry").dump();
    for (const QRect &tile : tiles) {
        int bright = 0;
        int samples = 0;
        for (int i = 1; i < 16; ++i) {
            for (int j = 1; j < 10; ++j) {
                const QColor seen = shot.pixelColor(tile.left() + tile.width() * i / 16, tile.top() + tile.height() * j / 10);
                bright += seen.red() + seen.green() + seen.blue() > 200 ? 1 : 0;
                ++samples;
            }
        }
        EXPECT_GT(bright, samples / 4) << bright << " of " << samples << " at " << tile.x() << "," << tile.y();
    }
    quit(app);
}

// Ten seconds of still bars copied over a whole session: a clip whose picture stands still.
void makeStillBarsClip(const QString &path, qint64 spanMs)
{
    const QString piece = path + ".bars.mp4";
    testing::makeTestPatternClip(piece, 10.0, {"-f", "lavfi", "-i", "smptebars=size=320x240:rate=25:duration=10",
                                                  "-f", "lavfi", "-i", "sine=frequency=440:duration=10"});
    if (::testing::Test::HasFatalFailure())
        return;
    testing::runFfmpeg({"-hide_banner", "-loglevel", "error", "-y", "-stream_loop", QString::number(spanMs / 10'000 + 1),
        "-i", piece, "-t", QString::number(double(spanMs) / 1000.0), "-c", "copy", path});
    QFile::remove(piece);
}

// A friend's session on the embedded backend, as the friend's own sync leaves it: a log imported
// into a library of the friend's, its telemetry uploaded stream by stream and its summary saved.
SessionRecordingSummary uploadFriendsSession(const QString &friendLibrary, const QString &log, CloudSessionRecordingStore &store,
    const QString &friendUid)
{
    testing::SampleLogLibrary samples(friendLibrary);
    EXPECT_EQ(testing::runTask(samples.import({log})), QString());
    const auto sessions = testing::runTask(samples.library().loadSessions());
    testing::runTask(samples.library().closeForQuit());
    EXPECT_EQ(sessions.size(), 1);
    if (sessions.isEmpty())
        return {};
    SessionRecordingSummary session = sessions.front();
    FileSessionTelemetryPayloadStore payloads(friendLibrary);
    QList<SessionTelemetryStreamSummary> uploaded;
    for (const SessionTelemetryStreamSummary &stream : session.normalizedTelemetryStreams()) {
        const auto upload = testing::runTask(payloads.prepareTelemetryUpload(session, stream));
        EXPECT_TRUE(upload.has_value()) << stream.streamId.toStdString();
        if (upload)
            uploaded.append(testing::runTask(store.saveTelemetryStream(session.id, *upload, QDateTime::currentDateTimeUtc(), friendUid)));
    }
    session.telemetryStreams = uploaded;
    testing::runTask(store.saveSession(false, session, QDateTime::currentDateTimeUtc(), friendUid));
    return session;
}

// The box of a name inside a rectangle, among all the boxes a report gives for that name.
QRect boxWithin(const Json &report, const char *name, const QRect &within)
{
    for (const auto &box : report.at("geometries").value(name, Json::array())) {
        const QRect rect(box[0].get<int>(), box[1].get<int>(), box[2].get<int>(), box[3].get<int>());
        if (within.contains(rect.center()))
            return rect;
    }
    return {};
}

// Pixels of an area that differ between two pictures of the same screen.
int changedPixels(const QImage &a, const QImage &b, const QRect &area)
{
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            changed += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > 90 ? 1 : 0;
        }
    }
    return changed;
}

// A day of two sessions, the one's still bars saved mirrored and the other's turned a quarter, and
// a friend who shares a session of the same track from the same backend. A lap of the one session
// is compared with a lap of the other and a lap of the friend's session, both added through the
// dialog. Each tile draws its own session's framing from the first picture it draws (overlays are
// off until then); the other session's tile plays that session's footage under that session's own
// overlay (the overlay's pixels go when overlays are switched off). The friend's lap is listed,
// without a tile. The title bar's back arrow
// then leads to the session page, and again to the day.
// In every language, no label of the workbench is cut.
void compareWithAnotherSessionAndAFriendIn(const QString &language, const testing::VirtualDisplay &display, const QString &program, const QDir &dir)
{
    ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
    const QString support = dir.filePath("support-" + language);
    const QString automation = dir.filePath("automation-" + language);
    const QString runtime = dir.filePath("runtime-" + language);
    const QString footage = dir.filePath("day footage " + language);
    const QString logs = dir.filePath("day logs " + language);
    prepareLanguageRun(language, support, runtime, {automation, footage, logs});
    if (::testing::Test::HasFatalFailure())
        return;
    // The first pictures are read without overlays over the bars.
    ASSERT_TRUE(JsonFilePreferencesStore(QDir(support).filePath("preferences.json")).setBool("desktop.lapAnalysis.videoOverlays", false));
    const QStringList day = testing::writeSampleDayLogs("aim/aim_mychron_kart_sskc_20hz.csv", logs, 3);
    ASSERT_EQ(day.size(), 3);
    const QString bob = "bob-e2e";
    QString friendsSessionId;
    // Each own session's framing: mirrored, quarter turns.
    QHash<QString, std::pair<bool, int>> framings;
    {
        SystemClock clock;
        auto backend = LocalCloudBackend::start(QDir(support).filePath(LocalCloudBackend::kFolderName), CloudBackendConfig {}, clock);
        const QString alice = QCoro::waitFor(backend->signInLocalAccountForTesting()).uid;
        CloudDocuments &documents = backend->backendDocuments();
        seedFriendWhoShares(documents, alice, bob, "Bob", "accepted");
        // The friend's objects, written as the friend.
        const auto friendsStorage = localCloudObjectStorage(
            std::shared_ptr<LocalCloudObjectStore>(&backend->objectStore(), [](LocalCloudObjectStore *) {}),
            [bob] { return CloudCaller::user(bob); });
        CloudSessionRecordingStore store(documents, *friendsStorage, clock);
        friendsSessionId = uploadFriendsSession(dir.filePath("bob's library " + language), day[2], store, bob).id;
        ASSERT_FALSE(friendsSessionId.isEmpty());
    }
    {
        testing::SampleLogLibrary samples(support);
        ASSERT_EQ(testing::runTask(samples.import(day.mid(0, 2))), QString());
        const auto sessions = testing::runTask(samples.library().loadSessions());
        ASSERT_EQ(sessions.size(), 2);
        FileSessionVideoLinkStore links(support);
        for (const SessionRecordingSummary &session : sessions) {
            const bool mirrored = framings.isEmpty();
            framings.insert(session.id, {mirrored, mirrored ? 0 : 1});
            const qint64 spanMs = session.startedAt.msecsTo(session.stoppedAt);
            ASSERT_GT(spanMs, 0);
            const QString path = QDir(footage).filePath(session.id + ".mp4");
            makeStillBarsClip(path, spanMs);
            if (::testing::Test::HasFatalFailure())
                return;
            SessionVideoSegment segment;
            segment.localPath = path;
            segment.groupId = "front";
            segment.sessionStartMs = 0;
            segment.sessionEndMs = spanMs;
            segment.durationMs = spanMs;
            segment.mirrorImage = framings.value(session.id).first;
            segment.rotationQuarterTurns = framings.value(session.id).second;
            testing::runTask(links.saveSegmentsUnchecked(session, {segment}));
        }
        testing::runTask(samples.library().closeForQuit());
    }
    writeSteps(automation, Json::parse(QStringLiteral(R"([
        {"click": "session-day-inspector-open-s*", "timeoutMs": 240000},
        {"click": "session-day-inspector-open-session"},
        {"waitVisible": "desktop-session-lap-rows", "timeoutMs": 240000},
        {"key": "Down", "to": "desktop-session-lap-rows"},
        {"key": "Return", "to": "desktop-session-lap-rows"},
        {"waitPictures": "lap-video-frame", "count": 1, "timeoutMs": 240000},
        {"report": "first-picture"},
        {"waitVisible": "lap-analysis-delta-chart", "timeoutMs": 240000},
        {"click": "lap-analysis-add-lap"},
        {"waitVisible": "add-comparison-lap-dialog"},
        {"click": "add-lap-session-*", "timeoutMs": 240000},
        {"click": "add-lap-lap-*", "timeoutMs": 240000},
        {"click": "add-comparison-lap-close"},
        {"waitPictures": "lap-video-frame", "count": 2, "timeoutMs": 240000},
        {"report": "first-pictures"},
        {"waitVisible": "lap-video-sound", "where": {"property": "audible", "equals": "false"}, "timeoutMs": 240000},
        {"click": "lap-analysis-add-lap"},
        {"waitVisible": "add-comparison-lap-dialog"},
        {"click": "add-lap-friend-%1", "timeoutMs": 240000},
        {"click": "add-lap-session-%1-%2"},
        {"click": "add-lap-lap-%1/*", "timeoutMs": 240000},
        {"waitVisible": "lap-list-%1/*", "timeoutMs": 240000},
        {"click": "add-comparison-lap-close"},
        {"waitPictures": "lap-video-frame", "count": 2, "timeoutMs": 240000},
        {"click": "lap-analysis-show-overlays"},
        {"waitVisible": "lap-video-overlay"},
        {"wheel": "lap-analysis-delta-chart", "at": [0.5, 0.5], "delta": 480, "modifiers": "Ctrl"},
        {"waitVisible": "lap-analysis-zoom-reset"},
        {"wait": 3000},
        {"report": "with-overlays"},
        {"click": "lap-analysis-show-overlays"},
        {"waitVisible": "lap-video-overlay", "absent": true},
        {"wait": 1000},
        {"report": "without-overlays"},
        {"click": "lap-analysis-show-overlays"},
        {"resize": [1600, 1080]},
        {"waitVisible": "lap-video-overlay"},
        {"wait": 1000},
        {"report": "friends-row"},
        {"click": "desktop-toolbar-back"},
        {"waitVisible": "desktop-session-lap-rows", "timeoutMs": 240000},
        {"report": "back-to-session"},
        {"click": "desktop-toolbar-back"},
        {"waitVisible": "session-day-inspector-open-s*", "timeoutMs": 240000},
        {"report": "back-to-day"}
    ])").arg(bob, friendsSessionId).toStdString()));
    QProcess app;
    const ChildProgramGuard ends(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)));
    const bool ran = runsSteps(app, automation);
    const QString log = readText(QDir(support).filePath("diagnostics/diagnostic_log.ndjson"));
    if (!ran) {
        for (const QString &name : QDir(automation).entryList({"*.png"}))
            QFile::copy(QDir(automation).filePath(name), QDir::current().filePath("desktop_lap_compared_" + language + "_" + name));
        ADD_FAILURE() << stepsReport(app, automation) << "\n" << log.right(20000).toStdString();
        stopAfterFailure(app);
        return;
    }
    EXPECT_TRUE(log.contains("Loading the video setup of a compared session.")) << "the other session's setup was not loaded";
    EXPECT_TRUE(log.contains("\"origin\":\"friendSession\"")) << "the friend's lap was not added";
    const Json with = parseJson(readText(QDir(automation).filePath("with-overlays.json")).toUtf8());
    const Json without = parseJson(readText(QDir(automation).filePath("without-overlays.json")).toUtf8());
    const QStringList shown = reportedNames(QDir(automation).filePath("with-overlays.json"));
    // Both own laps play footage, each under an overlay; the friend's lap is listed, with no tile.
    EXPECT_EQ(shown.count(QStringLiteral("lap-video-frame")), 2);
    EXPECT_EQ(shown.count(QStringLiteral("lap-video-overlay")), 2);
    const QString friendsRow = QStringLiteral("lap-list-%1/%2/").arg(bob, friendsSessionId);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const QString &name) { return name.startsWith(friendsRow); }))
        << shown.join(' ').toStdString();
    EXPECT_FALSE(std::any_of(shown.begin(), shown.end(), [&](const QString &name) { return name.startsWith("lap-video-" + bob); }));
    const QImage withShot(QDir(automation).filePath("with-overlays.png"));
    const QImage withoutShot(QDir(automation).filePath("without-overlays.png"));
    ASSERT_FALSE(withShot.isNull());
    ASSERT_FALSE(withoutShot.isNull());
    withShot.save(QDir::current().filePath("desktop_lap_compared_" + language + ".png"));
    withoutShot.save(QDir::current().filePath("desktop_lap_compared_" + language + "_without_overlays.png"));
    // Zoomed, with the friend's lap on the list: no label cut, the zoom chip's neither.
    const Json friends = parseJson(readText(QDir(automation).filePath("friends-row.json")).toUtf8());
    for (const Json *report : {&with, &friends})
        for (const Json &clipped : report->at("clipped"))
            ADD_FAILURE() << language.toStdString() << ": " << clipped.dump();
    EXPECT_TRUE(shown.contains("lap-analysis-zoom-reset"));
    QImage(QDir(automation).filePath("friends-row.png")).save(QDir::current().filePath("desktop_lap_compared_" + language + "_friends_row.png"));
    // The friend's lap names the friend before its session's date (each isolated in its own direction).
    bool named = false;
    for (const auto &[key, text] : friends.at("texts").items()) {
        QString source = QString::fromStdString(text.get<std::string>());
        source.remove(QRegularExpression(QStringLiteral("[\\x{2066}-\\x{2069}]")));
        named = named || (QString::fromStdString(key).startsWith("lap-analysis-source-" + bob + "/") && source.startsWith("Bob · "));
    }
    EXPECT_TRUE(named) << friends.at("texts").dump();
    // The tiles: this session's lap ("lap-video-<lap>-<start>") and the other session's ("lap-video-own/...").
    std::optional<QRect> ownTile;
    std::optional<QRect> otherTile;
    QString otherSessionId;
    const QRegularExpression thisSessionsTile(QStringLiteral("^lap-video-\\d+-\\d+$"));
    for (const auto &[key, box] : without.at("geometry").items()) {
        const QString name = QString::fromStdString(key);
        const QRect rect(box[0].get<int>(), box[1].get<int>(), box[2].get<int>(), box[3].get<int>());
        if (name.startsWith("lap-video-own/")) {
            otherTile = rect;
            otherSessionId = name.section('/', 1, 1);
        } else if (thisSessionsTile.match(name).hasMatch()) {
            ownTile = rect;
        }
    }
    ASSERT_TRUE(ownTile && otherTile) << without.at("geometry").dump();
    ASSERT_TRUE(framings.contains(otherSessionId)) << otherSessionId.toStdString();
    const std::pair<bool, int> otherFraming = framings.value(otherSessionId);
    framings.remove(otherSessionId);
    ASSERT_EQ(framings.size(), 1);
    const std::pair<bool, int> ownFraming = framings.begin().value();
    const auto expectFraming = [&](const QImage &shot, const QRect &frame, const std::pair<bool, int> &framing, const char *whose,
                                   const char *when) {
        ASSERT_FALSE(frame.isEmpty()) << whose << " " << when;
        const double shape = framing.second % 2 ? 240.0 / 320.0 : 320.0 / 240.0;
        EXPECT_NEAR(double(frame.width()) / frame.height(), shape, 0.03) << whose << " " << when;
        SCOPED_TRACE(std::string(whose) + " " + when);
        expectColourBars(shot, Json {{"frame", {frame.x(), frame.y(), frame.width(), frame.height()}}}, "frame", framing.first,
            framing.second);
    };
    // From the first pictures they drew: this session's tile alone, then with the other session's
    // (its lap added and the dialog closed before its footage is ready).
    const Json firstPicture = parseJson(readText(QDir(automation).filePath("first-picture.json")).toUtf8());
    const Json firstPictures = parseJson(readText(QDir(automation).filePath("first-pictures.json")).toUtf8());
    const QImage firstPictureShot(QDir(automation).filePath("first-picture.png"));
    const QImage firstPicturesShot(QDir(automation).filePath("first-pictures.png"));
    firstPicturesShot.save(QDir::current().filePath("desktop_lap_compared_" + language + "_first_pictures.png"));
    const QList<QRect> firstFrames = [&] {
        QList<QRect> frames;
        for (const auto &box : firstPictures.at("geometries").value("lap-video-frame", Json::array()))
            frames.append(QRect(box[0].get<int>(), box[1].get<int>(), box[2].get<int>(), box[3].get<int>()));
        std::sort(frames.begin(), frames.end(), [](const QRect &a, const QRect &b) { return a.x() < b.x(); });
        return frames;
    }();
    ASSERT_EQ(firstFrames.size(), 2) << firstPictures.at("geometries").dump();
    const QRect onlyFrame = boxWithin(firstPicture, "lap-video-frame", QRect(0, 0, 1 << 20, 1 << 20));
    expectFraming(firstPictureShot, onlyFrame, ownFraming, "this session's", "first picture");
    // Left to right as the band lays them out: this session's lap first (right to left in Arabic).
    const bool rightToLeft = language == "ar";
    expectFraming(firstPicturesShot, rightToLeft ? firstFrames[1] : firstFrames[0], ownFraming, "this session's", "first pictures");
    expectFraming(firstPicturesShot, rightToLeft ? firstFrames[0] : firstFrames[1], otherFraming, "the other session's", "first pictures");
    for (const auto &[tile, framing, whose] : {std::tuple {*otherTile, otherFraming, "the other session's"},
             std::tuple {*ownTile, ownFraming, "this session's"}}) {
        const QRect frame = boxWithin(without, "lap-video-frame", tile);
        expectFraming(withoutShot, frame, framing, whose, "later");
        // Its own overlay drawn over it: what changes when overlays are switched off.
        const int overlay = changedPixels(withShot, withoutShot, frame);
        EXPECT_GT(overlay, frame.width() * frame.height() / 100) << whose << " tile shows no overlay: " << overlay << " pixels changed";
    }
    // The title bar's back arrow: the session page, then the day.
    EXPECT_TRUE(reportedNames(QDir(automation).filePath("back-to-session.json")).contains("desktop-session-lap-rows"));
    EXPECT_FALSE(reportedNames(QDir(automation).filePath("back-to-session.json")).contains("lap-analysis-page"));
    const QStringList dayNames = reportedNames(QDir(automation).filePath("back-to-day.json"));
    EXPECT_TRUE(std::any_of(dayNames.begin(), dayNames.end(), [](const QString &name) { return name.startsWith("session-day-inspector-open-"); }));
    EXPECT_FALSE(dayNames.contains("desktop-session-lap-rows"));
    quit(app);
}

TEST_F(DesktopEndToEnd, ALapIsComparedWithAnotherOwnSessionsFilmedLapAndAFriendsLapThenTheBackArrowLeadsToTheSessionAndTheDay)
{
    compareWithAnotherSessionAndAFriendIn("en", display, program, QDir(dir.path()));
}

TEST_F(DesktopEndToEnd, TheLapComparedWithAFriendsLapReadsWholeInGerman)
{
    compareWithAnotherSessionAndAFriendIn("de", display, program, QDir(dir.path()));
}

TEST_F(DesktopEndToEnd, TheLapComparedWithAFriendsLapRunsRightToLeftInArabic)
{
    compareWithAnotherSessionAndAFriendIn("ar", display, program, QDir(dir.path()));
}

TEST_F(DesktopEndToEnd, TheLapVideoBandPlaysTheComparedLapsSideBySide)
{
    playLapVideoBandIn("en", display, program, QDir(dir.path()));
}

TEST_F(DesktopEndToEnd, TheLapVideoBandRunsRightToLeftInArabic)
{
    playLapVideoBandIn("ar", display, program, QDir(dir.path()));
}

} // namespace
} // namespace quintrel::end_to_end
