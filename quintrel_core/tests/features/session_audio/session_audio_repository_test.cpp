/*
 * Checks how SessionAudioRepository reads, merges and saves audio.json, starting from documents
 * written by hand. RepositoryFixture puts the JSON in a temporary session folder and opens a
 * repository on it without a decoder; a test then loads, makes a change and compares what the
 * repository reports with what is on disk. Refused loads must leave the file as it was, and failed
 * writes must leave the tracks in memory as they were. The merging and re-rooting functions are
 * also called directly, as they need neither a repository nor a folder.
 */
#include "quintrel_core/features/session_audio/data/session_audio_repository.h"

#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using testing::runTask;

struct RepositoryFixture {
    QTemporaryDir root;
    QString sessionFolder = root.filePath(QStringLiteral("sessions/k1"));
    QString audioFolder = sessionFolder + QStringLiteral("/audio/h");
    // Read through a callback when the repository asks, so a test can sign the owner out after the
    // fixture is built.
    bool ownerStillSignedIn = true;

    // The audio folder is made up front because writeAudioJson opens its file there directly,
    // before a repository exists.
    RepositoryFixture() { QDir().mkpath(audioFolder); }

    // The decoder is null because these tests neither import nor decode. The sign-in callback
    // keeps a pointer to the fixture, so the fixture must outlive the repository. The default
    // owner and the session s1 are the ones documentWith writes.
    std::unique_ptr<SessionAudioRepository> open(const QString &owner = QStringLiteral("local"))
    {
        return std::make_unique<SessionAudioRepository>(
            nullptr, audioFolder, [this] { return ownerStillSignedIn; },
            [](QString) -> QCoro::Task<std::optional<bool>> { co_return std::nullopt; }, owner,
            [](QString) -> std::optional<QString> { return std::nullopt; },
            [](QString path) -> QCoro::Task<std::optional<QString>> { co_return path; }, QStringLiteral("s1"));
    }

    // A failed ASSERT leaves just this helper and the test carries on; it also needs the function
    // to return void.
    void writeAudioJson(const Json &json) const
    {
        QFile f(audioFolder + QStringLiteral("/audio.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(toJsonBytes(json));
    }

    // A missing file and an empty one both give empty bytes, so tests that care about the
    // difference ask QFile::exists.
    QByteArray audioJsonBytes() const
    {
        QFile f(audioFolder + QStringLiteral("/audio.json"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Built through toJson, so the stored track has the form the class itself writes. The id doubles
// as the fingerprint, and the mapping stays at its default offset of 0.
Json trackJson(const char *id, double gainDb = 0)
{
    SessionAudioTrackFields f;
    f.id = QString::fromLatin1(id);
    f.label = QStringLiteral("A.WAV");
    f.fingerprint = QString::fromLatin1(id);
    f.durationUs = 10'000'000;
    f.enabled = true;
    f.gainDb = gainDb;
    return SessionAudioTrack(f).toJson();
}

// The file and the document inside it each carry a version of their own. The key future is one the
// repository does not know, put there to show that a save keeps it.
Json documentWith(const Json &tracks, const Json &bindings = Json::object())
{
    return Json {{"version", 1}, {"owner", "local"}, {"session", "s1"},
                 {"document", {{"version", 1}, {"tracks", tracks}, {"deleted", Json::array()}}},
                 {"bindings", bindings}, {"future", "kept"}};
}

// No test here expects unsupported, so a task that fails to throw cannot match by chance.
// JsonParseError and FileWriteError are not caught and need EXPECT_THROW.
SessionAudioFailure failureOf(QCoro::Task<> task)
{
    try {
        runTask(std::move(task));
    } catch (const SessionAudioException &e) {
        return e.failure();
    }
    ADD_FAILURE() << "no failure";
    return SessionAudioFailure::unsupported;
}

TEST(SessionAudioRepository, MissingDocumentLoadsEmptyAndWritesNothing)
{
    RepositoryFixture fx;
    auto repo = fx.open();
    runTask(repo->load());
    EXPECT_TRUE(repo->tracks().isEmpty());
    EXPECT_FALSE(repo->explicitMix());
    EXPECT_FALSE(repo->pathFor(QStringLiteral("x")));
    EXPECT_FALSE(QFile::exists(fx.audioFolder + QStringLiteral("/audio.json")));
}

TEST(SessionAudioRepository, RefusesOtherVersionsOwnersAndNonObjects)
{
    // Another owner is refused with the same failure as an unknown version, so a caller cannot
    // tell the two apart by it.
    const QList<std::pair<const char *, Json>> cases = {
        {"version 2", Json {{"version", 2}, {"owner", "local"}}},
        {"another owner", Json {{"version", 1}, {"owner", "someone"}}},
    };
    for (const auto &[name, json] : cases) {
        RepositoryFixture fx;
        fx.writeAudioJson(json);
        // Kept to show that a refused load does not rewrite a file it could not accept.
        const QByteArray before = fx.audioJsonBytes();
        auto repo = fx.open();
        EXPECT_EQ(failureOf(repo->load()), SessionAudioFailure::version) << name;
        EXPECT_EQ(failureOf(repo->load()), SessionAudioFailure::version) << name; // still unloaded
        EXPECT_EQ(fx.audioJsonBytes(), before) << name;
    }
    RepositoryFixture fx;
    QFile f(fx.audioFolder + QStringLiteral("/audio.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not json");
    // Closing writes out the buffered text; without it load could find an empty file.
    f.close();
    auto repo = fx.open();
    EXPECT_THROW(runTask(repo->load()), JsonParseError);

    RepositoryFixture signedOut;
    // This fixture has no audio.json, which would otherwise load as empty, so the failure comes
    // from the sign-in check.
    signedOut.ownerStillSignedIn = false;
    EXPECT_EQ(failureOf(signedOut.open()->load()), SessionAudioFailure::unavailable);
}

TEST(SessionAudioRepository, UpdateMergesOnlyChangedKeysAndKeepsThePreviousMapping)
{
    RepositoryFixture fx;
    fx.writeAudioJson(documentWith(Json {{"t1", trackJson("t1")}}));
    auto repo = fx.open();
    runTask(repo->load());
    int events = 0;
    const Subscription sub = repo->changes().subscribe([&](const SessionAudioChanged &) { ++events; });

    SessionAudioTrackChanges gain;
    // Only the gain differs from the loaded track, so the save must leave the mapping alone and
    // record no previous one.
    gain.gainDb = -6;
    runTask(repo->update(repo->tracks().first().copyWith(gain)));
    EXPECT_EQ(repo->tracks().first().gainDb(), -6);
    EXPECT_TRUE(repo->explicitMix());
    EXPECT_EQ(events, 1);
    Json onDisk = parseJson(fx.audioJsonBytes());
    EXPECT_EQ(onDisk["future"], "kept");
    EXPECT_FALSE(onDisk["document"]["tracks"]["t1"].contains("previousMapping"));

    SessionAudioTrackChanges moved;
    // A changed offset moves the old mapping to previousMapping: 0 is kept there while mapping
    // becomes -2'000'000.
    moved.mapping = AudioTimeMapping {-2'000'000};
    moved.syncSource = QStringLiteral("manual");
    runTask(repo->update(repo->tracks().first().copyWith(moved)));
    onDisk = parseJson(fx.audioJsonBytes());
    EXPECT_EQ(onDisk["document"]["tracks"]["t1"]["previousMapping"], (Json {{"offsetUs", 0}}));
    EXPECT_EQ(onDisk["document"]["tracks"]["t1"]["mapping"], (Json {{"offsetUs", -2'000'000}}));
    // The partial file has taken the final name by now, so none is left beside it.
    EXPECT_FALSE(QFile::exists(fx.audioFolder + QStringLiteral("/audio.json.partial")));
}

TEST(SessionAudioRepository, MergeDropsChangesForDeletedIdsAndSortsThem)
{
    // An empty object counts as a fresh document. The result holds tracks a and b, with z already
    // marked as deleted.
    const Json base = mergeSessionAudioDocument(Json::object(), Json {{"b", trackJson("b")}, {"a", trackJson("a")}},
                                                {QStringLiteral("z")});
    // Here z comes back as a change while b is deleted. The deletion of z wins, so just a is left,
    // and the deleted ids are b and z in sorted order although z was there first.
    const Json merged = mergeSessionAudioDocument(base, Json {{"z", trackJson("z")}}, {QStringLiteral("b")});
    EXPECT_EQ(merged["deleted"], (Json {"b", "z"}));
    EXPECT_EQ(merged["tracks"].size(), 1u);
    EXPECT_TRUE(merged["tracks"].contains("a"));
    Json wrongVersion = merged;
    // This is the version of the inner document, which the merge checks for itself.
    wrongVersion["version"] = 3;
    EXPECT_THROW(mergeSessionAudioDocument(wrongVersion, Json::object(), {}), SessionAudioException);
}

TEST(SessionAudioRepository, FailedWriteRollsTheDocumentBack)
{
    RepositoryFixture fx;
    fx.writeAudioJson(documentWith(Json {{"t1", trackJson("t1", -1)}}));
    auto repo = fx.open();
    runTask(repo->load());
    // A folder in the way of the rename makes the write fail after the partial file.
    QFile::remove(fx.audioFolder + QStringLiteral("/audio.json"));
    // The folder x inside keeps the obstacle from being empty, so the rename cannot simply replace
    // it.
    QDir().mkpath(fx.audioFolder + QStringLiteral("/audio.json/x"));
    SessionAudioTrackChanges gain;
    gain.gainDb = -9;
    EXPECT_THROW(runTask(repo->update(repo->tracks().first().copyWith(gain))), FileWriteError);
    // The gain was -9 for the attempted write and must be back at the loaded -1, or memory and
    // disk would disagree.
    EXPECT_EQ(repo->tracks().first().gainDb(), -1);

    // A session folder deleted after load is not created again.
    QDir(fx.sessionFolder).removeRecursively();
    // The missing folder is reported as unavailable, not as a FileWriteError like the failed
    // rename above.
    EXPECT_EQ(failureOf(repo->update(repo->tracks().first().copyWith(gain))), SessionAudioFailure::unavailable);
    EXPECT_FALSE(QFileInfo::exists(fx.sessionFolder));
    EXPECT_EQ(repo->tracks().first().gainDb(), -1);
}

// A removal is written first and logged after: a binding that does not read (kept by load as
// it stands) must not turn a removal that was saved into a failure.
TEST(SessionAudioRepository, RemovingATrackWithADamagedBindingSucceeds)
{
    // Each binding fails to read in its own way: a path of the wrong type, no path, and a value
    // that is not an object.
    const struct {
        const char *what;
        Json binding;
    } cases[] = {
        {"path is not text", Json {{"path", 5}, {"owned", true}}},
        {"no path", Json {{"owned", false}}},
        {"not an object", Json("t1.wav")},
    };
    for (const auto &c : cases) {
        RepositoryFixture fx;
        // Track t2 has no binding and is there to show that the removal takes t1 alone.
        fx.writeAudioJson(documentWith(Json {{"t1", trackJson("t1")}, {"t2", trackJson("t2")}}, Json {{"t1", c.binding}}));
        auto repo = fx.open();
        runTask(repo->load());
        EXPECT_NO_THROW(runTask(repo->remove(QStringLiteral("t1")))) << c.what;
        EXPECT_TRUE(repo->wasRemoved(QStringLiteral("t1"))) << c.what;
        ASSERT_EQ(repo->tracks().size(), 1) << c.what;
        EXPECT_EQ(repo->tracks().first().id(), QStringLiteral("t2")) << c.what;
        const Json onDisk = parseJson(fx.audioJsonBytes());
        EXPECT_EQ(onDisk["document"]["deleted"], (Json {"t1"})) << c.what;
        EXPECT_EQ(onDisk["bindings"]["t1"], c.binding) << c.what; // the binding stays as it was
    }
}

TEST(SessionAudioRepository, LoadReRootsBindingsOfAnotherInstall)
{
    RepositoryFixture fx;
    // Opening the file for writing is enough to create it, empty. The file for t1 is not created,
    // because its path must be re-rooted even when nothing is there.
    QFile linked(fx.sessionFolder + QStringLiteral("/clip.wav"));
    ASSERT_TRUE(linked.open(QIODevice::WriteOnly));
    linked.close();
    // Both old paths come from a Windows folder tree; the part after the session folder's name k1
    // is carried over to the present folder. The entry t3 has no track and a path that is not
    // text, and load must neither fail on it nor drop it.
    fx.writeAudioJson(documentWith(
        Json {{"t1", trackJson("t1")}, {"t2", trackJson("t2")}},
        Json {{"t1", {{"path", "D:\\old\\sessions\\k1\\audio\\h\\t1.wav"}, {"owned", true}}},
              {"t2", {{"path", "D:\\old\\sessions\\k1\\clip.wav"}, {"owned", false}}},
              {"t3", {{"path", 5}}}}));
    auto repo = fx.open();
    runTask(repo->load());
    EXPECT_EQ(repo->pathFor(QStringLiteral("t1")), fx.audioFolder + QStringLiteral("/t1.wav"));
    EXPECT_EQ(repo->pathFor(QStringLiteral("t2")), fx.sessionFolder + QStringLiteral("/clip.wav"));
    EXPECT_TRUE(repo->owns(QStringLiteral("t1")));
    EXPECT_FALSE(repo->owns(QStringLiteral("t2")));
    // Load also saves the new paths, so the file itself no longer names the old folder, while the
    // value of t3 is written back untouched.
    const Json onDisk = parseJson(fx.audioJsonBytes());
    EXPECT_EQ(onDisk["bindings"]["t1"]["path"], toStd(fx.audioFolder + QStringLiteral("/t1.wav")));
    EXPECT_EQ(onDisk["bindings"]["t3"]["path"], 5);

    // Only t2's file is present, so only it resolves.
    const QList<ResolvedAudioSource> sources = runTask(repo->resolve());
    ASSERT_EQ(sources.size(), 1);
    EXPECT_EQ(sources.first().track.id(), QStringLiteral("t2"));
}

TEST(SessionAudioRepository, ReRootingFindsTheFolderNameBetweenEitherSeparator)
{
    struct Case {
        const char *path;
        const char *folder;
        // Chooses the function under test: true calls reRootedIntoSessionsRoot, which cuts at the
        // last match of the folder name, and false calls reRootedIntoSession, which cuts at the
        // first.
        bool last;
        std::optional<QString> expected;
    };
    // With k1 twice in the path, the first match leaves b/k1/c.wav and the last leaves c.wav. The
    // name must match as a whole, so k10 is not k1. There is no result when nothing follows the
    // name, or when the target folder is the root and has no name to look for.
    const QList<Case> cases = {
        {"D:\\old\\sessions\\k1\\audio\\h\\x.wav", "/data/sessions/k1", false, QStringLiteral("/data/sessions/k1/audio/h/x.wav")},
        {"/a/k1/b/k1/c.wav", "/data/k1", false, QStringLiteral("/data/k1/b/k1/c.wav")},
        {"/a/k1/b/k1/c.wav", "/data/k1", true, QStringLiteral("/data/k1/c.wav")},
        {"/a/k10/c.wav", "/data/k1", false, std::nullopt},
        {"/a/k1/", "/data/k1", false, std::nullopt},
        {"/a/x/c.wav", "/", false, std::nullopt},
    };
    for (const Case &c : cases) {
        const QString path = QString::fromLatin1(c.path);
        const QString folder = QString::fromLatin1(c.folder);
        const auto got = c.last ? SessionAudioRepository::reRootedIntoSessionsRoot(path, folder)
                                : SessionAudioRepository::reRootedIntoSession(path, folder);
        EXPECT_EQ(got, c.expected) << c.path;
    }
}

} // namespace
} // namespace quintrel
