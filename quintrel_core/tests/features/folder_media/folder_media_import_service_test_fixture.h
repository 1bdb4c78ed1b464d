#pragma once

// The folder import service over a temporary card folder, the real folder storage with faults on
// demand, and clips made once with ffmpeg.

#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"
#include "quintrel_core/features/folder_media/data/folder_media_import_service.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/video_metadata_probe.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/fixed_time_zone.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/required_programs.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>

#include <gtest/gtest.h>

namespace quintrel::testing {

// Moving this moves the session, the stamped clips and the file times together. The date written
// out in a clip name of the listing test would not follow.
inline const QDateTime kFolderSessionStart(QDate(2026, 5, 1), QTime(10, 0), QTimeZone::utc());
inline constexpr qint64 kFolderMinute = 60'000;

// The offset shifts both ends: 0 gives 10:00 to 10:20, 60 minutes gives 11:00 to 11:20, and a
// negative one starts earlier.
inline SessionRecordingSummary folderSession(const QString &id = QStringLiteral("s1"), qint64 startOffsetMs = 0)
{
    SessionRecordingSummary s;
    s.id = id;
    s.startedAt = kFolderSessionStart.addMSecs(startOffsetMs);
    s.stoppedAt = s.startedAt.addMSecs(20 * kFolderMinute);
    return s;
}

inline bool folderFfmpeg(const QStringList &args)
{
    QProcess process;
    // With -nostdin and -y ffmpeg neither reads the terminal nor asks before overwriting, either
    // of which could stall the tests.
    process.start(QStringLiteral("ffmpeg"), QStringList {"-v", "error", "-nostdin", "-y"} + args);
    // A program that cannot start also fails the wait. The exit status is tested before the exit
    // code, which means nothing after a crash.
    return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The smallest file that reads as a whole MP4.
inline const QByteArray kSmallestClip = QByteArray("\0\0\0\x0c" "ftypisom" "\0\0\0\x08" "moov" "\0\0\0\x0c" "mdatclip", 32);

// Clips made once for the suite: a 2 s clip created 1 min into the session, one without a
// creation time, and a 3 s WAV recording.
struct FolderClips {
    // Owns the clips, which are deleted with it when the test program ends.
    QTemporaryDir dir;
    QString stamped;
    QString bare;
    QString wav;
    bool made = false;
};

inline FolderClips &folderClips()
{
    static FolderClips clips;
    // The flag is set only once all three clips exist, so a failed attempt is repeated at the next
    // call. Without ffmpeg the paths stay empty.
    if (clips.made || !programsInstalled({"ffmpeg"}))
        return clips;
    // 2 s of 160x120 pictures at 10 a second, the source of the 2000 ms duration the tests expect.
    const QStringList source {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "2", "-c:v", "libx264",
        "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    clips.stamped = clips.dir.filePath(QStringLiteral("stamped.mp4"));
    clips.bare = clips.dir.filePath(QStringLiteral("bare.mp4"));
    clips.wav = clips.dir.filePath(QStringLiteral("take.wav"));
    // Qt ends the ISO text of a UTC time with Z, here 2026-05-01T10:01:00Z, so ffmpeg does not
    // take it for local time.
    const QString created = kFolderSessionStart.addMSecs(kFolderMinute).toString(Qt::ISODate);
    clips.made = folderFfmpeg(source + QStringList {"-metadata", "creation_time=" + created, clips.stamped})
        && folderFfmpeg(source + QStringList {clips.bare})
        && folderFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-write_bext", "1", clips.wav});
    return clips;
}

class FolderStorageUsage final : public PhoneStorageUsageProvider {
public:
    // Empty, meaning usage unknown, until a test sets it.
    std::optional<PhoneStorageUsage> usage;
    QCoro::Task<std::optional<PhoneStorageUsage>> loadPhoneStorageUsage() override { co_return usage; }
};

// The real folder storage with faults on demand.
class FaultyFolderStorage final : public UsbVolumeStorage {
public:
    explicit FaultyFolderStorage(DesktopFolderVolumeStorage &real) : m_real(real) {}
    int failCopy = 0; // 1-based copy that fails after writing part of its file; 0 never
    int failError = ENOSPC;
    bool noLocalPaths = false;
    // Counts copies begun, failed ones included, and is never reset here; a test that reuses the
    // storage has to zero it before setting failCopy.
    int copies = 0;
    // Runs after the copy is counted and before failCopy is compared, so it can still make that
    // very copy fail.
    std::function<void(int)> beforeCopy;
    // Bare names in the order asked for, added up over every load.
    QStringList headersRead;
    QStringList refusedToOpen; // names whose header read fails to open them

    QCoro::Task<std::optional<UsbVolume>> resolveGrantedVolume() override { return m_real.resolveGrantedVolume(); }
    QCoro::Task<std::optional<UsbVolume>> requestVolumeAccess() override { return m_real.requestVolumeAccess(); }
    QCoro::Task<> releaseVolumeAccess() override { return m_real.releaseVolumeAccess(); }
    QCoro::Task<QList<UsbDocumentEntry>> listEntries(UsbVolume volume, QString relativePath) override
    {
        return m_real.listEntries(volume, relativePath);
    }
    QCoro::Task<std::optional<QByteArray>> readEntryHead(UsbDocumentEntry entry, qint64 count) override
    {
        return m_real.readEntryHead(entry, count);
    }
    QCoro::Task<UsbEntryMedia> readEntryMedia(UsbDocumentEntry entry) override
    {
        // Noted before the refusal, so a refused clip counts as a read too.
        headersRead.append(entry.name);
        if (refusedToOpen.contains(entry.name))
            return refused();
        return m_real.readEntryMedia(entry);
    }
    // A coroutine, unlike the forwarding methods: the error thrown here is kept in the task and
    // comes out where that is awaited.
    QCoro::Task<> copyEntry(UsbDocumentEntry entry, QString destination, ImportIsCancelled isCancelled,
        UsbCopyProgressSink onProgress) override
    {
        const int number = ++copies;
        if (beforeCopy)
            beforeCopy(number);
        if (number == failCopy) {
            // Leaves a four-byte file behind, flushed when the throw destroys the QFile, so that a
            // caller's clean-up has something to remove.
            QFile partial(destination);
            partial.open(QIODevice::WriteOnly);
            partial.write("half");
            throw std::system_error(failError, std::generic_category(), "Could not write the import copy");
        }
        co_await m_real.copyEntry(entry, destination, isCancelled, onProgress);
    }
    // Neither counted in copies nor touched by failCopy.
    QCoro::Task<> copyLocalFile(
        QString source, QString destination, ImportIsCancelled isCancelled, UsbCopyProgressSink onProgress) override
    {
        return m_real.copyLocalFile(source, destination, isCancelled, onProgress);
    }
    std::optional<QString> localPathForEntry(const UsbDocumentEntry &entry) const override
    {
        return noLocalPaths ? std::nullopt : m_real.localPathForEntry(entry);
    }
    QCoro::Task<std::optional<QString>> resolveLinkedFilePath(QString path) override
    {
        return m_real.resolveLinkedFilePath(path);
    }

private:
    // Kept apart because a co_return inside readEntryMedia would make that a coroutine, and its
    // plain return of the real task would no longer compile.
    static QCoro::Task<UsbEntryMedia> refused() { co_return UsbEntryMedia {.openError = EACCES}; }

    DesktopFolderVolumeStorage &m_real;
};

class FolderMediaImportServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(programsInstalled({"ffmpeg"}));
        ASSERT_TRUE(folderClips().made);
        // One answer only: the first prompt grants the card, and a second reads as cancelled
        // unless the test adds more.
        m_pickerAnswers.append(m_card.path());
    }

    QString card(const QString &relative) const { return m_card.filePath(relative); }
    // A failed ASSERT leaves only this helper, and the test goes on after the call.
    void put(const QString &relative, const QString &from) const
    {
        QDir().mkpath(QFileInfo(card(relative)).absolutePath());
        // QFile::copy does not overwrite, so an earlier file of that name has to go first.
        QFile::remove(card(relative));
        ASSERT_TRUE(QFile::copy(from, card(relative))) << relative.toStdString();
        // As a camera leaves it: modified when the recording ended, just after the session began.
        QFile file(card(relative));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // 10:01:02, the stamped clip's creation time plus its 2 s. ReadWrite above keeps the
        // content, which WriteOnly would cut to nothing.
        ASSERT_TRUE(file.setFileTime(kFolderSessionStart.addMSecs(kFolderMinute + 2000), QFileDevice::FileModificationTime));
    }
    // Replaces any earlier content and, unlike put, leaves the current time on the file; tests
    // that depend on the time set it afterwards.
    void write(const QString &relative, const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(card(relative)).absolutePath());
        QFile file(card(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QString managed(const QString &relative) const { return m_root.filePath("sessions/s1/video/" + relative); }
    QStringList managedFiles(const QString &folder) const
    {
        // Hidden files are included so that leftovers with dot names show up as well.
        return QDir(managed(folder)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QList<SessionVideoSegment> saved() { return runTask(m_store.loadManifestSegmentsUncheckedForTesting(folderSession())); }
    // Listings come in the file system's order: compared by name.
    static QStringList namesOf(const QList<ImportMediaFile> &files)
    {
        QStringList names;
        for (const ImportMediaFile &f : files)
            names.append(f.folder + u'/' + f.name);
        names.sort();
        return names;
    }
    static QList<ImportMediaFile> byName(QList<ImportMediaFile> files)
    {
        // Sorts its own copy of the list; files with equal keys may come out in either order.
        std::sort(files.begin(), files.end(),
            [](const ImportMediaFile &a, const ImportMediaFile &b) { return a.fileKey() < b.fileKey(); });
        return files;
    }
    VideoImportMatchPtr firstMatch(FolderMediaImportService &service)
    {
        const QList<VideoImportMatchPtr> matches = runTask(
            service.loadMatches(CameraDevice::folderSource(), {}, VideoImportTransport::usb, folderSession()));
        EXPECT_FALSE(matches.isEmpty());
        // An empty match stands in after the failure is noted, so callers can read through the
        // pointer without a null check.
        return matches.isEmpty() ? std::make_shared<const VideoImportMatch>() : matches.first();
    }

    FixedTimeZone m_zone {"UTC"};
    QTemporaryDir m_card;
    QTemporaryDir m_root;
    QStringList m_pickerAnswers;
    int m_pickerCalls = 0;
    FakePreferencesStore m_preferences;
    QtTimerService m_timers;
    // Every prompt is counted, cancelled ones too, and the queue is read at the prompt, so tests
    // can change the answers up to then.
    DesktopFolderVolumeStorage m_real {m_preferences, m_timers, [this](QString, QString) -> QCoro::Task<std::optional<QString>> {
        ++m_pickerCalls;
        if (m_pickerAnswers.isEmpty())
            co_return std::nullopt;
        co_return m_pickerAnswers.takeFirst();
    }};
    FaultyFolderStorage m_storage {m_real};
    FileSessionVideoLinkStore m_store {m_root.path()};
    std::shared_ptr<const Mp4VideoMetadataProbe> m_probe
        = std::make_shared<const Mp4VideoMetadataProbe>(std::make_shared<const Mp4DisplayFrameProbe>());
    FolderStorageUsage m_usage;
    // Declared last, so it is destroyed before the storage and stores it was given.
    FolderMediaImportService m_service {m_probe, m_storage, m_store, m_usage};
};

} // namespace quintrel::testing
