/*
 * Tests a disk store that keeps rendered frames per session under one root and clears out what
 * nobody needs when a session is claimed. The tests plant files below the root, run a claim to its
 * end and then look at which directories are left. The store reads its export jobs through a
 * callback bound to a shared state, so a test can change the jobs, or make the listing fail,
 * between two claims. Time comes from a fake clock passed to the store.
 */
#include "quintrel_core/features/chase_map/data/chase_frame_store.h"

#include "quintrel_core/features/session/data/session_folder.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

struct ChaseStoreJobs {
    std::vector<ChaseFrameExportJob> jobs;
    bool fail = false;
};

// The pointer is taken by value so the coroutine frame keeps the state alive. The throw happens
// inside the coroutine, so it reaches whoever awaits the task.
QCoro::Task<std::vector<ChaseFrameExportJob>> listChaseStoreJobs(std::shared_ptr<ChaseStoreJobs> state)
{
    if (state->fail)
        throw std::runtime_error("service down");
    co_return copyOf(state->jobs);
}

void makeChaseFile(const QString &path)
{
    // Opening a file for writing does not create its parent directories, so they are made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed ASSERT returns from this helper, not from the calling test. The file stays empty,
    // as the tests look at names and times, not at content.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(ChaseFrameStore, NamesTheLastPathComponent)
{
    // A trailing slash is skipped and backslashes separate too. A path of nothing but separators
    // has no last component and comes back unchanged.
    EXPECT_EQ(chaseCacheDirectoryName("/a/b/c/"), "c");
    EXPECT_EQ(chaseCacheDirectoryName("C:\\x\\session"), "session");
    EXPECT_EQ(chaseCacheDirectoryName("//"), "//");
}

TEST(ChaseFrameStore, KeepsHeldSessionsAndDeletesTheRest)
{
    QTemporaryDir cache;
    FakeTime time;
    auto state = std::make_shared<ChaseStoreJobs>();
    // A is the session claimed below. B is held by its running job, D by its interrupted export
    // and E by being active although its job was cancelled. C is completed and F has no job, so
    // both may go.
    state->jobs = {{"B", ChaseFrameExportJobState::running, {}}, {"C", ChaseFrameExportJobState::completed, {}},
        {"D", ChaseFrameExportJobState::failed, QStringLiteral("video-export-interrupted")},
        {"E", ChaseFrameExportJobState::cancelled, {}}};
    ChaseFrameStore store(
        cache.path(), [state] { return listChaseStoreJobs(state); }, time);
    store.setActiveSessionIds([] { return QStringList {"E"}; });
    const QString root = store.rootDirectory();
    for (const QString id : {"A", "B", "C", "D", "E", "F"})
        makeChaseFile(root + "/" + id + "/seq/chase_000000.png");

    EXPECT_EQ(testing::runTask(store.claim("A")), root + "/A");
    for (const QString id : {"A", "B", "D", "E"})
        EXPECT_TRUE(QFileInfo::exists(root + "/" + id)) << id.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + "/C"));
    EXPECT_FALSE(QFileInfo::exists(root + "/F"));
    // The root must give its owner full access and give group and others none.
    const auto permissions = QFile::permissions(root);
    EXPECT_TRUE(permissions.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_FALSE(permissions
        & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
            | QFile::ExeOther));
    EXPECT_TRUE(root.startsWith(cache.path()));

    // A failing job listing skips the prune; the claim still answers.
    state->fail = true;
    // G has no job and is not active, so a prune that ran would delete it.
    makeChaseFile(root + "/G/seq/chase_000000.png");
    EXPECT_EQ(testing::runTask(store.claim("A")), root + "/A");
    EXPECT_TRUE(QFileInfo::exists(root + "/G"));
}

TEST(ChaseFrameStore, HostileIdsAndPlantedLinksCannotLeaveTheRoot)
{
    QTemporaryDir cache;
    QTemporaryDir outside;
    FakeTime time;
    auto state = std::make_shared<ChaseStoreJobs>();
    ChaseFrameStore store(
        cache.path(), [state] { return listChaseStoreJobs(state); }, time);
    // An empty id or "." would name the root itself, the others a nested path or one outside it.
    for (const QString id : {"..", "../x", "a/b", "/etc", "", "."})
        EXPECT_THROW(testing::runTask(store.claim(id)), SessionPathError) << id.toStdString();

    const QString root = store.rootDirectory();
    makeChaseFile(outside.filePath("victim/keep.png"));
    // Creating a link does not create its directory, so the root must exist first.
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(QFile::link(outside.filePath("victim"), root + "/planted"));
    makeChaseFile(root + "/old/seq/chase_000000.png");
    // This link lies inside a directory due for deletion: the recursive removal must drop the link
    // and not follow it to the victim.
    ASSERT_TRUE(QFile::link(outside.filePath("victim"), root + "/old/seq/inner"));
    testing::runTask(store.claim("A"));
    // This asks about the link itself, whereas an existence check would follow it to its target.
    EXPECT_FALSE(QFileInfo(root + "/planted").isSymLink());
    EXPECT_FALSE(QFileInfo::exists(root + "/old"));
    EXPECT_TRUE(QFile::exists(outside.filePath("victim/keep.png")));

    // A root that is itself a link is refused.
    QTemporaryDir other;
    ChaseFrameStore redirected(
        other.path(), [state] { return listChaseStoreJobs(state); }, time);
    ASSERT_TRUE(QFile::link(outside.path(), redirected.rootDirectory()));
    EXPECT_THROW(testing::runTask(redirected.claim("A")), ChaseFrameStoreError);
    EXPECT_TRUE(QFile::exists(outside.filePath("victim/keep.png")));
}

TEST(ChaseFrameStore, DropsSequencesUnusedForAWeek)
{
    QTemporaryDir cache;
    // The clock starts at the real time because files made without a set age carry the disk's own
    // time.
    FakeTime time(QDateTime::currentMSecsSinceEpoch());
    auto state = std::make_shared<ChaseStoreJobs>();
    ChaseFrameStore store(
        cache.path(), [state] { return listChaseStoreJobs(state); }, time);
    const QString root = store.rootDirectory();
    // Age is carried by the manifest's modification time, which can only be set on an open file.
    const auto sequence = [&](const QString &name, qint64 ageMs, const QString &session = "A") {
        const QString manifest = root + "/" + session + "/" + name + "/manifest.json";
        makeChaseFile(manifest);
        QFile file(manifest);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(
            QDateTime::fromMSecsSinceEpoch(time.nowUtcMs() - ageMs, Qt::UTC), QFileDevice::FileModificationTime);
    };
    // The LL suffix keeps the products in 64 bits: 30 days are 2,592,000,000 ms, more than a
    // 32-bit int holds.
    const qint64 day = 24LL * 3600 * 1000;
    sequence("fresh", 6 * day);
    sequence("stale", 8 * day);
    // With no manifest there is no age to read, and the sequence must stay.
    makeChaseFile(root + "/A/rendering/chase_000000.png");
    // An export interrupted long ago may still be resumed from its frames.
    state->jobs = {{"B", ChaseFrameExportJobState::failed, QStringLiteral("video-export-interrupted")}};
    sequence("stale", 30 * day, "B");
    // The claim also prunes old sequences inside the session it claims: 8 days is over the limit,
    // 6 is not.
    testing::runTask(store.claim("A"));
    EXPECT_TRUE(QFileInfo::exists(root + "/A/fresh"));
    EXPECT_FALSE(QFileInfo::exists(root + "/A/stale"));
    EXPECT_TRUE(QFileInfo::exists(root + "/A/rendering"));
    EXPECT_TRUE(QFileInfo::exists(root + "/B/stale"));
}

} // namespace
} // namespace quintrel
