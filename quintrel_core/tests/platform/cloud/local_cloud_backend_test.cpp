/*
 * Starts the embedded backend on a temporary folder and drives it over loopback HTTP and through
 * its in-process services, which share the same stored data. HTTP requests carry their own tokens,
 * while calls through the backend's identity, documents and storage act as whoever is signed in
 * there. The tests cover device linking, access to objects and documents, bug reports, restarts,
 * file modes, early refusal and behaviour under many open sockets. Time given to the backend is
 * fake and moves when a test moves it; the response limits are measured in real time.
 */
#include "quintrel_core/platform/cloud/cloud_backend_codes.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/cloud_documents.h"
#include "quintrel_core/platform/cloud/cloud_identity.h"
#include "quintrel_core/platform/cloud/cloud_object_storage.h"
#include "quintrel_core/platform/cloud/hosted/hosted_cloud_backend.h"
#include "quintrel_core/platform/cloud/hosted/hosted_cloud_documents.h"
#include "quintrel_core/platform/cloud/hosted/hosted_cloud_identity.h"
#include "quintrel_core/platform/cloud/local/local_cloud_backend.h"
#include "quintrel_core/platform/cloud/local/local_cloud_http_service.h"
#include "quintrel_core/platform/cloud/local/local_cloud_identity.h"
#include "quintrel_core/platform/cloud/local/local_cloud_tokens.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/platform/secret_file_store.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/file_mode.h"
#include "quintrel_core/tests/support/loopback_http_test_client.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QCoro/QCoroNetworkReply>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrlQuery>
#include <QtCore/QElapsedTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quintrel;
using quintrel::testing::fileModeOf;
using quintrel::testing::runTask;

namespace {

// What came back over HTTP. A status of 0 means that no HTTP answer arrived, since the missing
// status attribute converts to 0.
struct WireReply {
    int status = 0;
    QByteArray body;
    // A body that does not parse gives a default Json instead of an error, so refusals with a
    // plain or empty body can go through the same helper.
    Json json() const { return tryParseJson(body).value_or(Json()); }
};

// Gives every test its own folder, clock and running backend. The helpers below build requests by
// hand, so a test can leave out or spoil a single header and see which status comes back.
class LocalCloudBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        startBackend();
    }

    // Also used to restart on the same folder. Call m_backend.reset() first: the assignment alone
    // would start the new backend while the old one still holds the port and files.
    void startBackend() { m_backend = LocalCloudBackend::start(m_dir.filePath(QStringLiteral("local_cloud")), CloudBackendConfig{}, m_time); }

    WireReply send(QByteArray method, const QString &pathAndQuery, QByteArray body, QList<std::pair<QByteArray, QByteArray>> headers)
    {
        // The coroutine reaches its captures through this closure, so the closure is a named local
        // that lives until runTask returns. Calling a temporary lambda here would leave the
        // captures dangling after the first suspension.
        auto task = [&]() -> QCoro::Task<WireReply> {
            QNetworkRequest request(QUrl(m_backend->config().callableOrigin + pathAndQuery));
            for (const auto &[name, value] : headers)
                request.setRawHeader(name, value);
            std::unique_ptr<QNetworkReply> reply(m_network.sendCustomRequest(request, method, body));
            co_await reply.get();
            // An HTTP error status is returned like any other, so tests can compare 401, 403 or
            // 404 directly. The body is read before the reply is destroyed with the coroutine.
            co_return WireReply{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
        };
        return runTask(task());
    }

    // Calls a function by name: the arguments go in a "data" envelope, and answers are read from
    // "result" or "error". The ID token travels as "Bearer" here, while the storage helpers use
    // the "Firebase" scheme. A token left out sends no header at all, which is a different case
    // from sending a bad one.
    WireReply call(const QString &name, const Json &data, const std::optional<QString> &idToken = std::nullopt,
                   const std::optional<QString> &appCheck = std::nullopt)
    {
        QList<std::pair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
        if (idToken)
            headers.append({"Authorization", "Bearer " + idToken->toLatin1()});
        if (appCheck)
            headers.append({"X-Firebase-AppCheck", appCheck->toLatin1()});
        return send("POST", u'/' + name, toJsonBytes(Json{{"data", data}}), headers);
    }

    // Sends one multipart request whose first part is the JSON metadata and whose second part is
    // the object itself. The object's path appears twice, in the metadata and in the query.
    WireReply upload(const QString &path, const QByteArray &bytes, const QString &idToken, bool createOnly = false)
    {
        const QByteArray boundary = "quintrel-0123456789abcdef01234567";
        QByteArray body = "--" + boundary + "\r\nContent-Type: application/json; charset=utf-8\r\n\r\n";
        body += toJsonBytes(Json{{"name", toStd(path)}, {"contentType", "application/zip"}, {"metadata", Json{{"k", "v"}}}});
        // The line break before each delimiter belongs to the delimiter and not to the object, so
        // the bytes go in exactly as given. The two dashes after the last boundary end the
        // message.
        body += "\r\n--" + boundary + "\r\nContent-Type: application/zip\r\n\r\n" + bytes + "\r\n--" + boundary + "--";
        QUrlQuery query;
        // The slashes are encoded too, so users/x/blob is sent as name=users%2Fx%2Fblob.
        query.addQueryItem(QStringLiteral("name"), QString::fromLatin1(QUrl::toPercentEncoding(path)));
        // Generation 0 matches only while no object exists at the path, which turns the upload
        // into create-only.
        if (createOnly)
            query.addQueryItem(QStringLiteral("ifGenerationMatch"), QStringLiteral("0"));
        return send("POST", QStringLiteral("/v0/b/local/o?") + query.toString(QUrl::FullyEncoded), body,
                    {{"Authorization", "Firebase " + idToken.toLatin1()},
                     {"X-Goog-Upload-Protocol", "multipart"},
                     {"Content-Type", "multipart/related; boundary=" + boundary}});
    }

    // The object's path has to be a single URL segment, so its slashes are sent as %2F. With
    // alt=media the answer is the object's content rather than its metadata.
    WireReply download(const QString &path, const QString &idToken)
    {
        return send("GET", QStringLiteral("/v0/b/local/o/") + QString::fromLatin1(QUrl::toPercentEncoding(path)) + QStringLiteral("?alt=media"), {},
                    {{"Authorization", "Firebase " + idToken.toLatin1()}});
    }

    // The answer to a request of which only the head is sent, and whether the backend then
    // closed the connection.
    std::pair<quintrel::testing::LoopbackHttpTestResponse, bool> answerToHeadOnly(const QByteArray &head)
    {
        // A raw client can stop after the head, whereas the network manager would go on to send
        // the body. The answer is read first and the close awaited after it; if no answer came,
        // the status of the default response makes the caller's comparison fail.
        quintrel::testing::LoopbackHttpTestClient client(QUrl(m_backend->config().callableOrigin).port());
        client.send(head);
        auto response = client.next();
        const bool closed = client.waitClosed();
        return {response.value_or(quintrel::testing::LoopbackHttpTestResponse{}), closed};
    }

    // Signs the local account in on the backend's own identity and returns its ID token for use
    // over HTTP. From then on m_backend->documents() and storage() act as that account too, until
    // another sign-in replaces it.
    QString signIn()
    {
        runTask(m_backend->signInLocalAccountForTesting());
        return runTask(m_backend->identity().idToken()).raw;
    }

    // Members are destroyed in reverse order, so the backend goes before the clock it was started
    // with and before its folder is removed. Keep m_backend last.
    QTemporaryDir m_dir;
    FakeTime m_time;
    QNetworkAccessManager m_network;
    std::unique_ptr<LocalCloudBackend> m_backend;
};

// The owner's program sends ownerProof when it starts the link, and its first redeem with the
// right secret is already approved, with no approveDesktopLink call in between. The next test
// covers links started without the proof.
TEST_F(LocalCloudBackendTest, LinksTheOwnersProgramThenMintsAttestationWithTheSignedInToken)
{
    const auto started = call(QStringLiteral("startDesktopLink"), Json{{"appId", toStd(m_backend->config().appId)},
                                                                       {"needsSdkAppCheck", true},
                                                                       {"ownerProof", toStd(*m_backend->ownerLinkProof())}});
    ASSERT_EQ(started.status, 200) << started.body.toStdString();
    const Json link = started.json()["result"];
    EXPECT_EQ(link["userCode"].get<std::string>().size(), 8u);
    EXPECT_EQ(link["pollIntervalMillis"], 2000);

    // A wrong secret gets the same 404 as an unknown or used link, and it does not use the link
    // up: the redeem that follows still succeeds.
    const auto wrongSecret = call(QStringLiteral("redeemDesktopLink"), Json{{"userCode", link["userCode"]}, {"secret", "nope"}});
    EXPECT_EQ(wrongSecret.status, 404);
    const auto redeemed = call(QStringLiteral("redeemDesktopLink"), Json{{"userCode", link["userCode"]}, {"secret", link["secret"]}});
    ASSERT_EQ(redeemed.status, 200) << redeemed.body.toStdString();
    const Json approval = redeemed.json()["result"];
    ASSERT_EQ(approval["status"], "approved");
    const QString appCheck = fromStd(approval["appCheckToken"].get<std::string>());
    EXPECT_GT(approval["appCheckExpireTimeMillis"].get<qint64>(), m_time.nowUtcMs());

    // The approval holds a custom token, which is not accepted as proof of sign-in by itself.
    // Signing in with it yields the user and the ID token that the calls below send.
    const CloudUser user = runTask(m_backend->identity().signInWithCustomToken(fromStd(approval["token"].get<std::string>())));
    EXPECT_EQ(user.uid, m_backend->localAccount().uid);
    const QString idToken = runTask(m_backend->identity().idToken()).raw;

    const auto unsigned_ = call(QStringLiteral("mintDesktopAppCheckToken"), Json{{"appId", toStd(m_backend->config().appId)}});
    EXPECT_EQ(unsigned_.status, 401);
    EXPECT_EQ(unsigned_.json()["error"]["status"], "UNAUTHENTICATED");
    const auto minted = call(QStringLiteral("mintDesktopAppCheckToken"), Json{{"appId", toStd(m_backend->config().appId)}}, idToken, appCheck);
    ASSERT_EQ(minted.status, 200) << minted.body.toStdString();
    EXPECT_FALSE(minted.json()["result"]["token"].get<std::string>().empty());
    // The ID token is still valid here, so the 401 comes from the attestation alone: one good
    // token does not make up for a bad one.
    const auto forged = call(QStringLiteral("mintDesktopAppCheckToken"), Json{{"appId", toStd(m_backend->config().appId)}}, idToken,
                             QStringLiteral("forged"));
    EXPECT_EQ(forged.status, 401);

    // A link is redeemed once.
    const auto again = call(QStringLiteral("redeemDesktopLink"), Json{{"userCode", link["userCode"]}, {"secret", link["secret"]}});
    EXPECT_EQ(again.status, 404);
}

// Two parties share one backend here. The owner's object and settings are written first, while the
// in-process identity is still the owner; the member's sign-in later replaces that identity.
TEST_F(LocalCloudBackendTest, AnotherInstallGetsAMemberTokenOnlyByTheOwnersApprovalAndReadsNothingOfTheOwners)
{
    const QString appId = m_backend->config().appId;
    const QString ownerToken = signIn();
    const QString owner = m_backend->localAccount().uid;
    const QString ownObject = QStringLiteral("users/%1/sessions/s1/gps.csv.gz").arg(owner);
    ASSERT_EQ(upload(ownObject, "the owner's laps", ownerToken).status, 200);
    runTask(m_backend->documents().set(DocumentRef::at(QStringLiteral("users/%1/settings/app").arg(owner)), Json{{"a", 1}}));

    // Starts a link without ownerProof, so it stays pending until the owner approves its code.
    auto startLink = [&] { return call(QStringLiteral("startDesktopLink"), Json{{"appId", toStd(appId)}}).json()["result"]; };
    auto redeem = [&](const Json &link) {
        return call(QStringLiteral("redeemDesktopLink"), Json{{"userCode", link["userCode"]}, {"secret", link["secret"]}});
    };

    // A process that starts and redeems a link on its own only ever hears "pending", and cannot
    // approve its own code without the owner's token.
    const Json intruder = startLink();
    for (int i = 0; i < 3; ++i) {
        const auto polled = redeem(intruder);
        ASSERT_EQ(polled.status, 200);
        // The whole result is compared, so a pending answer that also carried a token would fail.
        EXPECT_EQ(polled.json()["result"], Json({{"status", "pending"}}));
    }
    // Without a token the refusal is 401. The member's try further down sends a valid token that
    // is not the owner's and gets 403.
    EXPECT_EQ(call(QStringLiteral("approveDesktopLink"), Json{{"userCode", intruder["userCode"]}}).status, 401);

    // The owner types the code another install shows; that install then signs in as a new member.
    const Json install = startLink();
    const auto approved = call(QStringLiteral("approveDesktopLink"), Json{{"userCode", install["userCode"]}}, ownerToken);
    ASSERT_EQ(approved.status, 200) << approved.body.toStdString();
    const Json redeemed = redeem(install).json()["result"];
    ASSERT_EQ(redeemed["status"], "approved");
    // This replaces the owner on the backend's own identity, so the documents().get() below runs
    // as the member. The HTTP calls are not affected, since they go by the token they carry.
    const CloudUser member = runTask(m_backend->identity().signInWithCustomToken(fromStd(redeemed["token"].get<std::string>())));
    EXPECT_NE(member.uid, owner);
    EXPECT_FALSE(member.isAnonymous);
    const QString memberToken = runTask(m_backend->identity().idToken()).raw;
    EXPECT_EQ(redeem(intruder).json()["result"]["status"], "pending") << "approving one code approves no other";

    // The member's own token opens its own paths and nothing of the owner's.
    EXPECT_EQ(upload(QStringLiteral("users/%1/sessions/s1/gps.csv.gz").arg(member.uid), "mine", memberToken).status, 200);
    // Reading, overwriting and deleting are tried separately, because a rule could let one through
    // and refuse the others.
    EXPECT_EQ(download(ownObject, memberToken).status, 403);
    EXPECT_EQ(upload(ownObject, "overwritten", memberToken).status, 403);
    EXPECT_EQ(send("DELETE", QStringLiteral("/v0/b/local/o/") + QString::fromLatin1(QUrl::toPercentEncoding(ownObject)), {},
                   {{"Authorization", "Firebase " + memberToken.toLatin1()}})
                  .status,
              403);
    EXPECT_EQ(call(QStringLiteral("approveDesktopLink"), Json{{"userCode", intruder["userCode"]}}, memberToken).status, 403);
    // The owner's settings document does exist, so the refusal has to come from the access rules.
    // ADD_FAILURE catches the case where get() returns without throwing.
    try {
        runTask(m_backend->documents().get(DocumentRef::at(QStringLiteral("users/%1/settings/app").arg(owner))));
        ADD_FAILURE() << "a member read the owner's settings";
    } catch (const CloudBackendException &e) {
        EXPECT_EQ(e.code(), cloud_code::permissionDenied());
    }
    // ownerToken still works although the member is now signed in in process, and the content
    // shows that the refused upload and delete changed nothing.
    EXPECT_EQ(download(ownObject, ownerToken).body, QByteArray("the owner's laps"));

    // The member account outlives a restart of the backend.
    m_backend.reset();
    startBackend();
    // The whole user record is compared, so a missing account or a changed field fails.
    EXPECT_EQ(m_backend->localIdentity().userOf(member.uid), member);
}

TEST_F(LocalCloudBackendTest, RefusesExpiredTokensUnknownFunctionsOversizedBodiesAndThrottlesLinks)
{
    const QString idToken = signIn();
    // Two hours, 7,200,000 ms, take the clock past the lifetime of the token issued just before.
    m_time.jumpWallClock(2 * 3600 * 1000);
    const auto expired = call(QStringLiteral("mintDesktopAppCheckToken"), Json{{"appId", toStd(m_backend->config().appId)}}, idToken);
    EXPECT_EQ(expired.status, 401);
    // The path is not the user's own either, yet the answer is 401 and not 403: the token is
    // judged before the access rules.
    EXPECT_EQ(download(QStringLiteral("users/x/y"), idToken).status, 401);

    EXPECT_EQ(call(QStringLiteral("noSuchFunction"), Json::object()).status, 404);
    const auto notJson = send("POST", QStringLiteral("/startDesktopLink"), "{", {{"Content-Type", "application/json"}});
    EXPECT_EQ(notJson.status, 400);

    // Ten bytes over the limit. The content is not JSON either, so 413 instead of the 400 above
    // shows that the size is judged before the content.
    const QByteArray big(LocalCloudHttpService::kCallableBodyLimit + 10, 'x');
    const auto oversized = send("POST", QStringLiteral("/startDesktopLink"), big, {{"Content-Type", "application/json"}});
    EXPECT_EQ(oversized.status, 413);

    // Of twelve calls two are refused, so ten starts are let through. The malformed and oversized
    // requests above must not count towards those ten, and the clock is not moved inside the loop.
    int throttled = 0;
    Json details;
    for (int i = 0; i < 12; ++i) {
        const auto reply = call(QStringLiteral("startDesktopLink"), Json{{"appId", toStd(m_backend->config().appId)}});
        if (reply.status == 429) {
            ++throttled;
            // Keeps the details of the last refused call, so the wait it reports can be checked
            // after the loop.
            details = reply.json()["error"]["details"];
            EXPECT_EQ(reply.json()["error"]["status"], "RESOURCE_EXHAUSTED");
        }
    }
    EXPECT_EQ(throttled, 2);
    EXPECT_GT(details["retryAfterMs"].get<qint64>(), 0);
}

TEST_F(LocalCloudBackendTest, StoresObjectsOverRestWithinTheUsersOwnPaths)
{
    const QString idToken = signIn();
    const QString uid = m_backend->localAccount().uid;
    const QString own = QStringLiteral("users/%1/sessions/s1/gps.csv.gz").arg(uid);
    // Sized from the literal: the embedded NUL must stay part of the object.
    static constexpr char raw[] = "\x1f\x8b binary \r\n--not a boundary\0 tail";
    // The subtraction drops only the literal's closing NUL. The content also holds a line break
    // followed by two dashes, which looks like the start of a multipart delimiter and must not end
    // the part.
    const QByteArray bytes(raw, sizeof raw - 1);

    const auto stored = upload(own, bytes, idToken);
    ASSERT_EQ(stored.status, 200) << stored.body.toStdString();
    const Json resource = stored.json();
    // The size comes back as a decimal string and not as a number, hence std::to_string. The
    // generation is read as a string as well.
    EXPECT_EQ(resource["size"], std::to_string(bytes.size()));
    EXPECT_EQ(resource["md5Hash"], QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64().toStdString());
    EXPECT_FALSE(resource["generation"].get<std::string>().empty());

    const auto fetched = download(own, idToken);
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, bytes);
    EXPECT_EQ(upload(own, bytes, idToken, true).status, 403); // create-only over an existing object
    // The refusals differ by cause: 403 for someone else's tree, 400 for a path with a ".."
    // segment, 404 for a missing object in the user's own tree, and 401 without a token.
    EXPECT_EQ(upload(QStringLiteral("users/someone-else/x"), bytes, idToken).status, 403);
    // The name travels in the query, where dot segments are not resolved, so the backend really
    // receives the "..".
    EXPECT_EQ(upload(QStringLiteral("users/%1/../x").arg(uid), bytes, idToken).status, 400);
    EXPECT_EQ(download(QStringLiteral("users/%1/missing").arg(uid), idToken).status, 404);
    EXPECT_EQ(send("GET", QStringLiteral("/v0/b/local/o/x?alt=media"), {}, {}).status, 401);

    // The upload and the two downloads show the object's life: 200 while it is stored, 204 for its
    // removal, and 404 afterwards.
    const auto removed = send("DELETE", QStringLiteral("/v0/b/local/o/") + QString::fromLatin1(QUrl::toPercentEncoding(own)), {},
                              {{"Authorization", "Firebase " + idToken.toLatin1()}});
    EXPECT_EQ(removed.status, 204);
    EXPECT_EQ(download(own, idToken).status, 404);
}

// Staging announces the bundle and returns where to put it, the upload places it there, and
// completing files it. An anonymous user is enough for all three steps.
TEST_F(LocalCloudBackendTest, FilesABugReportInThreeSteps)
{
    runTask(m_backend->identity().signInAnonymously());
    const QString idToken = runTask(m_backend->identity().idToken()).raw;
    const QByteArray bundle("PK zipped report");
    // The size and checksum are taken from the same bytes that are uploaded later, so the
    // announcement and the upload agree.
    const Json request{{"reportId", "bug_1700000000000_ab12"},
                       {"summary", "Laps missing"},
                       {"appName", "Quintrel"},
                       {"appVersion", "1.0.0"},
                       {"platform", "linux"},
                       {"bundleSizeBytes", bundle.size()},
                       {"bundleChecksumSha256", QCryptographicHash::hash(bundle, QCryptographicHash::Sha256).toHex().toStdString()}};

    const auto staged = call(QStringLiteral("stageBugReport"), request, idToken);
    ASSERT_EQ(staged.status, 200) << staged.body.toStdString();
    const Json stage = staged.json()["result"];
    EXPECT_EQ(stage["status"], "staging");
    // The backend chooses the storage path. The client uploads to the path it was given and does
    // not build one from the report ID.
    const QString path = fromStd(stage["storagePath"].get<std::string>());

    EXPECT_EQ(call(QStringLiteral("completeBugReport"), Json{{"reportId", "bug_1700000000000_ab12"}}, idToken).status, 400); // nothing uploaded
    // Create-only, so the upload cannot replace a bundle that is already at the staged path.
    const auto stored = upload(path, bundle, idToken, true);
    ASSERT_EQ(stored.status, 200);
    // The generation returned by the upload is handed back, which ties the completion to that very
    // object.
    const auto completed = call(QStringLiteral("completeBugReport"),
                                Json{{"reportId", "bug_1700000000000_ab12"}, {"generation", stored.json()["generation"]}}, idToken);
    ASSERT_EQ(completed.status, 200) << completed.body.toStdString();

    // After completion the bundle lies in a folder named after the report, inside the backend's
    // own folder.
    QFile filed(m_dir.filePath(QStringLiteral("local_cloud/bug_reports/bug_1700000000000_ab12/bundle.zip")));
    ASSERT_TRUE(filed.open(QIODevice::ReadOnly));
    EXPECT_EQ(filed.readAll(), bundle);
    // Staging the same report again answers "uploaded" instead of "staging", so a client that
    // repeats the request can tell that the bundle is already filed.
    EXPECT_EQ(call(QStringLiteral("stageBugReport"), request, idToken).json()["result"]["status"], "uploaded");

    Json hostile = request;
    // The report ID becomes a folder name, as the path above shows, so an ID with path separators
    // has to be refused before anything is staged.
    hostile["reportId"] = "../../escape";
    EXPECT_EQ(call(QStringLiteral("stageBugReport"), hostile, idToken).status, 400);
    EXPECT_EQ(call(QStringLiteral("stageBugReport"), request).status, 401);
}

// Everything is written in process by the signed-in account and read back after a restart without
// signing in again.
TEST_F(LocalCloudBackendTest, DocumentsObjectsAndTheSignInSurviveARestart)
{
    signIn();
    const QString uid = m_backend->localAccount().uid;
    const auto doc = DocumentRef::at(QStringLiteral("users/%1/settings/app").arg(uid));
    runTask(m_backend->documents().set(doc, Json{{"speedUnit", "kph"}}));
    CloudObjectUpload object{QStringLiteral("users/%1/blob").arg(uid), QByteArray("bytes"), QStringLiteral("text/plain"), {}, false};
    runTask(m_backend->storage().upload(object));
    // documents() applies the access rules to in-process callers as well, so another user's tree
    // is refused here too.
    EXPECT_THROW(runTask(m_backend->documents().get(DocumentRef::at(QStringLiteral("users/other/settings/app")))), CloudBackendException);

    m_backend.reset();
    startBackend();
    // Asserted, not just expected, because the next line dereferences the user.
    ASSERT_TRUE(m_backend->identity().currentUser());
    EXPECT_EQ(m_backend->identity().currentUser()->uid, uid);
    EXPECT_EQ(runTask(m_backend->documents().get(doc)).data, (Json{{"speedUnit", "kph"}}));
    EXPECT_EQ(runTask(m_backend->storage().download(object.path, 100)), QByteArray("bytes"));
}

// A restart leaves the member installs' files alone while they hold what it would write, and
// writes a damaged one again.
TEST_F(LocalCloudBackendTest, ARestartRewritesOnlyMemberFilesThatChanged)
{
    const QString folder = m_dir.filePath(QStringLiteral("local_cloud"));
    const QString portPath = folder + QStringLiteral("/port");
    const QString memberPath = folder + u'/' + QLatin1String(LocalCloudBackend::kMemberConfigFileName);
    // An unreadable file reads as empty, which the two assertions below turn into a failure
    // instead of letting two empty reads compare equal.
    const auto read = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Equal content cannot show whether a file was replaced by an identical one, but its inode
    // number can. A failed stat gives 0.
    const auto inode = [](const QString &path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const QByteArray port = read(portPath);
    const QByteArray member = read(memberPath);
    ASSERT_FALSE(port.isEmpty());
    ASSERT_FALSE(member.isEmpty());
    const ino_t portInode = inode(portPath);
    // The backend is stopped before its file is damaged, and the inner scope closes the file so
    // that the broken text is on disk when the next start reads it.
    m_backend.reset();
    {
        QFile damaged(memberPath);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("{\"mode\":");
    }
    startBackend();
    // The member configuration names the backend's origin, port included. Had another process
    // taken the port, the comparisons below would fail for a reason unrelated to rewriting, so the
    // test stops here.
    ASSERT_EQ(QUrl(m_backend->config().callableOrigin).port(), port.toInt()) << "the remembered port was taken";
    EXPECT_EQ(read(memberPath), member);
    EXPECT_EQ(read(portPath), port);
    EXPECT_EQ(inode(portPath), portInode);
}

// Unlike LocalCloudBackend::start, startCloudBackend takes the parent folder and puts local_cloud
// below it. Its result holds either a backend or a reason for the failure.
TEST(CloudBackendStartTest, StartsTheLocalBackendOrSaysWhyNot)
{
    QTemporaryDir dir;
    FakeTime time;
    auto local = startCloudBackend(dir.path(), CloudBackendConfig{}, time, time);
    ASSERT_TRUE(local.started()) << local.failure.value_or(QString()).toStdString();
    EXPECT_TRUE(local.backend->config().callableOrigin.startsWith(QStringLiteral("http://127.0.0.1:")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("local_cloud/signing.key"))));

    // Only the mode is set, so this remote configuration names no service to talk to and must not
    // start.
    CloudBackendConfig remote;
    remote.mode = CloudBackendMode::Remote;
    EXPECT_FALSE(startCloudBackend(dir.path(), remote, time, time).started());

    QTemporaryDir blocked;
    QFile file(blocked.filePath(QStringLiteral("local_cloud")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)); // a file where the folder should be
    file.close();
    const auto failed = startCloudBackend(blocked.path(), CloudBackendConfig{}, time, time);
    EXPECT_FALSE(failed.started());
    EXPECT_TRUE(failed.failure.has_value());
}

// Each case sends a complete head that declares a body and then no body. The answer has to rest on
// the head alone, and the connection has to end with it.
TEST_F(LocalCloudBackendTest, StorageRequestsWithoutValidTokensAreRefusedFromTheirHead)
{
    const QString idToken = signIn();
    struct Case {
        const char *name;
        QByteArray target;
        // Whole header lines, each with its own line break, because they are placed directly
        // before the blank line that ends the head.
        QByteArray headers;
        int status;
    };
    // This local hides the fixture's upload(), which is why the last call of the test is written
    // this->upload().
    const QByteArray upload = "/v0/b/local/o?name=users%2Fx%2Fblob";
    const Case cases[] = {
        {"no token", upload, "", 401},
        {"another scheme", upload, "Authorization: Basic " + idToken.toLatin1() + "\r\n", 401},
        {"a forged token", upload, "Authorization: Firebase " + idToken.toLatin1() + "x\r\n", 401},
        {"a bad attestation", upload, "Authorization: Firebase " + idToken.toLatin1() + "\r\nX-Firebase-AppCheck: nope\r\n",
            401},
        {"another bucket", "/v0/b/other/o?name=x", "Authorization: Firebase " + idToken.toLatin1() + "\r\n", 404},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the head of a 256 MiB upload is sent: the answer must not wait for the body.
        auto [response, closed] = answerToHeadOnly("POST " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Length: 268435456\r\nX-Goog-Upload-Protocol: multipart\r\nContent-Type: multipart/related; boundary=b\r\n"
            + c.headers + "\r\n");
        EXPECT_EQ(response.status, c.status);
        // The declared body was never read, so the connection cannot carry another request: bytes
        // sent later would be taken for its start line.
        EXPECT_EQ(response.headers["connection"], "close");
        EXPECT_TRUE(closed);
    }
    // With a valid token the same route reads the body and stores it.
    const QString own = QStringLiteral("users/%1/blob").arg(m_backend->localAccount().uid);
    EXPECT_EQ(this->upload(own, "bytes", idToken).status, 200);
}

// The same check for callable functions, whose refusals also carry a JSON error with a status
// word.
TEST_F(LocalCloudBackendTest, CallsWithoutValidTokensAreRefusedFromTheirHead)
{
    const QString idToken = signIn();
    struct Case {
        const char *name;
        QByteArray function;
        QByteArray headers;
        int status;
        const char *wireStatus;
    };
    const QByteArray json = "Content-Type: application/json\r\n";
    // startDesktopLink can be called without any token, but an attestation that is sent must still
    // be valid. The unknown function gets a good token, so its 404 is not a token refusal in
    // disguise.
    const Case cases[] = {
        {"a forged token", "mintDesktopAppCheckToken", json + "Authorization: Bearer " + idToken.toLatin1() + "x\r\n", 401,
            "UNAUTHENTICATED"},
        {"another scheme", "mintDesktopAppCheckToken", json + "Authorization: Basic " + idToken.toLatin1() + "\r\n", 401,
            "UNAUTHENTICATED"},
        {"no token for a signed-in function", "mintDesktopAppCheckToken", json, 401, "UNAUTHENTICATED"},
        {"a bad attestation for anyone's function", "startDesktopLink", json + "X-Firebase-AppCheck: nope\r\n", 401,
            "UNAUTHENTICATED"},
        {"an unknown function", "noSuchFunction", json + "Authorization: Bearer " + idToken.toLatin1() + "\r\n", 404,
            "NOT_FOUND"},
        {"not JSON", "startDesktopLink", "Content-Type: text/plain\r\n", 400, "INVALID_ARGUMENT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the head of a body at the callable limit is sent: the answer must not wait for it.
        auto [response, closed] = answerToHeadOnly("POST /" + c.function + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Length: " + QByteArray::number(LocalCloudHttpService::kCallableBodyLimit) + "\r\n" + c.headers + "\r\n");
        // The declared length equals the limit and does not exceed it, so the size is not what
        // gets any of these requests refused.
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.headers["connection"], "close");
        EXPECT_TRUE(closed);
        EXPECT_EQ(tryParseJson(response.body).value_or(Json())["error"]["status"], c.wireStatus);
    }
    // With a valid token the same call reads its body and runs.
    const auto minted = call(QStringLiteral("mintDesktopAppCheckToken"), Json{{"appId", toStd(m_backend->config().appId)}}, idToken);
    EXPECT_EQ(minted.status, 200);
}

TEST_F(LocalCloudBackendTest, ARealRequestIsAnsweredWithinASecondUnderAFloodOfSocketsWithoutAToken)
{
    const QString idToken = signIn();
    const quint16 port = quint16(QUrl(m_backend->config().callableOrigin).port());
    // The elapsed time is real time, independent of the fake clock the backend runs on. The round
    // number only labels failures.
    const auto answeredWithinASecond = [&](int round) {
        QElapsedTimer took;
        took.start();
        const auto minted = call(QStringLiteral("mintDesktopAppCheckToken"), Json{{"appId", toStd(m_backend->config().appId)}}, idToken);
        EXPECT_EQ(minted.status, 200) << "round " << round;
        EXPECT_LT(took.elapsed(), 1000) << "round " << round;
    };
    // Sixteen sockets that open again every second: silent ones, and ones that send a head
    // without a token, declare a body and never close themselves.
    const QByteArray tokenless = "POST /mintDesktopAppCheckToken HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Content-Type: application/json\r\nContent-Length: 1\r\n\r\n";
    // Held clients keep their sockets open until they are destroyed, so clearing this vector is
    // what ends a flood.
    std::vector<std::unique_ptr<quintrel::testing::LoopbackHttpHeldClient>> flood;
    // Sends all the heads before reading any status, so the sockets are open at the same time
    // instead of one after another. Starting at first leaves clients from an earlier call
    // unchecked.
    const auto openFlood = [&](int count, bool sendHeads) {
        const size_t first = flood.size();
        for (int i = 0; i < count; ++i) {
            flood.push_back(std::make_unique<quintrel::testing::LoopbackHttpHeldClient>(port));
            if (sendHeads)
                flood.back()->send(tokenless);
        }
        for (size_t i = first; i < flood.size() && sendHeads; ++i)
            EXPECT_EQ(flood[i]->status(), 401);
    };
    for (const bool sendHeads : {false, true}) {
        SCOPED_TRACE(sendHeads ? "heads without a token" : "silent");
        for (int round = 0; round < 10; ++round) {
            // Clearing closes the clients' ends, but the backend notices only once its events run,
            // hence the wait before counting.
            flood.clear();
            // The network manager keeps at most its one connection open between calls.
            ASSERT_TRUE(quintrel::testing::waitUntil([&] { return m_backend->openConnectionsForTesting() <= 1; }));
            // Either 0 or 1, depending on whether the network manager's connection is still open.
            // With 1 kept, the flood is complete at 17 connections.
            const int kept = m_backend->openConnectionsForTesting();
            openFlood(16, sendHeads);
            ASSERT_TRUE(quintrel::testing::waitUntil([&] { return m_backend->openConnectionsForTesting() == kept + 16; }));
            answeredWithinASecond(round);
            // Moves the backend's clock on by a second, so the rounds arrive one second apart as
            // the backend sees it.
            m_time.advance(1000);
        }
    }
    // More of them than the backend lets wait for a request: the request is still answered.
    flood.clear();
    // Together these make 300 sockets, more than the 256 connections allowed for at the end.
    openFlood(150, true);
    openFlood(150, false);
    answeredWithinASecond(100);
    EXPECT_LE(m_backend->openConnectionsForTesting(), 256);
}

// These callers are not refused from their head, because the function they name needs no token.
// The signed-in request therefore has to get its turn while they hold places with unfinished
// bodies.
TEST_F(LocalCloudBackendTest, ASignedInRequestIsAnsweredWithinASecondWhileCallsWithoutATokenTrickleTheirBodies)
{
    const QString idToken = signIn();
    const quint16 port = quint16(QUrl(m_backend->config().callableOrigin).port());
    // Linking is open to callers without a token; each of these declares a large body and
    // sends it a byte at a time, so it holds whatever place it gets until the idle limit.
    const QByteArray slowHead = "POST /startDesktopLink HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n{";
    const QByteArray body = toJsonBytes(Json{{"data", {{"appId", toStd(m_backend->config().appId)}}}});
    // Written out by hand and sent on a new connection, so it has to compete with the slow callers
    // instead of using a connection that was open before them.
    const QByteArray signedIn = "POST /mintDesktopAppCheckToken HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/json\r\nAuthorization: Bearer "
        + idToken.toLatin1() + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const int kept = m_backend->openConnectionsForTesting();
    std::vector<std::unique_ptr<quintrel::testing::LoopbackHttpHeldClient>> slow;
    // More than the backend lets wait for a place too: the queued ones give way.
    for (const int count : {300, 600}) {
        SCOPED_TRACE(count);
        // Tops the same vector up, so the second pass adds 300 clients to the 300 it already
        // holds.
        while (int(slow.size()) < count) {
            slow.push_back(std::make_unique<quintrel::testing::LoopbackHttpHeldClient>(port));
            slow.back()->send(slowHead);
        }
        // With 300 or 600 clients the smaller value is 256, so the wait does not ask for more
        // connections than that besides those counted beforehand.
        ASSERT_TRUE(quintrel::testing::waitUntil([&] { return m_backend->openConnectionsForTesting() >= std::min(count, 256) + kept; }));
        // One more byte each: a new client has then sent 2 of its 100,000 declared bytes, so its
        // request stays unfinished.
        for (const auto &client : slow)
            client->send("\"");
        quintrel::testing::waitForEvents(200); // the heads and trickled bytes are read first

        // Started before the client connects, so time spent waiting to be accepted or given a
        // place counts as well.
        QElapsedTimer took;
        took.start();
        quintrel::testing::LoopbackHttpTestClient client(port);
        client.send(signedIn);
        const auto answer = client.next();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, 200);
        EXPECT_LT(took.elapsed(), 1000);
    }
}

// Runs once on a folder the backend creates itself and once on a folder and database that already
// exist with wider modes, which the start has to narrow.
TEST(LocalCloudBackendFolder, TheFolderAndItsDatabaseArePrivate)
{
    for (const bool leftOpen : {false, true}) {
        SCOPED_TRACE(leftOpen ? "left open by an earlier run" : "new");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("local_cloud"));
        const QString database = QDir(folder).filePath(QStringLiteral("documents.sqlite"));
        if (leftOpen) {
            ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0755), 0);
            const int file = ::open(QFile::encodeName(database).constData(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(file, 0);
            ::close(file);
            // The mode given to open() is cut down by the process umask, while chmod() sets it
            // exactly. The file is left empty, which SQLite accepts as an empty database.
            ASSERT_EQ(::chmod(QFile::encodeName(database).constData(), 0644), 0);
        }
        FakeTime time;
        auto backend = LocalCloudBackend::start(folder, CloudBackendConfig {}, time);
        runTask(backend->signInLocalAccountForTesting());
        // Writing a document makes sure the database is really in use before the modes are read.
        runTask(backend->documents().set(
            DocumentRef::at(QStringLiteral("users/%1/settings/app").arg(backend->localAccount().uid)), Json {{"a", 1}}));

        EXPECT_EQ(fileModeOf(folder), 0700);
        EXPECT_EQ(fileModeOf(database), 0600);
        EXPECT_EQ(fileModeOf(QDir(folder).filePath(QStringLiteral("owner.secret"))), 0600);
        const auto proof = backend->ownerLinkProof();
        ASSERT_TRUE(proof && proof->size() >= 43);
        // The first backend is gone before the second one opens the same folder, so the equal
        // proof must have come from disk.
        backend.reset();
        EXPECT_EQ(LocalCloudBackend::start(folder, CloudBackendConfig {}, time)->ownerLinkProof(), proof) << "kept across runs";
        // Which of SQLite's side files are present depends on its journal mode and on open
        // connections, so only those found are checked.
        for (const char *journal : {"-wal", "-shm", "-journal"}) {
            if (QFile::exists(database + journal)) {
                EXPECT_EQ(fileModeOf(database + journal), 0600) << journal;
            }
        }
    }
}
} // namespace

// Another install on this computer names the backend in its backend.json and speaks the hosted
// protocols to it: it signs in as the member the owner approved and reads and writes as itself.
TEST_F(LocalCloudBackendTest, AnApprovedMemberSignsInOverTheHostedProtocolsAndActsAsItself)
{
    const QString appId = m_backend->config().appId;
    const QString ownerToken = signIn();
    const QString owner = m_backend->localAccount().uid;
    runTask(m_backend->documents().set(DocumentRef::at(QStringLiteral("users/%1/settings/app").arg(owner)), Json{{"a", 1}}));

    // The configuration another install copies names this backend's loopback service.
    QFile memberFile(m_dir.filePath(QStringLiteral("local_cloud/") + QLatin1String(LocalCloudBackend::kMemberConfigFileName)));
    ASSERT_TRUE(memberFile.open(QIODevice::ReadOnly));
    // Goes through the same parsing and completion a member install would use, so the file itself
    // is tested and not only the values behind it.
    const CloudBackendConfig memberConfig = HostedCloudBackend::completedConfig(cloudBackendConfigFromJson(parseJson(memberFile.readAll())));
    EXPECT_EQ(memberConfig.mode, CloudBackendMode::Remote);
    EXPECT_EQ(memberConfig.documentsEndpoint, m_backend->config().callableOrigin);
    EXPECT_EQ(memberConfig.appId, appId);

    const Json link = call(QStringLiteral("startDesktopLink"), Json{{"appId", toStd(appId)}}).json()["result"];
    ASSERT_EQ(call(QStringLiteral("approveDesktopLink"), Json{{"userCode", link["userCode"]}}, ownerToken).status, 200);
    const Json redeemed = call(QStringLiteral("redeemDesktopLink"), Json{{"userCode", link["userCode"]}, {"secret", link["secret"]}}).json()["result"];
    ASSERT_EQ(redeemed["status"], "approved");

    // The member keeps its secrets in a folder of its own, apart from the owner's backend folder.
    // The store and timers are declared before the identity that uses them, so they outlive it.
    QTemporaryDir memberDir;
    SecretFileStore secrets(memberDir.path());
    QtTimerService timers;
    HostedCloudIdentity::Options identityOptions;
    identityOptions.identityEndpoint = QUrl(memberConfig.identityEndpoint);
    identityOptions.secureTokenEndpoint = QUrl(memberConfig.secureTokenEndpoint);
    identityOptions.apiKey = memberConfig.apiKey;
    HostedCloudIdentity identity(identityOptions, secrets, m_network, timers, m_time);

    // A custom token that this backend did not sign signs nobody in.
    const LocalCloudSigner stranger(QByteArray(32, 'x'));
    try {
        runTask(identity.signInWithCustomToken(mintLocalCustomToken(stranger, owner, m_time.nowUtcMs())));
        ADD_FAILURE() << "a forged custom token signed in";
    } catch (const CloudBackendException &e) {
        EXPECT_EQ(e.code(), cloud_code::invalidCustomToken());
    }
    const CloudUser member = runTask(identity.signInWithCustomToken(fromStd(redeemed["token"].get<std::string>())));
    EXPECT_NE(member.uid, owner);
    // The user built from the hosted answer must equal the record the backend keeps, field by
    // field.
    EXPECT_EQ(member, *m_backend->localIdentity().userOf(member.uid));
    const CloudIdToken refreshed = runTask(identity.idToken(true));
    // Checks the refreshed token directly with the backend's signer, which gives back the user ID
    // it was issued for.
    EXPECT_EQ(verifyLocalIdToken(m_backend->signer(), refreshed.raw, m_time.nowUtcMs()), member.uid);

    HostedCloudDocuments::Options documentsOptions;
    documentsOptions.endpoint = QUrl(memberConfig.documentsEndpoint);
    documentsOptions.projectId = memberConfig.projectId;
    // Asks the identity for a token whenever one is needed instead of keeping a copy that could
    // expire. It holds a reference, so identity must outlive documents.
    documentsOptions.idToken = [&identity]() -> QCoro::Task<std::optional<QString>> { co_return (co_await identity.idToken()).raw; };
    HostedCloudDocuments documents(documentsOptions, m_network, timers);
    const DocumentRef own = DocumentRef::at(QStringLiteral("users/%1/settings/app").arg(member.uid));
    runTask(documents.set(own, Json{{"mine", true}}));
    // Read through backendDocuments() because documents() still acts as the owner, who has no
    // access to the member's tree.
    EXPECT_EQ(runTask(m_backend->backendDocuments().get(own)).data, Json({{"mine", true}}));
    // The first document exists and the second does not, so both overwriting and creating are
    // covered.
    for (const QString &path : {QStringLiteral("users/%1/settings/app").arg(owner), QStringLiteral("users/%1/settings/other").arg(owner)}) {
        try {
            runTask(documents.set(DocumentRef::at(path), Json{{"taken", true}}));
            ADD_FAILURE() << "a member wrote the owner's " << path.toStdString();
        } catch (const CloudBackendException &e) {
            EXPECT_EQ(e.code(), cloud_code::permissionDenied());
        }
    }
    try {
        runTask(documents.get(DocumentRef::at(QStringLiteral("users/%1/settings/app").arg(owner))));
        ADD_FAILURE() << "a member read the owner's settings";
    } catch (const CloudBackendException &e) {
        EXPECT_EQ(e.code(), cloud_code::permissionDenied());
    }

    // Without a token, or with an attestation token for one, a document request is refused from its head.
    const QString docPath = QStringLiteral("/v1/projects/quintrel-local/databases/(default)/documents/users/%1/settings/app").arg(owner);
    EXPECT_EQ(send("GET", docPath, {}, {}).status, 401);
    // This token is signed by the same signer as an ID token, so a good signature alone is not
    // enough: the kind of token counts too.
    EXPECT_EQ(send("GET", docPath, {}, {{"Authorization", "Bearer " + mintLocalAppCheckToken(m_backend->signer(), appId, m_time.nowUtcMs()).token.toLatin1()}}).status, 401);
    // The same path with the owner's token answers 200, which shows that the two refusals above
    // were not caused by a wrong path.
    EXPECT_EQ(send("GET", docPath, {}, {{"Authorization", "Bearer " + ownerToken.toLatin1()}}).status, 200);
    // No account is made for the asking.
    EXPECT_EQ(send("POST", QStringLiteral("/v1/accounts:signUp?key=local"), toJsonBytes(Json{{"returnSecureToken", true}}),
                   {{"Content-Type", "application/json"}}).status,
              400);

    // A restart keeps the port, so the member's configuration stays right.
    const QString origin = m_backend->config().callableOrigin;
    m_backend.reset();
    startBackend();
    EXPECT_EQ(m_backend->config().callableOrigin, origin);
}
