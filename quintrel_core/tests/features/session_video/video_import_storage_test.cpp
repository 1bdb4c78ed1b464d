/*
 * Exercises the storage of imported videos on a real directory tree: where copies go, how their
 * names stay unique, which paths count as managed, and what the delete operations may touch. Each
 * test gets a fresh temporary directory with two siblings, a storage root and an outside folder
 * that plays the user's own footage. Many tests place symbolic links from the root into the
 * outside folder and then check that the footage there survives. Names are compared through path
 * identities, which the unique naming, the reference checks and the managed path sets share.
 */
#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/features/session_video/data/video_import_storage.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

const QString kKey = QStringLiteral("session-1");

// Builds the tree for each test. The storage object is created in the tests themselves, since it
// needs the root path that SetUp fills in.
class VideoImportStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.filePath("support");
        m_outside = m_dir.filePath("outside");
        QDir().mkpath(m_root);
        QDir().mkpath(m_outside);
    }

    // Spells out the expected layout, root/sessions/key, by hand rather than asking the storage,
    // so a changed layout makes the tests fail.
    QString sessionPath(const QString &relative = QString()) const
    {
        const QString folder = m_root + "/sessions/" + kKey;
        return relative.isEmpty() ? folder : folder + "/" + relative;
    }

    static void writeFile(const QString &path, const QByteArray &bytes = "data")
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        // A failed ASSERT leaves only this helper, not the calling test, which runs on with the
        // failure recorded.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
    }

    static void link(const QString &target, const QString &linkPath)
    {
        QDir().mkpath(QFileInfo(linkPath).path());
        ASSERT_TRUE(QFile::link(target, linkPath)) << linkPath.toStdString();
    }

    // QFileInfo::exists follows links and is false for one whose target is gone. The second test
    // makes a dangling link count as existing, so a leftover link cannot pass as deleted.
    static bool exists(const QString &path) { return QFileInfo(path).exists() || QFileInfo(path).isSymLink(); }

    void writeSidecar(const QByteArray &json) { writeFile(sessionPath("video_links.json"), json); }

    QTemporaryDir m_dir;
    QString m_root;
    QString m_outside;
};

TEST_F(VideoImportStorageTest, DestinationsAreSanitisedPartsOfTheSessionVideoFolder)
{
    const VideoImportStorage storage(m_root);
    const auto destination = storage.destinationFor("a b.mp4", "My Clips", kKey);
    EXPECT_EQ(destination.file, sessionPath("video/My_Clips/a_b.mp4"));
    EXPECT_EQ(destination.partialFile, sessionPath("video/My_Clips/a_b.mp4.part"));

    // Names that are empty or mean a directory become "video", so a part can neither vanish nor
    // climb upwards. Separators turn into underscores, which makes "../.." the harmless single
    // name ".._..". The last row has one non-ASCII letter of two UTF-8 bytes and yields one
    // underscore, so characters are replaced, not bytes.
    const struct {
        const char *part;
        const char *sanitised;
    } parts[] = {
        {"", "video"},
        {".", "video"},
        {"..", "video"},
        {"../..", ".._.."},
        {"a/b\\c", "a_b_c"},
        {"Clip-1_x.MP4", "Clip-1_x.MP4"},
        {"kl\xc3\xa4ng", "kl_ng"},
    };
    for (const auto &p : parts)
        EXPECT_EQ(VideoImportStorage::sanitizedPathPart(QString::fromUtf8(p.part)), QString::fromUtf8(p.sanitised))
            << p.part;
    // Folder and file name both fall back to "video", below the fixed "video" folder of the
    // session.
    EXPECT_EQ(storage.destinationFor("..", "..", kKey).file, sessionPath("video/video/video"));

    // Keys become folders only through the one folder-name rule.
    EXPECT_THROW(storage.destinationFor("a.mp4", "x", "../other"), SessionPathError);
    EXPECT_THROW(storage.destinationFor("a.mp4", "x", ".."), SessionPathError);
}

TEST_F(VideoImportStorageTest, UniqueDestinationsSkipReservedAndOtherImportsNames)
{
    const VideoImportStorage storage(m_root);
    const auto identity
        = [&](const char *name) { return storage.managedPathIdentity(storage.managedFileFor(name, "external", kKey)); };

    // Numbering starts at 2. With "clip.mp4" and "clip-2.mp4" reserved the next free name is
    // "clip-3.mp4", and the call adds its identity to the reserved set so that the next call skips
    // it.
    QSet<QString> reserved {identity("clip.mp4"), identity("clip-2.mp4")};
    const auto third = storage.uniqueDestinationFor("clip.mp4", "external", kKey, reserved, {});
    EXPECT_EQ(third.fileName, "clip-3.mp4");
    EXPECT_EQ(third.destination.file, sessionPath("video/external/clip-3.mp4"));
    EXPECT_TRUE(reserved.contains(identity("clip-3.mp4")));

    QSet<QString> none;
    // Without a dot in the name the number goes at the end.
    EXPECT_EQ(storage.uniqueDestinationFor("clip", "external", kKey, none, {identity("clip")}).fileName, "clip-2");

    // One import's own earlier choices count through its reserved set only.
    QSet<QString> mine;
    const QSet<QString> others {identity("take.mov")};
    // The first call puts "take-2.mov" into the reserved set, and the second therefore moves on to
    // 3. The set of other imports is only read.
    EXPECT_EQ(storage.uniqueDestinationFor("take.mov", "external", kKey, mine, others).fileName, "take-2.mov");
    EXPECT_EQ(storage.uniqueDestinationFor("take.mov", "external", kKey, mine, others).fileName, "take-3.mov");

    // Unsanitised names are numbered before the last dot and sanitised afterwards.
    QSet<QString> taken {identity("my_clip.v1.mp4")};
    const auto spaced = storage.uniqueDestinationFor("my clip.v1.mp4", "external", kKey, taken, {});
    // The returned file name keeps its space while the path has an underscore. The clash is found
    // on the sanitised path, because "my clip.v1.mp4" and "my_clip.v1.mp4" lead to the same file.
    EXPECT_EQ(spaced.fileName, "my clip.v1-2.mp4");
    EXPECT_EQ(spaced.destination.file, sessionPath("video/external/my_clip.v1-2.mp4"));
}

TEST_F(VideoImportStorageTest, IdentityIsCaseSensitiveAndIgnoresDotSegments)
{
    const VideoImportStorage storage(m_root);
    const QString path = sessionPath("video/ext/Clip.mp4");
    EXPECT_NE(storage.managedPathIdentity(path), storage.managedPathIdentity(sessionPath("video/ext/clip.mp4")));
    // "./x/.." cancels out, although no folder x exists: the identity comes from the text of the
    // path.
    EXPECT_EQ(storage.managedPathIdentity(path), storage.managedPathIdentity(sessionPath("video/./x/../ext/Clip.mp4")));
    EXPECT_EQ(
        storage.managedPathIdentity("sessions/" + kKey + "/video/ext/Clip.mp4"), storage.managedPathIdentity(path))
        << "relative paths are below the storage root";
}

TEST_F(VideoImportStorageTest, ManagedPathsAreTheVideoFolderAndLegacyFootageOfTheSession)
{
    const VideoImportStorage storage(m_root);
    // Inside the video folder any file is managed, whatever its extension. Directly in the session
    // folder only videos are, with the extension matched in any case, and subfolders are excluded.
    // Dot segments are resolved before the decision, so "video/../clip.mp4" counts as a file of
    // the session folder and "video/../../other/clip.mp4" as one of another session. The
    // "session-10" row guards against a plain prefix comparison, since "session-1" is the start of
    // that name.
    const struct {
        QString path;
        bool managed;
    } cases[] = {
        {sessionPath("video/"), true},
        {sessionPath("video"), false},
        {sessionPath("video/ext/a.mp4"), true},
        {sessionPath("video/ext/notes.txt"), true},
        {sessionPath("clip.MOV"), true},
        {sessionPath("gps.csv"), false},
        {sessionPath("sub/clip.mp4"), false},
        {sessionPath("video/../clip.mp4"), true},
        {sessionPath("video/../../other/clip.mp4"), false},
        {sessionPath("VIDEO/ext/a.mp4"), false},
        {m_root + "/sessions/session-10/video/a.mp4", false},
        {m_outside + "/clip.mp4", false},
        {"/media/camera/clip.mp4", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(storage.isManagedVideoPath(kKey, c.path), c.managed) << c.path.toStdString();
    // An invalid key gives false here, where destinationFor throws.
    EXPECT_FALSE(storage.isManagedVideoPath("..", m_root + "/sessions/video/a.mp4"));

    const auto identities = storage.managedPathIdentities(
        kKey, {sessionPath("video/ext/a.mp4"), m_outside + "/b.mp4", sessionPath("c.mp4")});
    EXPECT_EQ(identities, (QSet<QString> {sessionPath("video/ext/a.mp4"), sessionPath("c.mp4")}));
    SessionVideoSegment managed;
    managed.localPath = sessionPath("video/ext/./a.mp4");
    SessionVideoSegment linked;
    linked.localPath = m_outside + "/b.mp4";
    SessionVideoSegment withoutFile;
    // The segment overload drops linked footage and segments without a local path, and it returns
    // the path with its "./" removed.
    EXPECT_EQ(storage.managedPathIdentities(kKey, QList<SessionVideoSegment> {managed, linked, withoutFile}),
        (QSet<QString> {sessionPath("video/ext/a.mp4")}));
}

TEST_F(VideoImportStorageTest, SidecarPathsAreReadLeniently)
{
    const VideoImportStorage storage(m_root);
    EXPECT_TRUE(storage.sidecarLocalPaths(kKey).isEmpty()) << "no sidecar";
    // Entries that are no objects or whose path is no string are skipped one by one, and the good
    // ones still count. A wrong overall shape or broken JSON gives an empty set instead of an
    // error. Paths come back as written, so "a.mp4" is not resolved against the root.
    const struct {
        QByteArray json;
        QSet<QString> paths;
    } cases[] = {
        {"{\"segments\":[{\"localPath\":\"a.mp4\"},{\"localPath\":3},\"x\",{\"localPath\":\"/b.mp4\"}]}",
            {"a.mp4", "/b.mp4"}},
        {"{\"segments\":{}}", {}},
        {"[1,2]", {}},
        {"{not json", {}},
    };
    for (const auto &c : cases) {
        writeSidecar(c.json);
        EXPECT_EQ(storage.sidecarLocalPaths(kKey), c.paths) << c.json.toStdString();
    }
}

TEST_F(VideoImportStorageTest, OnlyUnreferencedNumberedVariantsOfTheCopiedNamesAreRemoved)
{
    const VideoImportStorage storage(m_root);
    const QString folder = sessionPath("video/external/");
    // A variant is the copied name plus a hyphen and a number of any length before the extension,
    // in any letter case.
    const QStringList removed {"clip-2.mp4", "CLIP-3.MP4", "clip-10.mp4", "my.clip-2.mp4"};
    // "clip-4.mp4" is kept by the sidecar and "clip-5.mp4" by the set passed in. "myXclip-2.mp4"
    // shows that the dot in "my.clip.mp4" is matched literally, "xclip-2.mp4" that the match
    // begins at the start of the name.
    const QStringList kept {"clip.mp4", "clip-a.mp4", "clip-4.mp4", "clip-5.mp4", "myXclip-2.mp4", "clip-2.mp4.part",
        "xclip-2.mp4", "clip-2.mov", QString::fromUtf8("cli\xe2\x84\xaa-2.mp4")}; // a Kelvin sign, not a "k"
    for (const QString &name : removed + kept)
        writeFile(folder + name);
    writeFile(m_outside + "/clip-6.mp4", "footage");
    // A link and a directory with fitting names check that only regular files are removed.
    link(m_outside + "/clip-6.mp4", folder + "clip-6.mp4");
    QDir().mkpath(folder + "clip-7.mp4");
    writeFile(sessionPath("video/other/clip-2.mp4"));
    // The sidecar path is relative to the storage root, so it protects the file only if it is
    // turned into an identity before the comparison.
    writeSidecar("{\"segments\":[{\"localPath\":\"sessions/" + kKey.toUtf8() + "/video/external/clip-4.mp4\"}]}");

    const int count = storage.removeUnreferencedNameVariants({{"clip.mp4", "external"}, {"my.clip.mp4", "external"}},
        kKey, {storage.managedPathIdentity(folder + "clip-5.mp4")});

    EXPECT_EQ(count, removed.size());
    for (const QString &name : removed)
        EXPECT_FALSE(exists(folder + name)) << name.toStdString();
    for (const QString &name : kept)
        EXPECT_TRUE(exists(folder + name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo(folder + "clip-6.mp4").isSymLink()) << "links are not variants";
    EXPECT_TRUE(QFileInfo(folder + "clip-7.mp4").isDir());
    EXPECT_TRUE(exists(m_outside + "/clip-6.mp4"));
    EXPECT_TRUE(exists(sessionPath("video/other/clip-2.mp4"))) << "other folders are not looked at";
    EXPECT_EQ(storage.removeUnreferencedNameVariants({{"clip.mp4", "missing"}}, kKey, {}), 0);
}

TEST_F(VideoImportStorageTest, VariantsBehindALinkedFolderAreNotRemoved)
{
    const VideoImportStorage storage(m_root);
    writeFile(m_outside + "/camera/clip-2.mp4");
    // First the import folder itself is the link, and further down the video folder above it. Both
    // levels need a check, because a path below a linked parent looks like an ordinary folder.
    link(m_outside + "/camera", sessionPath("video/external"));
    EXPECT_EQ(storage.removeUnreferencedNameVariants({{"clip.mp4", "external"}}, kKey, {}), 0);
    EXPECT_TRUE(exists(m_outside + "/camera/clip-2.mp4"));

    // The old tree has to go first, since the link below takes the place of the video folder.
    // removeRecursively deletes the inner link without entering it, so the camera folder is not
    // emptied.
    QDir(sessionPath("video")).removeRecursively();
    QDir().mkpath(sessionPath());
    link(m_outside, sessionPath("video"));
    QDir().mkpath(m_outside + "/external");
    writeFile(m_outside + "/external/clip-2.mp4");
    EXPECT_EQ(storage.removeUnreferencedNameVariants({{"clip.mp4", "external"}}, kKey, {}), 0);
    EXPECT_TRUE(exists(m_outside + "/external/clip-2.mp4"));
}

TEST_F(VideoImportStorageTest, RefusedWritesDeleteOnlyManagedFilesAndTheirPartials)
{
    const VideoImportStorage storage(m_root);
    writeFile(sessionPath("video/ext/x.mp4"));
    writeFile(sessionPath("video/ext/x.mp4.part"));
    writeFile(sessionPath("video/ext/only-partial.mp4.part"));
    writeFile(sessionPath("video/ext/kept.mp4"));
    writeFile(sessionPath("clip.mp4"));
    writeFile(m_outside + "/x.mp4", "footage");
    writeFile(m_outside + "/dir/y.mp4", "footage");
    link(m_outside + "/x.mp4", sessionPath("video/ext/linked.mp4"));
    link(m_outside + "/dir", sessionPath("video/linked-dir"));

    // The list mixes paths that must go with paths that must be ignored. A duplicate does no harm,
    // and a partial file is deleted even when the finished file was never there. The clip beside
    // the video folder stays although isManagedVideoPath accepts it, so this deletion is narrower
    // than that check. The file behind the linked folder, the outside path and the empty string
    // are left alone as well.
    storage.deleteManagedVideoFiles(kKey,
        {
            sessionPath("video/ext/x.mp4"),
            sessionPath("video/ext/x.mp4"),
            sessionPath("video/ext/only-partial.mp4"),
            sessionPath("video/ext/linked.mp4"),
            sessionPath("video/linked-dir/y.mp4"),
            sessionPath("video/../clip.mp4"),
            sessionPath("VIDEO/ext/kept.mp4"),
            m_outside + "/x.mp4",
            QString(),
        });

    EXPECT_FALSE(exists(sessionPath("video/ext/x.mp4")));
    EXPECT_FALSE(exists(sessionPath("video/ext/x.mp4.part")));
    EXPECT_FALSE(exists(sessionPath("video/ext/only-partial.mp4.part")));
    EXPECT_FALSE(exists(sessionPath("video/ext/linked.mp4"))) << "the link goes, not its target";
    EXPECT_TRUE(exists(m_outside + "/x.mp4"));
    EXPECT_TRUE(exists(m_outside + "/dir/y.mp4")) << "a linked folder leads outside";
    EXPECT_TRUE(exists(sessionPath("clip.mp4")));
    EXPECT_TRUE(exists(sessionPath("video/ext/kept.mp4")));
}

TEST_F(VideoImportStorageTest, RefusedWritesDoNothingWhenTheVideoFolderLeadsOutside)
{
    const VideoImportStorage storage(m_root);
    writeFile(m_outside + "/ext/x.mp4", "footage");
    QDir().mkpath(sessionPath());
    // By its text the path below is inside the session, but the file it reaches is in the outside
    // folder. Comparing path strings alone would delete the footage.
    link(m_outside, sessionPath("video"));
    storage.deleteManagedVideoFiles(kKey, {sessionPath("video/ext/x.mp4")});
    EXPECT_TRUE(exists(m_outside + "/ext/x.mp4"));

    // Nothing to do and a key that names no folder are no failures.
    EXPECT_NO_THROW(storage.deleteManagedVideoFiles("other", {m_root + "/sessions/other/video/a.mp4"}));
    EXPECT_NO_THROW(storage.deleteManagedVideoFiles("..", {m_root + "/sessions/video/a.mp4"}));
}

TEST_F(VideoImportStorageTest, SessionVideoStorageGoesAndEverythingElseStays)
{
    const VideoImportStorage storage(m_root);
    writeFile(sessionPath("gps.csv"));
    writeFile(sessionPath("video_composition.json"));
    writeFile(sessionPath("legacy.MP4"));
    writeFile(sessionPath("notes.txt"));
    writeFile(sessionPath("video/ext/a.mp4"));
    writeFile(sessionPath("video/ext/a.mp4.part"));
    // The sidecar refers to footage outside the root. Deleting the session's storage removes this
    // reference, and the file it names must stay.
    writeFile(
        sessionPath("video_links.json"), "{\"segments\":[{\"localPath\":\"" + m_outside.toUtf8() + "/linked.mp4\"}]}");
    writeFile(sessionPath("video_links.json.tmp"));
    writeFile(m_outside + "/linked.mp4", "footage");
    writeFile(m_outside + "/legacy.mp4", "footage");
    writeFile(m_outside + "/inside-link/keep.mp4", "footage");
    link(m_outside + "/legacy.mp4", sessionPath("legacy-link.mp4"));
    // This link sits deep inside a folder that is deleted as a whole, so the recursive removal
    // must drop the link and not descend into it.
    link(m_outside + "/inside-link", sessionPath("video/ext/folder-link"));

    storage.deleteSessionVideoStorage(kKey);

    // Listing what is left also catches files that no one thought to check. QDir::System is needed
    // to include dangling links, and the expected names are in QDir's default order by name.
    EXPECT_EQ(QDir(sessionPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
        (QStringList {"gps.csv", "notes.txt", "video_composition.json"}));
    for (const char *footage : {"/linked.mp4", "/legacy.mp4", "/inside-link/keep.mp4"})
        EXPECT_TRUE(exists(m_outside + footage)) << footage;

    EXPECT_NO_THROW(storage.deleteSessionVideoStorage(kKey)) << "nothing left to delete";
    EXPECT_NO_THROW(storage.deleteSessionVideoStorage("never-stored"));
    // A key with a separator is still an error, unlike the valid key of a session that was never
    // stored.
    EXPECT_THROW(storage.deleteSessionVideoStorage("a/b"), SessionPathError);
}

TEST_F(VideoImportStorageTest, SessionVideoStorageBehindLinksIsNotDeleted)
{
    const VideoImportStorage storage(m_root);
    // A linked video folder: the link goes, the folder it leads to stays.
    writeFile(m_outside + "/camera/a.mp4", "footage");
    QDir().mkpath(sessionPath());
    link(m_outside + "/camera", sessionPath("video"));
    storage.deleteSessionVideoStorage(kKey);
    // This holds only because the helper also looks at the link itself.
    EXPECT_FALSE(exists(sessionPath("video")));
    EXPECT_TRUE(exists(m_outside + "/camera/a.mp4"));

    // A linked session folder is refused as a whole.
    writeFile(m_outside + "/home/clip.mp4", "footage");
    writeFile(m_outside + "/home/video/b.mp4", "footage");
    link(m_outside + "/home", m_root + "/sessions/linked");
    // The key is valid, but its folder is a link, so everything below it belongs to someone else.
    // The error has to come before the first deletion: both the legacy clip and the video folder
    // must still be there.
    EXPECT_THROW(storage.deleteSessionVideoStorage("linked"), SessionVideoStorageError);
    EXPECT_TRUE(exists(m_outside + "/home/clip.mp4"));
    EXPECT_TRUE(exists(m_outside + "/home/video/b.mp4"));
}

} // namespace
} // namespace quintrel
