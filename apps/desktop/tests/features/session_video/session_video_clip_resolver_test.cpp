/*
 * Runs the clip resolver against real files in temporary folders and checks which stored links
 * become playable clips and how the rest are explained. A test writes the session's sidecar,
 * creates or withholds the files it names, and then calls resolve(), which reads the links through
 * the store. Links that fail go to a search callback, which is faked here, and to a classifier,
 * which is the real volume storage. The search records what it was asked for, so tests can also
 * check which paths were passed on.
 */
#include "apps/desktop/features/session_video/session_video_clip_resolver.h"

#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/platform/atomic_write.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/features/session/session_fixtures.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quintrel {
namespace {

using testing::runTask;

// Two separate roots keep the cases apart: files under m_root can be managed by the store, while
// files under m_outside are merely linked.
class SessionVideoClipResolverTest : public ::testing::Test {
protected:
    QString sessionDir() const { return m_root.path() + "/sessions/session-1"; }
    QString outside(const QString &name) const { return m_outside.filePath(name); }

    static void touch(const QString &path)
    {
        // Creates the parent folders first, since opening a file for writing does not create them.
        // The single byte keeps the file from being empty.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    // One sidecar entry: stored path, group, chapter and session span.
    static std::string link(const QString &path, const char *group, int chapter, qint64 start)
    {
        // Every entry spans exactly one second, so a start of 2000 gives an end of 3000, and tests
        // only need to choose starts to control the order.
        Json entry {{"localPath", path}, {"groupId", group}, {"chapterIndex", chapter}, {"sessionStartMs", start},
            {"sessionEndMs", start + 1000}, {"durationMs", 1000}};
        return entry.dump();
    }

    void writeSidecar(const std::vector<std::string> &entries)
    {
        // Entries arrive as finished JSON objects and are joined with commas, the first without
        // one, so an empty list still yields a valid empty array. The folder is created before the
        // write, because the tests do not set up the session folder beforehand.
        std::string joined;
        for (const auto &entry : entries)
            joined += (joined.empty() ? "" : ",") + entry;
        QDir().mkpath(sessionDir());
        writeFileAtomically(sessionDir() + "/video_links.json",
            QByteArray::fromStdString(R"({"schemaVersion":12,"segments":[)" + joined + "]}"));
    }

    SessionVideoResolution resolve() { return runTask(resolver.resolveFor(session)); }

    QTemporaryDir m_root;
    QTemporaryDir m_outside;
    testing::LoggingTestScope logging;
    // Members are constructed in the order of declaration. The store, preferences, timers and
    // volumes must therefore stay above the members built from them, and the resolver comes last
    // because its callbacks reach the others through this.
    SessionRecordingSummary session = testing::sampleSession();
    FileSessionVideoLinkStore store {m_root.path()};
    FakePreferencesStore preferences;
    QtTimerService timers;
    DesktopFolderVolumeStorage volumes {preferences, timers, [](QString, QString) -> QCoro::Task<std::optional<QString>> {
        co_return std::nullopt;
    }};
    // Collects every path the resolver asked to have searched. It is not cleared between calls, so
    // a test that resolves twice sees both searches.
    QStringList relocated;
    // What the fake search reports as found, from old path to new path. It is returned whole,
    // whatever was asked, so a test can plant an answer to a question nobody put.
    QMap<QString, QString> relocationFinds;
    LinkStoreSessionVideoClipResolver resolver {store,
        [this](const QString &key, const QString &path) { return store.isManagedVideoPath(key, path); },
        [this](QString path) { return volumes.resolveLinkedFilePath(std::move(path)); },
        [this](QList<LinkedFootageQuery> missing, QStringList) -> QCoro::Task<LinkedFootageRelocation> {
            for (const LinkedFootageQuery &query : missing)
                relocated += query.path;
            LinkedFootageRelocation relocation;
            relocation.found = relocationFinds;
            co_return relocation;
        },
        [this](QStringList paths) { return volumes.classifyUnavailableLinkedFiles(std::move(paths)); }, m_root.path()};
};

// The sidecar lists the clips out of order. They should come back by start: b at 500, then chapter
// 1 of group a at 1000 and chapter 2 at 2000.
TEST_F(SessionVideoClipResolverTest, PlayableClipsAreOrderedAndCountedAsManagedOrLinked)
{
    const QString managed = sessionDir() + "/video/b.mp4";
    touch(managed);
    touch(outside("a2.mp4"));
    touch(outside("a1.mp4"));
    // The managed clip is stored relative to the root and is expected back as an absolute path;
    // the linked clips are stored as absolute paths.
    writeSidecar({link(outside("a2.mp4"), "a", 2, 2000), link("sessions/session-1/video/b.mp4", "b", 1, 500),
        link(outside("a1.mp4"), "a", 1, 1000)});

    const SessionVideoResolution resolution = resolve();

    ASSERT_EQ(resolution.clips.size(), 3);
    EXPECT_EQ(resolution.clips[0].path, managed);
    EXPECT_EQ(resolution.clips[1].path, outside("a1.mp4"));
    EXPECT_EQ(resolution.clips[2].path, outside("a2.mp4"));
    // This clip itself starts at 2000. Its group start comes from chapter 1 at 1000, and the
    // timeline start from the earliest clip of the session, b at 500.
    EXPECT_EQ(resolution.clips[2].groupStartMs, 1000);
    EXPECT_EQ(resolution.clips[2].timelineStartMs, 500);
    EXPECT_EQ(resolution.managedCount, 1);
    EXPECT_EQ(resolution.externalCount, 2);
    EXPECT_TRUE(resolution.missingGroups.isEmpty());
    EXPECT_FALSE(resolution.hasMissingExternalVideo());
    // With no clip missing, the search must not be asked for any path.
    EXPECT_TRUE(relocated.isEmpty());
    EXPECT_EQ(runTask(resolver.clipsFor(session)), resolution.clips);
}

// Stored paths are outside input: nothing but a readable regular local file becomes a clip.
TEST_F(SessionVideoClipResolverTest, LinksThatAreNoReadableRegularFileNeverBecomeClips)
{
    // A directory with a video's name, so checking existence or the extension would not be enough
    // to reject it.
    QDir().mkpath(outside("folder.mp4"));
    const QString fifo = outside("pipe.mp4");
    // Opening a pipe for reading normally blocks until a writer appears, so a resolver that opened
    // this one to test it could hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    touch(outside("-dash.mp4"));
    touch(outside("good.mp4"));
    writeSidecar({link(outside("folder.mp4"), "folder", 1, 0), link(fifo, "fifo", 1, 0),
        link("http://example.com/clip.mp4", "url", 1, 0), link(outside("-dash.mp4"), "dash", 1, 0),
        link("../../etc/passwd", "escape", 1, 0), link(outside("gone.mp4"), "gone", 1, 0),
        link(outside("good.mp4"), "good", 1, 0)});

    const SessionVideoResolution resolution = resolve();

    ASSERT_EQ(resolution.clips.size(), 1);
    EXPECT_EQ(resolution.clips[0].groupId, "good");
    // The escaping link is dropped by the store; the rest are missing with a reason.
    EXPECT_EQ(QSet<QString>(resolution.missingGroups.begin(), resolution.missingGroups.end()),
        (QSet<QString> {"folder", "fifo", "url", "dash", "gone"}));
    for (const char *group : {"url", "dash", "gone"})
        EXPECT_EQ(resolution.unavailabilityOf({group})->reason, LinkedFootageUnavailableReason::fileMissing) << group;
    // Only the presence of a reason is required for the folder and the pipe, not which one.
    EXPECT_TRUE(resolution.unavailabilityOf({"folder", "fifo"}).has_value());
    // Only real local paths are searched for elsewhere.
    for (const QString &path : relocated)
        EXPECT_TRUE(LinkStoreSessionVideoClipResolver::isCheckablePath(path)) << path.toStdString();
    EXPECT_FALSE(relocated.contains(outside("-dash.mp4")));
    EXPECT_TRUE(QFileInfo::exists(outside("good.mp4")));
}

TEST_F(SessionVideoClipResolverTest, MissingFootageIsExplainedPerGroupAndMovedFilesAreOffered)
{
    // The temporary folder's unique name is worked into the mount path so that it is very unlikely
    // to exist. The folder above the file, CARD, is the volume name expected in the result.
    const QString unmounted = "/media/nobody-" + QFileInfo(m_outside.path()).fileName() + "/CARD/clip.mp4";
    const QString locked = outside("locked.mp4");
    touch(locked);
    ::chmod(QFile::encodeName(locked).constData(), 0);
    // Root can read a file whatever its mode bits say, so the checks on the locked file run only
    // for other users.
    const bool canDeny = ::geteuid() != 0;
    writeSidecar({link(unmounted, "drive", 1, 0), link(locked, "locked", 1, 0), link(outside("gone.mp4"), "gone", 1, 0)});
    relocationFinds = {{outside("gone.mp4"), outside("moved/gone.mp4")}, {"/not/asked.mp4", outside("x.mp4")}};

    const SessionVideoResolution resolution = resolve();

    EXPECT_EQ(resolution.unavailabilityOf({"drive"}),
        (LinkedFootageUnavailability {LinkedFootageUnavailableReason::volumeMissing, QString("CARD")}));
    EXPECT_EQ(resolution.unavailabilityOf({"gone"})->reason, LinkedFootageUnavailableReason::fileMissing);
    if (canDeny) {
        EXPECT_TRUE(resolution.clips.isEmpty());
        // When several groups are asked about together, one reason leads: a denied permission
        // comes before a missing file, and a missing file before a missing volume.
        EXPECT_EQ(resolution.unavailabilityOf({"drive", "gone", "locked"})->reason,
            LinkedFootageUnavailableReason::permissionDenied);
    }
    EXPECT_EQ(resolution.unavailabilityOf({"drive", "gone"})->reason, LinkedFootageUnavailableReason::fileMissing);
    EXPECT_FALSE(resolution.unavailabilityOf({"elsewhere"}).has_value());
    EXPECT_TRUE(resolution.hasMissingExternalVideo());
    // Finds for paths that were not asked about are not taken.
    EXPECT_EQ(resolution.foundElsewhere, (QMap<QString, QString> {{outside("gone.mp4"), outside("moved/gone.mp4")}}));
    // One link is on a volume that is merely absent, so the footage as a whole may not be reported
    // as gone.
    EXPECT_FALSE(resolution.linkedFootageGone());
    EXPECT_TRUE(QFileInfo::exists(locked));
}

TEST_F(SessionVideoClipResolverTest, FootageIsGoneOnlyWhenEveryLinkIsConfirmedGone)
{
    writeSidecar({link(outside("one.mp4"), "one", 1, 0), link(outside("two.mp4"), "two", 1, 0)});
    // Both files are absent from a folder that does exist, which counts as confirmation for each
    // of them.
    EXPECT_TRUE(resolve().linkedFootageGone());

    touch(outside("two.mp4"));
    EXPECT_FALSE(resolve().linkedFootageGone());
}

// Both callbacks throw, yet the good clip must still be returned. The missing one gets the reason
// volumeMissing, since no classification arrived.
TEST_F(SessionVideoClipResolverTest, AFailingSearchOrClassifierLeavesTheClipsAndCountsAsAMissingDrive)
{
    touch(outside("good.mp4"));
    writeSidecar({link(outside("good.mp4"), "good", 1, 0), link(outside("gone.mp4"), "gone", 1, 0)});
    LinkStoreSessionVideoClipResolver failing {store, {}, [this](QString path) { return volumes.resolveLinkedFilePath(path); },
        [](QList<LinkedFootageQuery>, QStringList) -> QCoro::Task<LinkedFootageRelocation> {
            // The co_return that follows is not reached, but it makes the lambda a coroutine. The
            // exception is therefore kept in the task and surfaces when the resolver awaits it,
            // not at the call.
            throw std::runtime_error("index unreadable");
            co_return LinkedFootageRelocation {};
        },
        [](QStringList) -> QCoro::Task<QMap<QString, LinkedFootageUnavailability>> {
            throw std::runtime_error("stat failed");
            co_return QMap<QString, LinkedFootageUnavailability> {};
        },
        m_root.path()};

    const SessionVideoResolution resolution = runTask(failing.resolveFor(session));

    ASSERT_EQ(resolution.clips.size(), 1);
    EXPECT_EQ(resolution.missingGroups, QStringList {"gone"});
    EXPECT_EQ(resolution.unavailabilityOf({"gone"})->reason, LinkedFootageUnavailableReason::volumeMissing);
    EXPECT_TRUE(resolution.foundElsewhere.isEmpty());
}

// Calls the explanation directly with segments, without a sidecar. The URL is not a local file and
// is still answered with fileMissing under its own group.
TEST_F(SessionVideoClipResolverTest, ExplainingUnavailableFootageGivesEachGroupItsLeadingReason)
{
    SessionVideoSegment gone;
    gone.localPath = outside("gone.mp4");
    gone.groupId = "g";
    SessionVideoSegment url = gone;
    url.localPath = "http://example.com/x.mp4";
    url.groupId = "u";
    const auto reasons = runTask(resolver.explainUnavailableFootage({gone, url}));
    EXPECT_EQ(reasons.value("g").reason, LinkedFootageUnavailableReason::fileMissing);
    EXPECT_EQ(reasons.value("u").reason, LinkedFootageUnavailableReason::fileMissing);
    EXPECT_TRUE(runTask(resolver.explainUnavailableFootage({})).isEmpty());
}

TEST(NoSessionVideoClips, ResolvesNothing)
{
    NoSessionVideoClips none;
    EXPECT_TRUE(runTask(none.clipsFor(testing::sampleSession())).isEmpty());
}

} // namespace
} // namespace quintrel
