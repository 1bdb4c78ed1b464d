// Accounts on the embedded backend: a link redeemed by another process gets no token, a signed-out
// owner signs in again from the sign-in page, and friends see only what is shared with them.
#include "apps/desktop/runner/tests/end_to_end/desktop_end_to_end_fixture.h"

namespace quintrel::end_to_end {
namespace {

// A cloud session of three timed laps of about a minute, the first the best, for sharing runs.
SessionRecordingSummary sharedSessionOfThreeLaps(
    const QString &id, const QString &car, const QString &track, const QDateTime &startedAt)
{
    // Every field that varies comes from the caller. The track id is fixed, so two sessions made
    // here share "track-1" even when their track names differ.
    SessionRecordingSummary session;
    session.id = id;
    session.carName = car;
    session.trackId = "track-1";
    session.trackName = track;
    session.startedAt = startedAt;
    // Fifteen minutes, well past the end of the third lap at 185,750 ms, so all laps lie inside
    // the session.
    session.stoppedAt = startedAt.addSecs(900);
    for (int n = 1; n <= 3; ++n) {
        SessionLapSummary lap;
        lap.number = n;
        // Laps start 62 s apart and last 61,250, 61,500 and 61,750 ms: lap 1 runs 0 to 61,250, lap
        // 2 62,000 to 123,500, lap 3 124,000 to 185,750. They must not overlap, so a duration may
        // not reach 62,000 ms.
        lap.startedAtMs = (n - 1) * 62'000;
        lap.durationMs = 61'000 + n * 250;
        lap.endedAtMs = lap.startedAtMs + lap.durationMs;
        // Has to agree with the durations above: lap 1 is the shortest because each later lap adds
        // 250 ms.
        lap.isBest = n == 1;
        session.laps.append(lap);
    }
    return session;
}

// Files of the support folder outside the backend's own folder and the logs.
QStringList libraryFiles(const QString &support)
{
    QStringList files;
    // Hidden files are listed too, since without that flag a file whose name starts with a dot
    // would escape the comparison.
    QDirIterator it(support, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(support).relativeFilePath(it.next());
        // The prefixes are compared with the path relative to the support folder, and the closing
        // slash keeps the match to whole folder names. The secrets folder is left out as well, so
        // the list says nothing about changes there.
        if (!path.startsWith("local_cloud/") && !path.startsWith("diagnostics/") && !path.startsWith("secrets/"))
            files.append(path);
    }
    return files;
}

// The program signs its owner in by the proof in its own support folder; another process on the
// computer that starts a link on that backend and redeems it hears only "pending", and cannot
// approve its own code.
TEST_F(DesktopEndToEnd, AnotherProcessThatStartsAndRedeemsALinkGetsNoToken)
{
    QProcess app;
    // Made before the start, because a QProcess takes its standard error file only when it starts.
    // Being declared after the process, it is also destroyed first, while the process it refers to
    // still exists.
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)));
    // Octal 0600: the file's owner may read and write it, and no other account on the computer may
    // do either.
    EXPECT_EQ(modeOf(QDir(support).filePath("local_cloud/owner.secret")), 0600);
    const QString logPath = QDir(support).filePath("diagnostics/diagnostic_log.ndjson");
    quint16 port = 0;
    // The log holds one JSON record a line. A line that does not parse is passed over, and if
    // several records match, the last one gives the port.
    for (const QString &line : readText(logPath).split('\n', Qt::SkipEmptyParts)) {
        const auto record = tryParseJson(line.toUtf8());
        if (record && jsonString(*record, "message") == QStringLiteral("Local backend started."))
            port = quint16(QUrl(jsonString(record->value("fields", Json::object()), "origin").value_or(QString())).port());
    }
    ASSERT_GT(port, 0) << "the backend's address is not in the log";

    // Each call opens its own connection and carries no Authorization header, so the backend sees
    // a caller without an account. The arguments travel under "data" and the answer is read from
    // "result". No answer gives a default response, which the status checks then judge.
    auto call = [port](const QByteArray &name, const Json &data) {
        quintrel::testing::LoopbackHttpTestClient client(port);
        const QByteArray body = toJsonBytes(Json {{"data", data}});
        client.send("POST /" + name + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
            + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        return client.next().value_or(quintrel::testing::LoopbackHttpTestResponse {});
    };
    // This test plays the other process: it knows only the port and never reads the proof in the
    // support folder.
    const auto started = call("startDesktopLink", Json {{"appId", "quintrel-desktop-local"}, {"needsSdkAppCheck", true}});
    ASSERT_EQ(started.status, 200) << started.body.toStdString();
    const Json link = parseJson(started.body).at("result");
    // Asking repeatedly shows that the answer does not change with time or with the number of
    // polls while nobody approves the code.
    for (int poll = 0; poll < 3; ++poll) {
        const auto polled = call("redeemDesktopLink", Json {{"userCode", link.at("userCode")}, {"secret", link.at("secret")}});
        ASSERT_EQ(polled.status, 200);
        const Json answer = parseJson(polled.body).at("result");
        // The whole object is compared, so any extra field in the answer fails the test, not just
        // a token.
        EXPECT_EQ(answer, Json({{"status", "pending"}}));
        EXPECT_FALSE(answer.contains("token"));
    }
    // 401 rather than 403: the call names no account at all, so it is turned away before the code
    // matters.
    EXPECT_EQ(call("approveDesktopLink", Json {{"userCode", link.at("userCode")}}).status, 401);
    // Read afresh, because the text read for the port dates from before the link existed. Neither
    // half of the link may appear in what was logged since.
    const QString log = readText(logPath);
    EXPECT_FALSE(log.contains(QString::fromStdString(link.at("userCode").get<std::string>())));
    EXPECT_FALSE(log.contains(QString::fromStdString(link.at("secret").get<std::string>())));
    quit(app);
}

// "Sign out" leaves the owner on the sign-in page, with a code that nothing approves by itself,
// until "Sign in on this computer" is pressed there.
TEST_F(DesktopEndToEnd, SignedOutTheOwnerSignsInAgainOnlyFromTheSignInPage)
{
    ASSERT_TRUE(QDir().mkpath(automation));
    {
        // The inner scope closes the file, which flushes it, before the program starts and can
        // look for its steps.
        QFile steps(QDir(automation).filePath("steps.json"));
        ASSERT_TRUE(steps.open(QIODevice::WriteOnly));
        // The "signed-out" report is taken after both the button and the code are visible and
        // before the button is pressed, so it records the page while nobody is signed in. Moving
        // it behind the click would make the checks on that report meaningless.
        steps.write(R"([{"click":"desktop-sidebar-account"},{"trigger":"signOut"},{"waitVisible":"desktop-sign-in-owner"},)"
                    R"({"waitVisible":"desktop-sign-in-code"},{"report":"signed-out"},{"click":"desktop-sign-in-owner"},)"
                    R"({"waitVisible":"desktop-sidebar-account"},{"report":"signed-in-again"}])");
    }
    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)));
    const QString donePath = QDir(automation).filePath("steps-done.json");
    // Waiting for this file covers the whole script. The reports are read only afterwards, so they
    // need no waits of their own.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(donePath); }, kStepBoundMs));
    const Json done = parseJson(readText(donePath).toUtf8());
    // A null "failed" means that no step failed. Otherwise the full result is printed, since the
    // later checks would only show the consequences.
    ASSERT_TRUE(done.at("failed").is_null()) << done.dump();
    // Reads the object names that a report step stored in the automation folder under the report's
    // own name, so "signed-out" is read from signed-out.json.
    auto shownNames = [&](const char *report) {
        const Json shown = parseJson(readText(QDir(automation).filePath(QString(report) + ".json")).toUtf8());
        QStringList names;
        for (const auto &name : shown.at("objectNames"))
            names << QString::fromStdString(name.get<std::string>());
        return names;
    };
    const QStringList signedOut = shownNames("signed-out");
    EXPECT_TRUE(signedOut.contains("desktop-sign-in-page"));
    // The sidebar's account button marks the signed-in shell. Its absence here and its presence in
    // the second report show the change in both directions.
    EXPECT_FALSE(signedOut.contains("desktop-sidebar-account"));
    EXPECT_TRUE(shownNames("signed-in-again").contains("desktop-sidebar-account"));
    quit(app);
    // Checked after the program has quit, so what it saves on leaving is included. Both a false
    // value and a missing key pass; the text is matched with its single space after the colon.
    EXPECT_FALSE(readText(QDir(support).filePath("preferences.json")).contains("\"desktop.auth.ownerSignedOut\": true"));
}

// Member B, written on A's embedded backend before A starts: a profile, a friend request, a grant
// and an uploaded session. A sets up a profile, accepts, and opens B's session read-only.
TEST_F(DesktopEndToEnd, AFriendsRequestAndSharedSessionReachTheCommunityPage)
{
    // The steps below spell this id out in object names such as "friend-request-bob-e2e", and the
    // session id "e2e-shared" likewise. Changing either here means changing the steps too.
    const QString bob = "bob-e2e";
    {
        // The backend lives only in this scope: it must be gone before the program starts its own
        // on the same folder. The clock comes first because the backend and the store both take
        // it, and locals are destroyed in reverse order.
        SystemClock clock;
        auto backend = LocalCloudBackend::start(QDir(support).filePath(LocalCloudBackend::kFolderName), CloudBackendConfig {}, clock);
        // The seeded request and grant have to name the owner, so the local account is signed in
        // once here to learn its uid.
        const QString alice = QCoro::waitFor(backend->signInLocalAccountForTesting()).uid;
        CloudDocuments &documents = backend->backendDocuments();
        // The request is left "pending", because the script has to find an accept button to click.
        // The markup in the display name does not affect the steps, which find Bob by his id.
        seedFriendWhoShares(documents, alice, bob, "Bob <b>B</b>", "pending");
        const SessionRecordingSummary session = sharedSessionOfThreeLaps(
            "e2e-shared", "Bob's car", "Friend Ring", QDateTime(QDate(2026, 5, 2), QTime(9, 30), QTimeZone::utc()));
        CloudSessionRecordingStore store(documents, backend->storage(), clock);
        // Saved under Bob's uid, not the owner's, so the owner's page can reach the session only
        // through the share.
        QCoro::waitFor(store.saveSession(false, session, QDateTime::currentDateTimeUtc(), bob));
    }
    // Taken after the seeding and before the start, so a difference from the later list is the
    // program's own doing.
    const QStringList before = libraryFiles(support);
    ASSERT_TRUE(QDir().mkpath(automation));
    {
        QFile steps(QDir(automation).filePath("steps.json"));
        ASSERT_TRUE(steps.open(QIODevice::WriteOnly));
        // The save button is clicked only once it is enabled, after both profile fields are typed.
        // The request must be accepted before the shared list is opened, and each click waits for
        // the object it needs, so the script depends on no fixed delays.
        steps.write(R"([{"click":"desktop-sidebar-community"},{"waitVisible":"community-profile-setup"},{"report":"community-setup"},)"
                    R"({"type":"Alice","into":"community-profile-display-name"},{"type":"alice_r","into":"community-profile-username"},)"
                    R"({"waitFor":"community-profile-save","enabled":true},{"click":"community-profile-save"},)"
                    R"({"waitVisible":"community-sections"},{"click":"community-index-people"},)"
                    R"({"waitVisible":"friend-request-bob-e2e"},{"report":"community-request"},)"
                    R"({"click":"community-accept-bob-e2e"},{"waitVisible":"friend-bob-e2e"},)"
                    R"({"click":"community-people-surface-shared"},{"waitVisible":"shared-friend-bob-e2e"},)"
                    R"({"click":"shared-friend-bob-e2e"},{"waitVisible":"shared-session-e2e-shared"},)"
                    R"({"click":"shared-session-e2e-shared"},{"waitVisible":"session-detail-page"},)"
                    R"({"report":"community-shared-session"}])");
    }
    QProcess app;
    const ChildProgramGuard appEnds(app);
    ASSERT_TRUE(startUntilShellShown(app, program, programEnvironment(display, support, automation, runtime)));
    const QString donePath = QDir(automation).filePath("steps-done.json");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(donePath); }, kStepBoundMs));
    const Json done = parseJson(readText(donePath).toUtf8());
    ASSERT_TRUE(done.at("failed").is_null()) << done.dump();

    auto shownNames = [&](const char *report) {
        const Json shown = parseJson(readText(QDir(automation).filePath(QString(report) + ".json")).toUtf8());
        QStringList names;
        for (const auto &name : shown.at("objectNames"))
            names << QString::fromStdString(name.get<std::string>());
        return names;
    };
    // The setup page still offers a way to sign out, so an owner without a profile is not held
    // there.
    EXPECT_TRUE(shownNames("community-setup").contains("community-profile-sign-out"));
    EXPECT_TRUE(shownNames("community-request").contains("community-accept-bob-e2e"));
    const QStringList session = shownNames("community-shared-session");
    // The library's session page, read-only: its lap table and no export command.
    for (const char *expected : {"community-shared-session", "session-detail-page", "session-lap-table", "desktop-session-lap-rows"})
        EXPECT_TRUE(session.contains(QLatin1String(expected))) << expected;
    // Both export commands are checked by name, since either one alone would mean that the page is
    // not read-only.
    EXPECT_FALSE(session.contains("desktop-session-data-export-action"));
    EXPECT_FALSE(session.contains("desktop-session-export-action"));
    // Each report leaves a picture beside its JSON file. A point near the corner must differ in
    // colour from the centre, which a picture of one flat colour would fail even though its object
    // names were complete.
    for (const char *shot : {"community-setup", "community-request", "community-shared-session"}) {
        const QImage image(QDir(automation).filePath(QString(shot) + ".png"));
        ASSERT_FALSE(image.isNull()) << shot;
        EXPECT_NE(image.pixel(20, 20), image.pixel(image.width() / 2, image.height() / 2)) << shot;
    }
    // With this variable set to a path, the last picture is kept there after the test. QFile::copy
    // does not overwrite, so a file already at that path stays as it is.
    if (const QByteArray keep = qgetenv("QUINTREL_E2E_SHOT"); !keep.isEmpty())
        QFile::copy(QDir(automation).filePath("community-shared-session.png"), QString::fromLocal8Bit(keep));
    // The program ends before the files are listed, so anything it writes on leaving is counted.
    quit(app);

    // The friend's session was read in memory only: nothing of it reached the library's files.
    const QStringList after = libraryFiles(support);
    // No path may carry the session's id, wherever in the library it lies.
    for (const QString &file : after) {
        EXPECT_FALSE(file.contains("e2e-shared")) << file.toStdString();
    }
    // New files as such are allowed, since a first run may create its own. Only a new file under
    // sessions/ would mean that a session was stored.
    for (const QString &file : after) {
        if (!before.contains(file)) {
            EXPECT_FALSE(file.startsWith("sessions/")) << file.toStdString();
        }
    }
}

// One raw HTTP/1.1 request to a loopback port, and its answer.
quintrel::testing::LoopbackHttpTestResponse loopbackRequest(quint16 port, const QByteArray &method, const QByteArray &target,
    const QByteArray &contentType, const QByteArray &body, const QByteArray &bearer = {})
{
    // An empty bearer or content type leaves its header out altogether, which is how the test asks
    // without a token. Content-Length is sent even for an empty body, as "0".
    quintrel::testing::LoopbackHttpTestClient client(port);
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (!bearer.isEmpty())
        head += "Authorization: Bearer " + bearer + "\r\n";
    if (!contentType.isEmpty())
        head += "Content-Type: " + contentType + "\r\n";
    client.send(head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    return client.next().value_or(quintrel::testing::LoopbackHttpTestResponse {});
}

// Three installs on one computer and one embedded backend: A runs it; B and C copy the
// configuration it writes for members, show their codes, and A approves each in Settings. Each
// signs in as a member of its own. A and B become friends by username and A shares with B, who
// opens A's session read-only and a lap of it; C, no friend, finds nothing shared, and its own
// token, used in raw requests, reads nothing of A's.
TEST_F(DesktopEndToEnd, TwoOtherInstallsJoinTheOwnersBackendAndOnlyTheFriendReadsWhatTheOwnerShares)
{
    // Declared outside the scope below because the uid is needed long after that backend is gone:
    // in B's second script and in C's raw requests.
    QString owner;
    {
        SystemClock clock;
        auto backend = LocalCloudBackend::start(QDir(support).filePath(LocalCloudBackend::kFolderName), CloudBackendConfig {}, clock);
        owner = QCoro::waitFor(backend->signInLocalAccountForTesting()).uid;
        // This document has to exist, so that the 403 C gets for it later is a refusal and cannot
        // be taken for a missing document.
        QCoro::waitFor(backend->backendDocuments().set(
            DocumentRef::at("users/" + owner + "/settings/app"), Json {{"schemaVersion", 1}, {"note", "the owner's"}}));
        const SessionRecordingSummary session = sharedSessionOfThreeLaps(
            "e2e-owners", "A's car", "Owner Ring", QDateTime(QDate(2026, 5, 3), QTime(10, 0), QTimeZone::utc()));
        CloudSessionRecordingStore store(backend->backendDocuments(), backend->storage(), clock);
        QCoro::waitFor(store.saveSession(false, session, QDateTime::currentDateTimeUtc(), owner));
    }
    ASSERT_TRUE(QDir().mkpath(automation));
    // The owner's script and this test take turns through files: each "typeFile" step waits up to
    // 240 s for a file that the test writes only when a member has got far enough. Ctrl+A selects
    // B's code so that C's replaces it. No step clicks the share switch; the script waits until it
    // is enabled and checked.
    writeSteps(automation, Json::parse(R"([
        {"click": "desktop-sidebar-settings"},
        {"waitVisible": "desktop-link-approval-code"},
        {"typeFile": "b-code.txt", "into": "desktop-link-approval-code", "timeoutMs": 240000},
        {"click": "desktop-link-approval-approve"},
        {"waitVisible": "desktop-link-approval-status"},
        {"report": "approved-b"},
        {"key": "Ctrl+A", "to": "desktop-link-approval-code"},
        {"typeFile": "c-code.txt", "into": "desktop-link-approval-code", "timeoutMs": 240000},
        {"click": "desktop-link-approval-approve"},
        {"wait": 500},
        {"report": "approved-c"},
        {"click": "desktop-sidebar-community"}, {"waitVisible": "community-profile-setup"},
        {"type": "Alice", "into": "community-profile-display-name"}, {"type": "alice_a", "into": "community-profile-username"},
        {"waitFor": "community-profile-save", "enabled": true}, {"click": "community-profile-save"},
        {"waitVisible": "community-sections"}, {"click": "community-index-people"},
        {"click": "community-add-friend", "posted": true},
        {"typeFile": "b-handle.txt", "into": "community-add-friend-field", "timeoutMs": 240000},
        {"key": "Return", "to": "community-add-friend-field"},
        {"waitVisible": "friend-[A-Za-z0-9]+", "pattern": true, "timeoutMs": 240000},
        {"click": "friend-[A-Za-z0-9]+", "pattern": true},
        {"waitFor": "community-share-data", "enabled": true},
        {"waitFor": "community-share-data", "property": "checked", "equals": true, "timeoutMs": 240000},
        {"report": "shared"}
    ])"));
    QProcess a;
    const ChildProgramGuard aEnds(a, "the owner's program");
    ASSERT_TRUE(startUntilShellShown(a, program, programEnvironment(display, support, automation, runtime)));

    // What another install copies to name this backend.
    const QString memberConfigPath = QDir(support).filePath(QStringLiteral("local_cloud/") + LocalCloudBackend::kMemberConfigFileName);
    // The running owner's program writes this file, so it is waited for rather than expected at
    // once.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(memberConfigPath); }, kStepBoundMs));
    const Json memberConfig = parseJson(readText(memberConfigPath).toUtf8());
    // The raw requests at the end go to the same backend that B and C are configured for, since
    // both take the address from this file.
    const quint16 port = quint16(QUrl(QString::fromStdString(memberConfig.at("documentsEndpoint").get<std::string>())).port());
    ASSERT_GT(port, 0);

    // The guard refers to the process, so it stands after it and is destroyed first. It is a
    // pointer because it can be made only once the member's name is set, just before the start.
    struct Member {
        QString name;
        QString support;
        QString automation;
        QProcess process;
        std::unique_ptr<ChildProgramGuard> ends;
    };
    // QProcess can be neither copied nor moved, and the guards hold references, so the members
    // stay at fixed heap addresses while the vector grows. Declared after the owner's process,
    // they also end before it when the test leaves early.
    std::vector<std::unique_ptr<Member>> members;
    // The order counts: members[0] is B and members[1] is C below, and the owner's script types
    // B's code first.
    for (const char *name : {"b", "c"}) {
        auto member = std::make_unique<Member>();
        member->name = QString::fromLatin1(name);
        member->support = dir.filePath("support-" + member->name);
        member->automation = dir.filePath("automation-" + member->name);
        prepareSupportFolder(member->support);
        ASSERT_TRUE(QDir().mkpath(member->automation));
        // In place before the start, so the member joins the owner's backend from its first run.
        ASSERT_TRUE(QFile::copy(memberConfigPath, QDir(member->support).filePath("backend.json")));
        // A script of its own for the sign-in page. The steps.json written below needs the shell,
        // which appears only after the owner's approval.
        writeSteps(member->automation, Json::parse(R"([{"waitVisible": "desktop-sign-in-code", "timeoutMs": 240000}, {"report": "sign-in"}])"),
            "sign-in-steps.json");
        // B befriends the owner, and on its next start opens the shared session and a lap of it; C, no
        // friend, finds nothing shared.
        const QString profile = QStringLiteral(R"({"click": "desktop-sidebar-community"}, {"waitVisible": "community-profile-setup"},
            {"type": "%1", "into": "community-profile-display-name"}, {"type": "%2", "into": "community-profile-username"},
            {"waitFor": "community-profile-save", "enabled": true}, {"click": "community-profile-save"},
            {"waitVisible": "community-sections"}, {"report": "profile"}, {"click": "community-index-people"})")
                                    .arg(member->name == "b" ? "Bob" : "Carl", member->name == "b" ? "bob_b" : "carl_c");
        // B waits long, because its request comes only after the owner has approved both members
        // and made a profile. C has no object to wait for, since it should find nothing, so it
        // pauses for 6 s before its report to give a wrong entry time to appear.
        const QString rest = member->name == "b"
            ? QStringLiteral(R"({"waitVisible": "friend-request-[A-Za-z0-9]+", "pattern": true, "timeoutMs": 240000},
                {"click": "community-accept-[A-Za-z0-9]+", "pattern": true},
                {"waitVisible": "friend-[A-Za-z0-9]+", "pattern": true}, {"report": "friends"})")
            : QStringLiteral(R"({"click": "community-people-surface-shared"}, {"wait": 6000}, {"report": "shared"})");
        writeSteps(member->automation, Json::parse(("[" + profile + ", " + rest + "]").toStdString()));
        QProcessEnvironment environment = programEnvironment(display, member->support, member->automation, runtime);
        member->process.setProcessEnvironment(environment);
        // Must come before the start, as for the owner's program, and the name tells the members'
        // printed output apart.
        member->ends = std::make_unique<ChildProgramGuard>(member->process, "member " + member->name.toStdString());
        member->process.start(program, {});
        ASSERT_TRUE(member->process.waitForStarted(10'000));
        members.push_back(std::move(member));
    }

    // Each shows a code and waits for the owner; the owner's Settings approve them one by one.
    for (auto &member : members) {
        const QString report = QDir(member->automation).filePath("sign-in.json");
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(report); }, kStepBoundMs))
            << member->name.toStdString() << " showed no code; its steps: "
            << readText(QDir(member->automation).filePath("sign-in-steps-done.json")).toStdString() << "\n"
            << readText(QDir(member->support).filePath("diagnostics/diagnostic_log.ndjson")).right(6000).toStdString();
        const Json shown = parseJson(readText(report).toUtf8());
        // A report also holds shown texts by object name. A missing entry becomes an empty string,
        // which the next line rejects together with the whole report.
        const QString code = QString::fromStdString(shown.at("texts").value("desktop-sign-in-code", std::string()));
        ASSERT_FALSE(code.isEmpty()) << shown.dump();
        EXPECT_TRUE(shown.at("texts").contains("desktop-sign-in-instructions"));
        // The code has not been handed to the owner yet, so a shell shown at this point would mean
        // a sign-in without approval.
        EXPECT_FALSE(QFile::exists(QDir(member->automation).filePath("shell.json"))) << "signed in before the owner approved";
        // The owner's script is already looking for this file. Written atomically, it appears
        // whole, so half a code is never typed.
        writeFileAtomically(QDir(automation).filePath(member->name + "-code.txt"), code.toUtf8());
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(QDir(member->automation).filePath("shell.json")); }, kStepBoundMs))
            << member->name.toStdString() << " was not signed in after the owner's approval; the owner's steps: "
            << readText(QDir(automation).filePath("steps-done.json")).toStdString() << "\n"
            << readText(QDir(member->support).filePath("diagnostics/diagnostic_log.ndjson")).right(6000).toStdString();
    }
    const QString doneAPath = QDir(automation).filePath("steps-done.json");

    // Each member is an account of its own, kept in its own support folder's secret file.
    std::map<QString, std::pair<QString, QString>> signedIn; // name: uid, refresh token
    for (auto &member : members) {
        // The file gives the uid for the comparisons below and the refresh token with which this
        // test later acts as C.
        const QString secret = QDir(member->support).filePath("secrets/hosted_identity");
        EXPECT_EQ(modeOf(secret), 0600);
        const Json kept = parseJson(readText(secret).toUtf8());
        signedIn[member->name] = {QString::fromStdString(kept.at("user").at("uid").get<std::string>()),
            QString::fromStdString(kept.at("refreshToken").get<std::string>())};
    }
    // All three pairs are compared: two members might differ from each other while one of them
    // still was the owner.
    EXPECT_NE(signedIn["b"].first, signedIn["c"].first);
    EXPECT_NE(signedIn["b"].first, owner);
    EXPECT_NE(signedIn["c"].first, owner);

    // Once B has its username, the owner asks B by it; B accepts, and the owner shares with B.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(QDir(members[0]->automation).filePath("profile.json")); }, kStepBoundMs))
        << readText(QDir(members[0]->automation).filePath("steps-done.json")).toStdString();
    writeFileAtomically(QDir(automation).filePath("b-handle.txt"), "bob_b");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(QDir(automation).filePath("shared.json")); }, kStepBoundMs))
        << readText(doneAPath).toStdString();
    // B's page read who shares with it when People first showed, before the owner shared, and
    // does not ask again while it lives: B starts again, and its new page finds the owner.
    {
        Member &b = *members[0];
        const QString firstRun = QDir(b.automation).filePath("steps-done.json");
        // The first script must have ended before B is stopped, or the friendship could be cut off
        // halfway.
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(firstRun); }, kStepBoundMs));
        ASSERT_TRUE(parseJson(readText(firstRun).toUtf8()).at("failed").is_null()) << readText(firstRun).toStdString();
        quit(b.process);
        // A new folder keeps the first run's steps-done.json and reports from being taken for the
        // second run's. The member itself is changed, so the loop and the checks below look here
        // as well.
        b.automation = dir.filePath("automation-b-again");
        ASSERT_TRUE(QDir().mkpath(b.automation));
        writeSteps(b.automation, Json::parse(QStringLiteral(R"([
            {"click": "desktop-sidebar-community"}, {"waitVisible": "community-sections"}, {"click": "community-index-people"},
            {"click": "community-people-surface-shared"},
            {"waitVisible": "shared-friend-%1", "timeoutMs": 240000}, {"click": "shared-friend-%1"},
            {"waitVisible": "shared-session-e2e-owners", "timeoutMs": 240000}, {"click": "shared-session-e2e-owners"},
            {"waitVisible": "session-detail-page"}, {"report": "session"},
            {"click": "desktop-session-lap-rows", "at": [0.5, 0.08]},
            {"waitVisible": "desktop-session-analyze-lap"}, {"click": "desktop-session-analyze-lap"},
            {"waitVisible": "lap-analysis-page"}, {"report": "lap"}
        ])").arg(owner).toStdString()));
        // The support folder stays the same, so B is still signed in and needs no sign-in script.
        // The guard goes on watching this process, and its file is opened for appending, so the
        // output of both runs is kept.
        b.process.setProcessEnvironment(programEnvironment(display, b.support, b.automation, runtime));
        b.process.start(program, {});
        ASSERT_TRUE(b.process.waitForStarted(10'000));
    }
    for (auto &member : members) {
        // For B this is the result of the second run, for C that of its only one.
        const QString done = QDir(member->automation).filePath("steps-done.json");
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(done); }, kStepBoundMs)) << member->name.toStdString();
        // The streamed text is built only if the check fails. It picks the log lines about sharing
        // or errors, cuts each to 400 characters and keeps the last 5,000 of the whole.
        EXPECT_TRUE(parseJson(readText(done).toUtf8()).at("failed").is_null()) << member->name.toStdString() << ": " << readText(done).toStdString()
            << "\nowner: " << readText(doneAPath).toStdString() << "\n" << [&] {
                   QStringList lines;
                   for (const QString &line : readText(QDir(member->support).filePath("diagnostics/diagnostic_log.ndjson")).split('\n'))
                       if (line.contains("community") || line.contains("shar") || line.contains("error"))
                           lines << line.left(400);
                   return lines.join('\n').right(5000).toStdString();
               }();
    }
    EXPECT_TRUE(parseJson(readText(doneAPath).toUtf8()).at("failed").is_null()) << readText(doneAPath).toStdString();
    // Unlike a plain parse, this gives an empty list for a report that does not parse or has no
    // names. A check that a name is absent therefore leans on the check above that no step of the
    // script failed.
    const auto namesIn = [](const QString &report) {
        QStringList names;
        for (const auto &name : tryParseJson(readText(report).toUtf8()).value_or(Json::object()).value("objectNames", Json::array()))
            names << QString::fromStdString(name.get<std::string>());
        return names;
    };
    // B reads the owner's session read-only, on the session page and in the lap workbench.
    const QStringList session = namesIn(QDir(members[0]->automation).filePath("session.json"));
    for (const char *expected : {"community-shared-session", "session-detail-page", "desktop-session-lap-rows"})
        EXPECT_TRUE(session.contains(QLatin1String(expected))) << expected;
    EXPECT_FALSE(session.contains("desktop-session-export-action"));
    EXPECT_FALSE(session.contains("desktop-session-data-export-action"));
    EXPECT_TRUE(namesIn(QDir(members[0]->automation).filePath("lap.json")).contains("lap-analysis-page"));
    // C sees nothing of the owner's.
    const QStringList cShared = namesIn(QDir(members[1]->automation).filePath("shared.json"));
    EXPECT_FALSE(cShared.contains("shared-friend-" + owner)) << cShared.join(' ').toStdString();

    // C's own token, in raw requests: its own documents open, none of the owner's.
    const auto refreshed = loopbackRequest(port, "POST", "/v1/token?key=local", "application/x-www-form-urlencoded",
        "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(signedIn["c"].second));
    ASSERT_EQ(refreshed.status, 200) << refreshed.body.toStdString();
    const QByteArray cToken = QByteArray::fromStdString(parseJson(refreshed.body).at("id_token").get<std::string>());
    const QByteArray root = "/v1/projects/quintrel-local/databases/(default)/documents";
    // 403, not 401: the backend knows who C is and refuses all the same.
    EXPECT_EQ(loopbackRequest(port, "GET", root + "/users/" + owner.toUtf8() + "/settings/app", {}, {}, cToken).status, 403);
    // C may never have saved settings, so 404 is as good as 200 here. Either shows that the token
    // works and that the refusals around it concern the owner's data, not the token.
    const int ownRead = loopbackRequest(port, "GET", root + "/users/" + signedIn["c"].first.toUtf8() + "/settings/app", {}, {}, cToken).status;
    EXPECT_TRUE(ownRead == 200 || ownRead == 404) << ownRead;
    // A query for the whole collection, because refusing single documents would not show that
    // listing them is refused too.
    const QByteArray ownersSessions = toJsonBytes(Json {{"structuredQuery", {{"from", Json::array({Json {{"collectionId", "sessions"}}})}}}});
    EXPECT_EQ(loopbackRequest(port, "POST", root + "/users/" + owner.toUtf8() + ":runQuery", "application/json", ownersSessions, cToken).status, 403);
    // The document's name inside the body starts at "projects/", without the "/v1/" that the
    // request paths have.
    const QByteArray write = toJsonBytes(Json {{"writes", Json::array({Json {{"update",
        {{"name", "projects/quintrel-local/databases/(default)/documents/users/" + owner.toStdString() + "/settings/app"},
            {"fields", {{"note", {{"stringValue", "C's"}}}}}}}}})}});
    EXPECT_EQ(loopbackRequest(port, "POST", root + ":commit", "application/json", write, cToken).status, 403);
    // The id of a share joins two uids with a double underscore, the owner's first. C is neither
    // of the two, so even the fact of the sharing stays closed to it.
    EXPECT_EQ(loopbackRequest(port, "GET", root + "/dataShares/" + owner.toUtf8() + "__" + signedIn["b"].first.toUtf8(), {}, {}, cToken).status, 403);
    // The object's path must be a single segment of the URL, so its slashes are encoded as %2F. No
    // session "s" was saved: the refusal has to come from the path, before it matters whether the
    // object exists.
    EXPECT_EQ(loopbackRequest(port, "GET", "/v0/b/local/o/" + QUrl::toPercentEncoding("users/" + owner + "/sessions/s/gps.csv.gz") + "?alt=media",
                  {}, {}, cToken).status,
        403);
    // Without a token nothing opens; and a process that starts and redeems a link on its own gets none.
    EXPECT_EQ(loopbackRequest(port, "GET", root + "/users/" + owner.toUtf8() + "/settings/app", {}, {}).status, 401);
    // The app id comes from the copied configuration, so this caller knows as much as a real
    // member does before approval, and still gets no further than "pending".
    const auto started = loopbackRequest(port, "POST", "/startDesktopLink", "application/json",
        toJsonBytes(Json {{"data", {{"appId", memberConfig.at("appId")}}}}));
    ASSERT_EQ(started.status, 200) << started.body.toStdString();
    const Json link = parseJson(started.body).at("result");
    const auto polled = loopbackRequest(port, "POST", "/redeemDesktopLink", "application/json",
        toJsonBytes(Json {{"data", {{"userCode", link.at("userCode")}, {"secret", link.at("secret")}}}}));
    EXPECT_EQ(parseJson(polled.body).at("result"), Json({{"status", "pending"}}));

    // The members go first, while the backend they use is still running inside the owner's
    // program.
    for (auto &member : members)
        quit(member->process);
    quit(a);
}

} // namespace
} // namespace quintrel::end_to_end
