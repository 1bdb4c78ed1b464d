/*
 * Runs the desktop folder storage mostly against a real temporary directory, since much of what is
 * checked depends on the file system: links, pipes, devices, permissions and a full disk. The
 * folder picker is a callback that returns an answer set by the test and records the title and
 * start folder it was given. Preferences are a fake store that the tests also fill and read
 * directly. Together the tests follow an import: a folder is granted and remembered, then listed,
 * and its files are copied or read. Failures are told apart by exception type or by the value
 * returned.
 */
#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"

#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quintrel {
namespace {

using testing::runTask;

// Creates missing parent folders. ASSERT needs a void function and leaves only this helper when it
// fails, so the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class DesktopFolderVolumeStorageTest : public ::testing::Test {
protected:
    QString at(const QString &relative) const { return m_dir.filePath(relative); }
    // Reports with EXPECT because ASSERT cannot be used in a function that returns a value.
    QString makeFifo(const QString &relative) const
    {
        const QString path = at(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    }

    QTemporaryDir m_dir;
    FakePreferencesStore m_preferences;
    QtTimerService m_timers;
    // Null stands for a cancelled picker. It is read when the picker runs, so a test sets it
    // before the request.
    std::optional<QString> m_pickerAnswer;
    QStringList m_pickerTitles;
    QStringList m_pickerStarts;
    // Declared after the preferences and timers it is given, so both are built before it and
    // outlive it.
    DesktopFolderVolumeStorage m_storage {m_preferences, m_timers, [this](QString title, QString start) -> QCoro::Task<std::optional<QString>> {
        m_pickerTitles.append(title);
        m_pickerStarts.append(start);
        co_return copyOf(m_pickerAnswer);
    }};
};

TEST_F(DesktopFolderVolumeStorageTest, AGrantIsRememberedFirstAndACancelChangesNothing)
{
    QStringList roots;
    for (int i = 0; i < 16; ++i)
        roots.append(QStringLiteral("/old/%1").arg(i));
    // The card is already remembered at index 5 of sixteen. Granting it again moves it to the
    // front, so the list still has sixteen entries and holds the card once.
    roots[5] = at(QStringLiteral("card"));
    m_preferences.setStringList(QStringLiteral("desktop_import_folder_roots"), roots);

    int revisionsSeen = 0;
    Subscription revisions = m_storage.grantRevision().addListener([&] { ++revisionsSeen; });
    m_pickerAnswer = std::nullopt;
    // A cancel must leave no trace: no volume, no new revision, no call to the listener and no
    // stored path.
    EXPECT_EQ(runTask(m_storage.requestVolumeAccess()), std::nullopt);
    EXPECT_EQ(m_storage.grantRevision().value(), 0);
    EXPECT_EQ(revisionsSeen, 0);
    EXPECT_FALSE(m_preferences.contains(QStringLiteral("desktop_import_folder_path")));

    QDir().mkpath(at(QStringLiteral("card")));
    m_pickerAnswer = at(QStringLiteral("card"));
    m_storage.setPickerTitle(QStringLiteral("Choose the folder"));
    const auto volume = runTask(m_storage.requestVolumeAccess());
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->label, QStringLiteral("card"));
    EXPECT_EQ(m_pickerTitles.last(), QStringLiteral("Choose the folder"));
    EXPECT_EQ(m_storage.grantRevision().value(), 1);
    EXPECT_EQ(revisionsSeen, 1);
    // The fifteen /old paths are still remembered but not reported as granted.
    EXPECT_EQ(m_storage.grantedFolders(), QStringList {at(QStringLiteral("card"))});
    const QStringList stored = *m_preferences.getStringList(QStringLiteral("desktop_import_folder_roots"));
    EXPECT_EQ(stored.size(), 16);
    EXPECT_EQ(stored.first(), at(QStringLiteral("card")));
    EXPECT_EQ(stored.count(at(QStringLiteral("card"))), 1);
    EXPECT_EQ(runTask(m_storage.resolveGrantedVolume()), volume);

    // The next picker opens at the folder granted last, across runs as the grant is remembered;
    // a cancel there keeps it.
    EXPECT_EQ(m_pickerStarts, (QStringList {QString(), QString()}));
    m_pickerAnswer = std::nullopt;
    EXPECT_EQ(runTask(m_storage.requestVolumeAccess()), std::nullopt);
    EXPECT_EQ(m_pickerStarts.last(), at(QStringLiteral("card")));
    EXPECT_EQ(m_preferences.getString(QStringLiteral("desktop_import_folder_path")), at(QStringLiteral("card")));

    // A remembered folder that has since been deleted must resolve to no volume.
    QDir(at(QStringLiteral("card"))).removeRecursively();
    EXPECT_EQ(runTask(m_storage.resolveGrantedVolume()), std::nullopt);
}

TEST_F(DesktopFolderVolumeStorageTest, PathsFollowThePosixRules)
{
    EXPECT_EQ(DesktopFolderVolumeStorage::volumeFor(QStringLiteral("/media/me/Track day")).label, u"Track day");
    // A trailing slash must not leave the label empty.
    EXPECT_EQ(DesktopFolderVolumeStorage::volumeFor(QStringLiteral("/media/me/CARD/")).label, u"CARD");
    EXPECT_EQ(DesktopFolderVolumeStorage::relativeTo(QStringLiteral("/media/me/CARD"),
                  QStringLiteral("/media/me/CARD/DCIM/100GOPRO/GX010001.MP4")),
        u"DCIM/100GOPRO/GX010001.MP4");
    // A file outside the volume has no path relative to it, so its bare name is the fallback.
    EXPECT_EQ(DesktopFolderVolumeStorage::relativeTo(QStringLiteral("/media/me/CARD"), QStringLiteral("/elsewhere/a.mp4")),
        u"a.mp4");
    UsbDocumentEntry entry;
    entry.path = QStringLiteral("/media/me/CARD/a.mp4");
    EXPECT_EQ(m_storage.localPathForEntry(entry), entry.path);
    // A path that is not absolute cannot be opened as a local file, so the answer is null.
    entry.path = QStringLiteral("CARD/a.mp4");
    EXPECT_EQ(m_storage.localPathForEntry(entry), std::nullopt);
}

TEST_F(DesktopFolderVolumeStorageTest, ListsOnlyRegularFilesOutsideHiddenAndSystemFolders)
{
    // A quote, a line break and a letter outside ASCII must come through the listing unchanged.
    // The file is also empty, and is still listed.
    const QString odd = QString::fromUtf8("DCIM/100GOPRO/lap \"one\"\nß.MP4");
    writeFile(at(QStringLiteral("DCIM/100GOPRO/GX010001.MP4")), QByteArray(10, 'v'));
    writeFile(at(odd), QByteArray());
    writeFile(at(QStringLiteral("System Volume Information/IndexerVolumeGuid")), "x");
    writeFile(at(QStringLiteral(".thumbnails/GX010001.THM")), "x");
    // Named like a video, so only its file type can keep it out of the list.
    makeFifo(QStringLiteral("DCIM/100GOPRO/pipe.MP4"));
    // The link points back at the temporary directory itself. Following it would list the same
    // files again under longer paths.
    ASSERT_EQ(::symlink(QFile::encodeName(m_dir.path()).constData(),
                  QFile::encodeName(at(QStringLiteral("DCIM/loop"))).constData()),
        0);

    const UsbVolume volume = DesktopFolderVolumeStorage::volumeFor(m_dir.path());
    QList<UsbDocumentEntry> entries = runTask(m_storage.listEntries(volume));
    // Sorting frees the test from the order of the listing. GX010001 then comes before lap because
    // G has a lower code than l.
    std::sort(entries.begin(), entries.end(),
        [](const UsbDocumentEntry &a, const UsbDocumentEntry &b) { return a.relativePath < b.relativePath; });
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].relativePath, u"DCIM/100GOPRO/GX010001.MP4");
    EXPECT_EQ(entries[0].sizeBytes, 10);
    EXPECT_EQ(entries[0].parentFolder(), u"100GOPRO");
    EXPECT_EQ(entries[1].relativePath, odd);
    EXPECT_EQ(entries[1].name, QString::fromUtf8("lap \"one\"\nß.MP4"));

    // A missing subfolder is just an empty result, while a missing volume root counts as a
    // disconnected volume.
    EXPECT_TRUE(runTask(m_storage.listEntries(volume, QStringLiteral("DCIM/none"))).isEmpty());
    EXPECT_EQ(runTask(m_storage.listEntries(volume, QStringLiteral("DCIM"))).size(), 2);

    UsbVolume gone = DesktopFolderVolumeStorage::volumeFor(at(QStringLiteral("gone")));
    EXPECT_THROW(runTask(m_storage.listEntries(gone)), UsbVolumeDisconnectedException);
}

TEST_F(DesktopFolderVolumeStorageTest, CopiesWithProgressAndLeavesNothingWhenCancelled)
{
    // 5,242,897 bytes, 17 past a whole number of mebibytes, so a copy in even blocks ends with a
    // short piece. The factor 31 is odd, so the pattern runs through all 256 byte values before it
    // repeats, and data shifted by a few bytes shows up.
    QByteArray bytes(5 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31);
    writeFile(at(QStringLiteral("src/clip.mp4")), bytes);
    QList<qint64> reports;
    // The folder out/a does not exist yet, so the copy has to create the parents of its
    // destination.
    runTask(m_storage.copyLocalFile(at(QStringLiteral("src/clip.mp4")), at(QStringLiteral("out/a/clip.mp4.part")),
        [] { return false; }, [&](UsbCopyProgress p) { reports.append(p.bytesCopied); }));
    QFile copy(at(QStringLiteral("out/a/clip.mp4.part")));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), bytes.size());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));

    bool asked = false;
    // The assignment both records that the question was asked and answers true, which cancels. The
    // copy then ends without an exception.
    runTask(m_storage.copyLocalFile(at(QStringLiteral("src/clip.mp4")), at(QStringLiteral("out/b.part")),
        [&] { return asked = true; }, [](UsbCopyProgress) {}));
    EXPECT_TRUE(asked);
    EXPECT_FALSE(QFile::exists(at(QStringLiteral("out/b.part"))));

    writeFile(at(QStringLiteral("src/empty.mp4")), QByteArray());
    runTask(m_storage.copyLocalFile(at(QStringLiteral("src/empty.mp4")), at(QStringLiteral("out/empty.part")),
        [] { return false; }, [](UsbCopyProgress) {}));
    // QFileInfo also gives size 0 for a missing file, so it takes the existence check after this
    // to prove that the empty copy was made.
    EXPECT_EQ(QFileInfo(at(QStringLiteral("out/empty.part"))).size(), 0);
    EXPECT_TRUE(QFile::exists(at(QStringLiteral("out/empty.part"))));
}

TEST_F(DesktopFolderVolumeStorageTest, CopiesWholeOntoAnotherFileSystem)
{
    // Shared memory is a file system of its own on Linux: the in-kernel copy gives way to reads and writes.
    QTemporaryDir other(QStringLiteral("/dev/shm/quintrel-copy-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    QByteArray bytes(9 * 1024 * 1024 + 5, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + 3);
    writeFile(at(QStringLiteral("clip.mp4")), bytes);
    // The word struct is needed here because the function stat hides the type of the same name.
    struct stat here {}, there {};
    ASSERT_EQ(::stat(QFile::encodeName(m_dir.path()).constData(), &here), 0);
    ASSERT_EQ(::stat(QFile::encodeName(other.path()).constData(), &there), 0);
    // With both folders on one device the test would pass without ever copying between file
    // systems.
    EXPECT_NE(here.st_dev, there.st_dev);
    // Each report overwrites the one before, so the last must equal the full size, 9,437,189.
    qint64 reported = 0;
    runTask(m_storage.copyLocalFile(at(QStringLiteral("clip.mp4")), other.filePath(QStringLiteral("clip.mp4.part")),
        [] { return false; }, [&](UsbCopyProgress p) { reported = p.bytesCopied; }));
    QFile copy(other.filePath(QStringLiteral("clip.mp4.part")));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);
    EXPECT_EQ(reported, bytes.size());
}

TEST_F(DesktopFolderVolumeStorageTest, RefusesSourcesThatAreGoneOrNotRegularFiles)
{
    const auto never = [] { return false; };
    const auto ignore = [](UsbCopyProgress) {};
    // A missing source counts as a lost volume; a source that exists but is no regular file is
    // reported as unavailable instead.
    EXPECT_THROW(runTask(m_storage.copyLocalFile(at(QStringLiteral("none.mp4")), at(QStringLiteral("out.part")), never, ignore)),
        UsbVolumeDisconnectedException);
    // Without the regular-file check the FIFO blocks the copy, and a device never ends.
    const QString fifo = makeFifo(QStringLiteral("pipe.mp4"));
    EXPECT_THROW(runTask(m_storage.copyLocalFile(fifo, at(QStringLiteral("out.part")), never, ignore)),
        UsbVolumeUnavailableException);
    EXPECT_THROW(runTask(m_storage.copyLocalFile(QStringLiteral("/dev/zero"), at(QStringLiteral("out.part")), never, ignore)),
        UsbVolumeUnavailableException);
    // Checked after all three refusals, so none of them may leave a destination behind.
    EXPECT_FALSE(QFile::exists(at(QStringLiteral("out.part"))));

    writeFile(at(QStringLiteral("real.mp4")), "0123456789");
    ASSERT_EQ(::symlink(QFile::encodeName(at(QStringLiteral("real.mp4"))).constData(),
                  QFile::encodeName(at(QStringLiteral("link.mp4"))).constData()),
        0);
    // The link's own path comes back, not that of its target. A link to a regular file is
    // accepted, while a pipe, a device and a missing path give null.
    EXPECT_EQ(runTask(m_storage.resolveLinkedFilePath(at(QStringLiteral("link.mp4")))), at(QStringLiteral("link.mp4")));
    EXPECT_EQ(runTask(m_storage.resolveLinkedFilePath(fifo)), std::nullopt);
    EXPECT_EQ(runTask(m_storage.resolveLinkedFilePath(QStringLiteral("/dev/zero"))), std::nullopt);
    EXPECT_EQ(runTask(m_storage.resolveLinkedFilePath(at(QStringLiteral("none.mp4")))), std::nullopt);

    UsbDocumentEntry entry;
    entry.path = at(QStringLiteral("real.mp4"));
    // The file is shorter than the 131,072 bytes asked for, which is no error: its ten bytes are
    // the whole answer.
    EXPECT_EQ(runTask(m_storage.readEntryHead(entry, 131'072)), QByteArray("0123456789"));
    entry.path = fifo;
    EXPECT_EQ(runTask(m_storage.readEntryHead(entry, 131'072)), std::nullopt);
    writeFile(at(QStringLiteral("empty.mp4")), QByteArray());
    entry.path = at(QStringLiteral("empty.mp4"));
    // An empty file gives null here, not an empty array, and as media it counts as unreadable.
    EXPECT_EQ(runTask(m_storage.readEntryHead(entry, 131'072)), std::nullopt);
    EXPECT_EQ(runTask(m_storage.readEntryMedia(entry)), UsbEntryMedia {.unreadable = true});
}

// A clip that is there but refuses to open is told apart from one that is no video.
TEST_F(DesktopFolderVolumeStorageTest, AClipThatCannotBeOpenedIsSaidSoAndNotCalledNoVideo)
{
    // A link to itself fails to open whoever runs the test.
    const QString loop = at(QStringLiteral("loop.mp4"));
    ASSERT_EQ(::symlink(QFile::encodeName(loop).constData(), QFile::encodeName(loop).constData()), 0);
    UsbDocumentEntry entry;
    entry.path = loop;
    // The errno of the failed open is passed on, while unreadable keeps its default.
    EXPECT_EQ(runTask(m_storage.readEntryMedia(entry)), UsbEntryMedia {.openError = ELOOP});

    // Root opens the file past its permissions on the worker thread that reads it, so the
    // refused read is only seen under another user.
    if (::geteuid() == 0)
        return;
    const QString locked = at(QStringLiteral("locked.mp4"));
    writeFile(locked, "not read");
    // Leaves the owner write permission only, so opening the file for reading fails with EACCES.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::WriteOwner));
    entry.path = locked;
    EXPECT_EQ(runTask(m_storage.readEntryMedia(entry)), UsbEntryMedia {.openError = EACCES});
}

TEST_F(DesktopFolderVolumeStorageTest, AFullDiskReadsAsAFullDiskNotALostVolume)
{
    writeFile(at(QStringLiteral("clip.mp4")), QByteArray(200'000, 'v'));
    std::exception_ptr failure;
    // On Linux every write to /dev/full fails with ENOSPC, so the test needs no disk that is
    // really full.
    try {
        runTask(m_storage.copyLocalFile(at(QStringLiteral("clip.mp4")), QStringLiteral("/dev/full"), [] { return false; },
            [](UsbCopyProgress) {}));
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    EXPECT_TRUE(isInsufficientVideoImportStorageFailure(failure));
    struct stat status {};
    // Cleaning up after a failed copy must not delete the device node, which root would be able to
    // do.
    EXPECT_EQ(::stat("/dev/full", &status), 0) << "a device at the destination is never removed";
}

} // namespace
} // namespace quintrel
