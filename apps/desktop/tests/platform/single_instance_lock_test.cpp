#include "apps/desktop/platform/single_instance_lock.h"
#include "apps/desktop/platform/support_folder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quintrel {
namespace {

// A lock taken through a descriptor of its own stands for another process.
int holdLock(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One test: the process keeps at most one lock, so the order of these steps matters.
TEST(SingleInstanceLock, RefusesAHeldFolderThenHoldsOneFolderForTheProcess)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // A folder that cannot be created is an error of its own, not a refusal.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(SingleInstanceLock::tryAcquire(dir.filePath("blocker/support")), SupportFolderError);

    // Held by someone else: refused, and the file is left as it was.
    const QString held = dir.filePath("held");
    QDir().mkpath(held);
    QFile content(held + "/single_instance.lock");
    ASSERT_TRUE(content.open(QIODevice::WriteOnly));
    content.write("left by an older run");
    content.close();
    const int other = holdLock(held + "/single_instance.lock");
    ASSERT_GE(other, 0);
    EXPECT_EQ(SingleInstanceLock::tryAcquire(held), nullptr);
    ::close(other);
    ASSERT_TRUE(content.open(QIODevice::ReadOnly));
    EXPECT_EQ(content.readAll(), QByteArray("left by an older run"));
    content.close();

    // A missing folder is created; the lock then holds off everyone else.
    const QString mine = dir.filePath("nested/support");
    const SingleInstanceLock *lock = SingleInstanceLock::tryAcquire(mine);
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(QFile::exists(mine + "/single_instance.lock"));
    EXPECT_EQ(QFile(mine + "/single_instance.lock").size(), 0);
    EXPECT_LT(holdLock(mine + "/single_instance.lock"), 0);

    EXPECT_EQ(SingleInstanceLock::tryAcquire(mine), lock);
    EXPECT_EQ(SingleInstanceLock::tryAcquire(mine + "/"), lock);
    // The file left unlocked by an ended process would do, but one lock is all a process holds.
    EXPECT_EQ(SingleInstanceLock::tryAcquire(held), nullptr);
}

} // namespace
} // namespace quintrel
