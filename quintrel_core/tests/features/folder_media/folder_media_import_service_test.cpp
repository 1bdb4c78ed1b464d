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

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace quintrel {
namespace {

using testing::runTask;

const QDateTime kFolderSessionStart(QDate(2026, 5, 1), QTime(10, 0), QTimeZone::utc());
constexpr qint64 kFolderMinute = 60'000;

SessionRecordingSummary folderSession(const QString &id = QStringLiteral("s1"), qint64 startOffsetMs = 0)
{
    SessionRecordingSummary s;
    s.id = id;
    s.startedAt = kFolderSessionStart.addMSecs(startOffsetMs);
    s.stoppedAt = s.startedAt.addMSecs(20 * kFolderMinute);
    return s;
}

bool folderFfmpeg(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList {"-v", "error", "-nostdin", "-y"} + args);
    return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Clips made once for the suite: a 2 s clip created 1 min into the session, one without a
// creation time, and a 3 s WAV recording.
// The smallest file that reads as a whole MP4.
const QByteArray kSmallestClip = QByteArray("\0\0\0\x0c" "ftypisom" "\0\0\0\x08" "moov" "\0\0\0\x0c" "mdatclip", 32);

struct FolderClips {
    QTemporaryDir dir;
    QString stamped;
    QString bare;
    QString wav;
    bool made = false;
};

FolderClips &folderClips()
{
    static FolderClips clips;
    if (clips.made || !testing::programsInstalled({"ffmpeg"}))
        return clips;
    const QStringList source {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "2", "-c:v", "libx264",
        "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    clips.stamped = clips.dir.filePath(QStringLiteral("stamped.mp4"));
    clips.bare = clips.dir.filePath(QStringLiteral("bare.mp4"));
    clips.wav = clips.dir.filePath(QStringLiteral("take.wav"));
    const QString created = kFolderSessionStart.addMSecs(kFolderMinute).toString(Qt::ISODate);
    clips.made = folderFfmpeg(source + QStringList {"-metadata", "creation_time=" + created, clips.stamped})
        && folderFfmpeg(source + QStringList {clips.bare})
        && folderFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-write_bext", "1", clips.wav});
    return clips;
}

class FolderStorageUsage final : public PhoneStorageUsageProvider {
public:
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
    int copies = 0;
    std::function<void(int)> beforeCopy;
    QStringList headersRead;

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
        headersRead.append(entry.name);
        return m_real.readEntryMedia(entry);
    }
    QCoro::Task<> copyEntry(UsbDocumentEntry entry, QString destination, ImportIsCancelled isCancelled,
        UsbCopyProgressSink onProgress) override
    {
        const int number = ++copies;
        if (beforeCopy)
            beforeCopy(number);
        if (number == failCopy) {
            QFile partial(destination);
            partial.open(QIODevice::WriteOnly);
            partial.write("half");
            throw std::system_error(failError, std::generic_category(), "Could not write the import copy");
        }
        co_await m_real.copyEntry(entry, destination, isCancelled, onProgress);
    }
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
    DesktopFolderVolumeStorage &m_real;
};

class FolderMediaImportServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testing::programsInstalled({"ffmpeg"}));
        ASSERT_TRUE(folderClips().made);
        m_pickerAnswers.append(m_card.path());
    }

    QString card(const QString &relative) const { return m_card.filePath(relative); }
    void put(const QString &relative, const QString &from) const
    {
        QDir().mkpath(QFileInfo(card(relative)).absolutePath());
        QFile::remove(card(relative));
        ASSERT_TRUE(QFile::copy(from, card(relative))) << relative.toStdString();
        // As a camera leaves it: modified when the recording ended, just after the session began.
        QFile file(card(relative));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(kFolderSessionStart.addMSecs(kFolderMinute + 2000), QFileDevice::FileModificationTime));
    }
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
        std::sort(files.begin(), files.end(),
            [](const ImportMediaFile &a, const ImportMediaFile &b) { return a.fileKey() < b.fileKey(); });
        return files;
    }
    VideoImportMatchPtr firstMatch(FolderMediaImportService &service)
    {
        const QList<VideoImportMatchPtr> matches = runTask(
            service.loadMatches(CameraDevice::folderSource(), {}, VideoImportTransport::usb, folderSession()));
        EXPECT_FALSE(matches.isEmpty());
        return matches.isEmpty() ? std::make_shared<const VideoImportMatch>() : matches.first();
    }

    FixedTimeZone m_zone {"UTC"};
    QTemporaryDir m_card;
    QTemporaryDir m_root;
    QStringList m_pickerAnswers;
    int m_pickerCalls = 0;
    FakePreferencesStore m_preferences;
    QtTimerService m_timers;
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
    FolderMediaImportService m_service {m_probe, m_storage, m_store, m_usage};
};

TEST_F(FolderMediaImportServiceTest, ListsACardsDcimAndTheAudioBesideItAndReadsHeadersOnlyForASession)
{
    put("DCIM/100GOPRO/GX010001.MP4", folderClips().stamped);
    put("DCIM/100GOPRO/GX020001.MP4", folderClips().bare);
    put("DCIM/100GOPRO/inside.wav", folderClips().wav);
    put("DCIM/.thumbs/GX010001.MP4", folderClips().stamped);
    put("DCIM/System Volume Information/x.mp4", folderClips().stamped);
    put("DCIM/100GOPRO/._GX010001.MP4", folderClips().stamped);
    put("other/outside.mp4", folderClips().stamped);
    put("recorder/take \"one\" é.wav", folderClips().wav);
    write("DCIM/100GOPRO/notes.txt", "text");
    ASSERT_EQ(::symlink(QFile::encodeName(m_card.path()).constData(), QFile::encodeName(card("DCIM/loop")).constData()), 0);

    // Without sessions no header is read.
    FolderMediaImportService::LoadRequest bare;
    bare.allowPrompt = true;
    const QList<ImportMediaFile> listed = runTask(m_service.loadMedia(bare));
    EXPECT_EQ(namesOf(listed), (QStringList {"100GOPRO/GX010001.MP4", "100GOPRO/GX020001.MP4", "100GOPRO/inside.wav",
                                   QString::fromUtf8("recorder/take \"one\" é.wav")}));
    ASSERT_EQ(listed.size(), 4);
    EXPECT_TRUE(listed[0].isOriginalVideo() && listed[1].isOriginalVideo()); // videos first
    for (const ImportMediaFile &file : listed) {
        EXPECT_FALSE(file.durationMs || file.createdAt) << file.name.toStdString();
        EXPECT_TRUE(file.sizeBytes && file.modifiedAt);
    }

    // With a session: the stamped clip is read and chapter 2 of its recording with it; audio near the session too.
    FolderMediaImportService::LoadRequest forSession;
    forSession.sessions = {folderSession()};
    QList<VideoImportStage> stages;
    forSession.onProgress = [&](VideoImportProgress p) { stages.append(p.stage); };
    const QList<ImportMediaFile> loaded = runTask(m_service.loadMedia(forSession));
    const QList<ImportMediaFile> media = byName(loaded);
    EXPECT_EQ(stages, (QList<VideoImportStage> {VideoImportStage::connectingUsb, VideoImportStage::loadingMedia}));
    ASSERT_EQ(media.size(), 4);
    EXPECT_EQ(media[0].createdAt, kFolderSessionStart.addMSecs(kFolderMinute));
    EXPECT_EQ(media[0].durationMs, 2000);
    EXPECT_EQ(media[1].durationMs, 2000);
    EXPECT_FALSE(media[1].createdAt);
    EXPECT_EQ(media[2].durationMs, 3000);
    EXPECT_EQ(media[3].durationMs, 3000);
    EXPECT_EQ(m_service.media(), loaded);
    EXPECT_EQ(m_service.localPathFor(media[3]), card(QString::fromUtf8("recorder/take \"one\" é.wav")));
    EXPECT_EQ(m_pickerCalls, 1);
}

TEST_F(FolderMediaImportServiceTest, ClipsThatAreNoReadableVideoAreLeftOutOfTheListing)
{
    put("DCIM/100GOPRO/GX010001.MP4", folderClips().stamped);
    QFile whole(folderClips().stamped);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray clip = whole.readAll();
    write("DCIM/100GOPRO/GX010002.MP4", clip.left(clip.size() / 3));
    write("DCIM/100GOPRO/GX010003.MP4", QByteArray());
    write("DCIM/100GOPRO/GX010004.MP4", "a note, not a video");
    const QList<ImportMediaFile> media = runTask(m_service.loadMedia({.allowPrompt = true, .sessions = {folderSession()}}));
    EXPECT_EQ(namesOf(media), QStringList {"100GOPRO/GX010001.MP4"});
    // Named for the screens that say what was left out.
    EXPECT_EQ(m_service.unreadableFiles(), (QStringList {"GX010002.MP4", "GX010003.MP4", "GX010004.MP4"}));
    write("DCIM/100GOPRO/GX010002.MP4", clip);
    runTask(m_service.loadMedia({.allowPrompt = true, .sessions = {folderSession()}}));
    EXPECT_EQ(m_service.unreadableFiles(), (QStringList {"GX010003.MP4", "GX010004.MP4"}));
}

TEST_F(FolderMediaImportServiceTest, OfThreeHundredClipsThatFitTheSessionOnlyThe240NewestAreRead)
{
    for (int i = 0; i < 300; ++i) {
        const QString name = QStringLiteral("DCIM/100MEDIA/clip%1.mp4").arg(i, 3, 10, QLatin1Char('0'));
        write(name, kSmallestClip);
        QFile file(card(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(kFolderSessionStart.addSecs(i), QFileDevice::FileModificationTime));
    }
    const QList<ImportMediaFile> media = runTask(m_service.loadMedia({.allowPrompt = true, .sessions = {folderSession()}}));
    EXPECT_EQ(media.size(), 300);
    ASSERT_EQ(m_storage.headersRead.size(), FolderMediaImportService::kProbeBudget);
    EXPECT_EQ(m_storage.headersRead.first(), u"clip299.mp4");
    EXPECT_EQ(m_storage.headersRead.last(), u"clip060.mp4");
}

TEST_F(FolderMediaImportServiceTest, AClipCopiedAfterTheDayIsPlacedByTheCreationTimeInItsHeader)
{
    // The copy's file time is a day after the session; the container still says it was created
    // a minute into it.
    put("DCIM/100GOPRO/GX010001.MP4", folderClips().stamped);
    {
        QFile file(card("DCIM/100GOPRO/GX010001.MP4"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(kFolderSessionStart.addDays(1), QFileDevice::FileModificationTime));
    }
    const QList<VideoImportMatchPtr> matches = runTask(
        m_service.loadMatches(CameraDevice::folderSource(), {}, VideoImportTransport::usb, folderSession()));
    ASSERT_EQ(matches.size(), 1);
    // A 2 s clip inside a 20 min session: the share of the recording inside it counts whole.
    EXPECT_GT(matches.first()->confidence, 0.3);
    ASSERT_EQ(matches.first()->segments.size(), 1);
    EXPECT_EQ(matches.first()->segments.first().sessionStartMs, kFolderMinute);
    EXPECT_EQ(matches.first()->segments.first().captureStartedAt, kFolderSessionStart.addMSecs(kFolderMinute));
}

TEST_F(FolderMediaImportServiceTest, ClipsWhoseFileTimeFitsASessionAreReadBeforeTheOthersWithinTheBudget)
{
    // 250 newer clips that fit no session by their file times, 20 older ones that fit, and a
    // phone clip whose name gives its start.
    const auto clip = [this](const QString &name, const QDateTime &modified) {
        write(name, "not a real clip");
        QFile file(card(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    };
    for (int i = 0; i < 250; ++i)
        clip(QStringLiteral("DCIM/100MEDIA/later%1.mp4").arg(i, 3, 10, QLatin1Char('0')), kFolderSessionStart.addDays(2).addSecs(i));
    for (int i = 0; i < 20; ++i)
        clip(QStringLiteral("DCIM/100MEDIA/fits%1.mp4").arg(i, 2, 10, QLatin1Char('0')), kFolderSessionStart.addSecs(60 + i));
    const QString phone = QStringLiteral("phoneRear-%1.mp4").arg(kFolderSessionStart.addDays(3).toMSecsSinceEpoch());
    clip("DCIM/100MEDIA/" + phone, kFolderSessionStart.addDays(3));
    runTask(m_service.loadMedia({.allowPrompt = true, .sessions = {folderSession()}}));
    ASSERT_EQ(m_storage.headersRead.size(), FolderMediaImportService::kProbeBudget);
    EXPECT_EQ(m_storage.headersRead.first(), u"fits19.mp4");
    EXPECT_EQ(m_storage.headersRead[19], u"fits00.mp4");
    EXPECT_EQ(m_storage.headersRead[20], u"later249.mp4");
    EXPECT_EQ(m_storage.headersRead.last(), u"later030.mp4");
    EXPECT_FALSE(m_storage.headersRead.contains(phone));
}

TEST_F(FolderMediaImportServiceTest, AFolderWithoutDcimIsListedWholeAndFilesAtItsTopAreFiledUnderDcim)
{
    put("GX010001.MP4", folderClips().stamped);
    put("day/DJI_20260501100100_0001_D.MP4", folderClips().bare);
    QDir().mkpath(card("DCIM"));
    const QList<ImportMediaFile> media = runTask(m_service.loadMedia({.allowPrompt = true}));
    EXPECT_EQ(namesOf(media), (QStringList {"DCIM/GX010001.MP4", "day/DJI_20260501100100_0001_D.MP4"}));
    EXPECT_EQ(m_service.djiClock().fileNameOnlyClips, 1);
}

TEST_F(FolderMediaImportServiceTest, GrantsComeFromMemoryOrThePickerAndAnEmptyFolderIsPickedAgainOnce)
{
    // No grant and no prompt.
    EXPECT_THROW(runTask(m_service.loadMedia({})), UsbVolumeUnavailableException);
    // The user cancels the picker.
    m_pickerAnswers.clear();
    EXPECT_THROW(runTask(m_service.loadMedia({.allowPrompt = true})), UsbCameraNotFoundException);
    EXPECT_EQ(m_pickerCalls, 1);

    // A folder granted in this call that lists empty stands as empty.
    QTemporaryDir empty;
    m_pickerAnswers = {empty.path()};
    EXPECT_TRUE(runTask(m_service.loadMedia({.allowPrompt = true})).isEmpty());
    EXPECT_EQ(m_pickerCalls, 2);

    // Remembered and empty: asked once more; the new folder is listed.
    put("DCIM/100GOPRO/GX010001.MP4", folderClips().stamped);
    FolderMediaImportService fresh(m_probe, m_storage, m_store, m_usage);
    m_pickerAnswers = {m_card.path()};
    {
        testing::LoggingTestScope logging;
        runTask(logging.log.setVerbosity(DiagnosticLogVerbosity::trace));
        EXPECT_EQ(runTask(fresh.loadMedia({.allowPrompt = true})).size(), 1);
        // The folders in use are logged by their text forms, which leave the paths out.
        QStringList volumes;
        for (const DiagnosticLogEntry &entry : logging.entries())
            if (entry.fields && entry.fields->contains("volume"))
                volumes << QString::fromStdString((*entry.fields)["volume"].get<std::string>());
        ASSERT_EQ(volumes.size(), 2);
        EXPECT_EQ(volumes[1], fresh.volume()->toString());
        EXPECT_TRUE(volumes[1].startsWith(QStringLiteral("UsbVolume(label: ") + QDir(m_card.path()).dirName() + QStringLiteral(", uuid: null")));
        for (const QString &volume : volumes)
            EXPECT_FALSE(volume.contains(QDir::tempPath())) << volume.toStdString();
    }
    EXPECT_EQ(m_pickerCalls, 3);
    EXPECT_EQ(fresh.volume()->rootPath, m_card.path());

    // Cancelling a change of folder keeps the grant.
    m_pickerAnswers.clear();
    EXPECT_EQ(runTask(fresh.requestDifferentVolume()), std::nullopt);
    EXPECT_EQ(fresh.volume()->rootPath, m_card.path());

    // The granted folder goes away: the listing reads as a lost connection.
    QDir(m_card.path()).removeRecursively();
    EXPECT_THROW(runTask(fresh.loadMedia({})), UsbCameraDisconnectedException);
}

TEST_F(FolderMediaImportServiceTest, FilesFindTheirEntriesByValueThenBySearchAndTwinsFailAfterOneRelisting)
{
    put("DCIM/100GOPRO/GX010001.MP4", folderClips().stamped);
    put("DCIM/A/100GOPRO/GX020001.MP4", folderClips().bare);
    put("DCIM/A/100GOPRO/GX030001.MP4", folderClips().bare);
    put("DCIM/B/100GOPRO/GX030001.MP4", folderClips().bare);
    const QList<ImportMediaFile> media = byName(runTask(m_service.loadMedia({.allowPrompt = true})));
    ASSERT_EQ(media.size(), 4);
    EXPECT_EQ(runTask(m_service.entryForFile(media[0])).path, card("DCIM/100GOPRO/GX010001.MP4"));
    const ImportMediaFile copy = media[1].copyWith({.durationMs = 5});
    EXPECT_EQ(runTask(m_service.entryForFile(copy)).path, card("DCIM/A/100GOPRO/GX020001.MP4"));

    const ImportMediaFile twin = media[2].copyWith({.durationMs = 5});
    try {
        runTask(m_service.entryForFile(twin));
        FAIL() << "an ambiguous file was found";
    } catch (const UsbCameraDisconnectedException &error) {
        EXPECT_EQ(error.detail(), u"Folder clip is missing or ambiguous on the volume.");
    }
}

TEST_F(FolderMediaImportServiceTest, SearchesRankTheFolderForOneSessionAndForADay)
{
    // No video: no candidates, and no audio question answered before a search.
    EXPECT_TRUE(runTask(m_service.audioMatchesFor(folderSession())).isEmpty());
    put("DCIM/100GOPRO/GX010001.MP4", folderClips().stamped);
    put("DCIM/100GOPRO/GX020001.MP4", folderClips().bare);
    put("recorder/take.wav", folderClips().wav);
    QList<VideoImportStage> stages;
    const QList<VideoImportMatchPtr> matches = runTask(m_service.loadMatches(
        CameraDevice::folderSource(), [&](VideoImportProgress p) { stages.append(p.stage); }, VideoImportTransport::usb,
        folderSession()));
    EXPECT_EQ(stages.last(), VideoImportStage::matching);
    ASSERT_EQ(matches.size(), 1);
    ASSERT_EQ(matches.first()->segments.size(), 2);
    EXPECT_EQ(matches.first()->segments[0].sessionStartMs, kFolderMinute);
    EXPECT_EQ(runTask(m_service.audioMatchesFor(folderSession())).size(), 1);

    // A day: one session's link file cannot be read; it counts as unlinked and is still ranked.
    const SessionRecordingSummary later = folderSession(QStringLiteral("s2"), 60 * kFolderMinute);
    SessionRecordingSummary broken = folderSession(QStringLiteral("s3"), -kFolderMinute);
    broken.localKey = QStringLiteral("../s3"); // names no session folder: its links cannot be read
    testing::LoggingTestScope logging;
    const QList<SessionVideoMatchSet> sets = runTask(m_service.loadBatchMatches(CameraDevice::folderSource(),
        [] { return false; }, {}, VideoImportTransport::usb, {folderSession(), later, broken}));
    ASSERT_EQ(sets.size(), 3);
    EXPECT_EQ(sets[0].matches.size(), 1);
    EXPECT_GT(sets[0].matches.first()->confidence, sets[1].matches.first()->confidence);
    EXPECT_FALSE(sets[2].hasLinkedVideo);
    EXPECT_EQ(sets[2].matches.size(), 1);
    int warnings = 0;
    for (const DiagnosticLogEntry &entry : logging.entries())
        warnings += entry.message.startsWith(u"Could not read existing video link for session s3;") ? 1 : 0;
    EXPECT_EQ(warnings, 1);

    EXPECT_THROW(runTask(m_service.loadBatchMatches(CameraDevice::folderSource(), [] { return true; }, {},
                     VideoImportTransport::usb, {folderSession()})),
        VideoImportCancelled);
}

TEST_F(FolderMediaImportServiceTest, ACopyImportSavesEachClipAndReplacesOrAppendsUnderFreeNames)
{
    put("DCIM/100GOPRO/GX010001.MP4", folderClips().stamped);
    put("DCIM/100GOPRO/GX020001.MP4", folderClips().bare);
    const VideoImportMatchPtr match = firstMatch(m_service);
    // A partial copy an interrupted import left is reclaimed.
    QDir().mkpath(managed("100GOPRO"));
    QFile leftover(managed("100GOPRO/GX010001.MP4.part"));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write("old");
    leftover.close();

    QList<VideoImportProgress> progress;
    const SessionVideoImportResult result = runTask(m_service.downloadMatch(
        false, CameraDevice::folderSource(), {}, false, false, match,
        [&](VideoImportProgress p) { progress.append(p); }, VideoImportTransport::usb, folderSession()));
    ASSERT_EQ(result.segments.size(), 2);
    EXPECT_EQ(result.segments[0].localPath, managed("100GOPRO/GX010001.MP4"));
    EXPECT_EQ(result.segments[0].sourceId, u"imported");
    EXPECT_EQ(result.segments[0].sessionStartMs, kFolderMinute);
    EXPECT_EQ(result.segments[0].sessionEndMs, kFolderMinute + 2000);
    EXPECT_EQ(result.segments[0].format->displayWidth, 160);
    EXPECT_EQ(managedFiles("100GOPRO"), (QStringList {"GX010001.MP4", "GX020001.MP4"}));
    EXPECT_EQ(saved(), result.segments);
    EXPECT_EQ(progress.last().stage, VideoImportStage::complete);
    EXPECT_EQ(progress.last().fileIndex, 2);
    EXPECT_EQ(progress.last().bytesDone, match->totalBytes);
    EXPECT_EQ(m_store.heldMutationLeaseCount(), 0);

    // Replacing lands on the same names; appending never on a file the session still names.
    EXPECT_EQ(runTask(m_service.downloadMatch(false, CameraDevice::folderSource(), {}, false, false, match, {},
                          VideoImportTransport::usb, folderSession()))
                  .segments,
        result.segments);
    const SessionVideoImportResult appended = runTask(m_service.downloadMatch(
        true, CameraDevice::folderSource(), {}, false, false, match, {}, VideoImportTransport::usb, folderSession()));
    ASSERT_EQ(appended.segments.size(), 4);
    EXPECT_EQ(appended.segments.mid(0, 2), result.segments);
    EXPECT_EQ(appended.segments[2].localPath, managed("100GOPRO/GX010001-2.MP4"));
    EXPECT_EQ(managedFiles("100GOPRO").size(), 4);
}

TEST_F(FolderMediaImportServiceTest, ACopyImportStoppedPartWayKeepsWhatItSavedAndLeavesNoPartialFile)
{
    for (const char *name : {"GX010001.MP4", "GX020001.MP4", "GX030001.MP4"})
        put(QStringLiteral("DCIM/100GOPRO/") + name, folderClips().stamped);
    FolderMediaImportService::LoadRequest load {.allowPrompt = true};
    const QList<ImportMediaFile> media = byName(runTask(m_service.loadMedia(load)));
    auto match = std::make_shared<VideoImportMatch>();
    for (int i = 0; i < 3; ++i) {
        VideoImportSegment segment;
        segment.file = media[i];
        segment.groupId = QStringLiteral("GX0001");
        segment.chapterIndex = i + 1;
        segment.sessionStartMs = i * 2000;
        segment.sessionEndMs = i * 2000 + 2000;
        match->segments.append(segment);
        match->totalBytes += *media[i].sizeBytes;
    }

    // Cancelled after the second file.
    bool cancel = false;
    m_storage.beforeCopy = [&](int number) { cancel = number == 3; };
    EXPECT_THROW(runTask(m_service.downloadMatch(
                     false, CameraDevice::folderSource(), [&] { return cancel; }, false, false, match, {},
                     VideoImportTransport::usb, folderSession())),
        VideoImportCancelled);
    EXPECT_EQ(saved().size(), 2);
    EXPECT_EQ(managedFiles("100GOPRO"), (QStringList {"GX010001.MP4", "GX020001.MP4"}));
    EXPECT_EQ(m_store.heldMutationLeaseCount(), 0);

    // A full disk on the second file: the remaining files' bytes plus the margin.
    m_storage.beforeCopy = {};
    m_storage.copies = 0;
    m_storage.failCopy = 2;
    m_usage.usage = PhoneStorageUsage {qint64(1) << 40};
    try {
        runTask(m_service.downloadMatch(false, CameraDevice::folderSource(), {}, false, false, match, {},
            VideoImportTransport::usb, folderSession()));
        FAIL() << "the copy did not fail";
    } catch (const InsufficientVideoImportStorageError &error) {
        EXPECT_EQ(error.requiredFreeBytes(),
            *media[1].sizeBytes + *media[2].sizeBytes + VideoImportStorageGuard::kSafetyMarginBytes);
    }
    EXPECT_EQ(saved().size(), 1);
    EXPECT_EQ(managedFiles("100GOPRO"), (QStringList {"GX010001.MP4", "GX020001.MP4"}));

    // Another write failure passes unchanged; a source gone is a lost folder.
    m_storage.copies = 0;
    m_storage.failError = EIO;
    EXPECT_THROW(runTask(m_service.downloadMatch(false, CameraDevice::folderSource(), {}, false, false, match, {},
                     VideoImportTransport::usb, folderSession())),
        std::system_error);
    m_storage.failCopy = 0;
    m_storage.copies = 0;
    m_storage.beforeCopy = [&](int number) {
        if (number == 1)
            QFile::remove(card("DCIM/100GOPRO/GX010001.MP4"));
    };
    EXPECT_THROW(runTask(m_service.downloadMatch(false, CameraDevice::folderSource(), {}, false, false, match, {},
                     VideoImportTransport::usb, folderSession())),
        UsbCameraDisconnectedException);
    EXPECT_FALSE(managedFiles("100GOPRO").join(u' ').contains(u".part"));
    EXPECT_EQ(m_store.heldMutationLeaseCount(), 0);

    // Without a grant a copy reads as a lost connection; a link in place names the missing grant.
    m_storage.beforeCopy = {};
    runTask(m_service.releaseImportResources());
    m_preferences.remove(QStringLiteral("desktop_import_folder_path"));
    EXPECT_THROW(runTask(m_service.downloadMatch(true, CameraDevice::folderSource(), {}, false, false, match, {},
                     VideoImportTransport::usb, folderSession())),
        UsbCameraDisconnectedException);
    EXPECT_THROW(runTask(m_service.linkMatchInPlace(match, folderSession(), true, [] { return false; }, {})),
        UsbVolumeUnavailableException);
    EXPECT_EQ(saved().size(), 1);
    EXPECT_EQ(m_store.heldMutationLeaseCount(), 0);
}

TEST_F(FolderMediaImportServiceTest, LinkingInPlaceLinksEveryFileOrNothing)
{
    put("DCIM/100GOPRO/GX010001.MP4", folderClips().stamped);
    put("DCIM/100GOPRO/GX020001.MP4", folderClips().bare);
    const VideoImportMatchPtr match = firstMatch(m_service);
    const SessionVideoImportResult linked = runTask(m_service.linkMatchInPlace(match, folderSession(), false, [] { return false; }, {}));
    ASSERT_EQ(linked.segments.size(), 2);
    EXPECT_EQ(linked.segments[1].localPath, card("DCIM/100GOPRO/GX020001.MP4"));
    EXPECT_EQ(saved(), linked.segments);
    EXPECT_FALSE(QDir(managed("100GOPRO")).exists());

    QFile::remove(card("DCIM/100GOPRO/GX020001.MP4"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(card("DCIM/100GOPRO/GX020001.MP4")).constData(), 0600), 0);
    try {
        runTask(m_service.linkMatchInPlace(match, folderSession(), true, [] { return false; }, {}));
        FAIL() << "a FIFO was linked";
    } catch (const UsbVolumeUnavailableException &error) {
        EXPECT_EQ(error.reason(), u"folder entry is not a directly-readable desktop file");
    }
    EXPECT_EQ(saved(), linked.segments);
    EXPECT_EQ(m_store.heldMutationLeaseCount(), 0);
}

TEST_F(FolderMediaImportServiceTest, StoredClipsArePlacedByPhoneNamesAndNeverEndBeforeTheyStart)
{
    write("notes.mp4", "not a video");
    const SessionRecordingSummary session = folderSession();
    VideoImportSegment placed;
    placed.file.folder = QStringLiteral("DCIM");
    placed.file.name = QStringLiteral("notes.mp4");
    placed.groupId = QStringLiteral("notes");
    placed.sessionStartMs = 5000;
    placed.sessionEndMs = 5000;
    const SessionVideoSegment unknown = runTask(m_service.buildLinkedSegment(0, card("notes.mp4"), session, placed));
    EXPECT_EQ(unknown.sessionEndMs, 5001);
    EXPECT_EQ(unknown.fileSizeBytes, 11);
    EXPECT_FALSE(unknown.durationMs || unknown.format);

    const qint64 requested = kFolderSessionStart.toMSecsSinceEpoch() + 3000;
    placed.file.name = QStringLiteral("phoneRear-%1.mp4").arg(requested);
    placed.file.durationMs = 60'000;
    placed.sessionStartMs = 0;
    const SessionVideoSegment phone = runTask(m_service.buildLinkedSegment(42, card("notes.mp4"), session, placed));
    EXPECT_EQ(phone.sourceId, u"phoneRear");
    EXPECT_EQ(phone.sessionStartMs, 3000);
    EXPECT_EQ(phone.sessionEndMs, 63'000);
    EXPECT_EQ(phone.captureStartedAt, QDateTime::fromMSecsSinceEpoch(requested, QTimeZone::utc()));
    EXPECT_EQ(phone.fileSizeBytes, 11); // the probed size wins over the listed one

    placed.file.durationMs = 1500;
    const SessionVideoSegment download = placed.toLinkedSegment(99, QStringLiteral("/lib/a.mp4"));
    EXPECT_EQ(download.sourceId, u"gopro");
    EXPECT_EQ(download.durationMs, 1500);
    EXPECT_EQ(download.fileSizeBytes, 99);
    EXPECT_FALSE(download.format);
}

TEST_F(FolderMediaImportServiceTest, AudioIsStagedInPlaceOrCopiedIntoAPrivateFolderThatGoesWithItsCopies)
{
    put("rec/a.wav", folderClips().wav);
    put("rec/b.wav", folderClips().wav);
    put("rec/c.wav", folderClips().wav);
    const QList<ImportMediaFile> media = byName(runTask(m_service.loadMedia({.allowPrompt = true})));
    auto match = std::make_shared<AudioImportMatch>();
    for (const ImportMediaFile &file : media)
        match->chunks.append(AudioImportChunk {file, kFolderSessionStart});

    QList<VideoImportProgress> progress;
    const QList<StagedAudioFile> inPlace
        = runTask(m_service.stageAudioMatch(match, {}, [&](VideoImportProgress p) { progress.append(p); }));
    ASSERT_EQ(inPlace.size(), 3);
    EXPECT_EQ(inPlace[0], (StagedAudioFile {card("rec/a.wav"), kFolderSessionStart, false}));
    EXPECT_TRUE(progress.isEmpty());

    QTemporaryDir temp;
    QStringList folders;
    FolderMediaImportService copying(m_probe, m_storage, m_store, m_usage, {}, [&] {
        folders.append(temp.filePath(QStringLiteral("stage-%1").arg(folders.size())));
        QDir().mkpath(folders.last());
        return folders.last();
    });
    runTask(copying.loadMedia({.allowPrompt = true}));
    m_storage.noLocalPaths = true;
    const QList<StagedAudioFile> copies = runTask(copying.stageAudioMatch(match, {}, [&](VideoImportProgress p) { progress.append(p); }));
    ASSERT_EQ(copies.size(), 3);
    EXPECT_TRUE(copies[2].isTemporaryCopy);
    EXPECT_EQ(QFileInfo(copies[2].path).lastModified(), QFileInfo(card("rec/c.wav")).lastModified());
    EXPECT_EQ(progress.last().totalBytes, match->totalSizeBytes());
    EXPECT_EQ(folders.size(), 1);

    // A failure on the third copy removes the two made and their folder.
    m_storage.copies = 0;
    m_storage.failCopy = 3;
    m_storage.failError = EIO;
    EXPECT_THROW(runTask(copying.stageAudioMatch(match, {}, {})), std::system_error);
    ASSERT_EQ(folders.size(), 2);
    EXPECT_FALSE(QDir(folders[1]).exists());
    EXPECT_THROW(runTask(copying.stageAudioMatch(match, [] { return true; }, {})), VideoImportCancelled);
}

TEST(FolderMediaStaging, StagingFoldersArePrivateUniqueAndLeaveWithTheirCopies)
{
    const QString a = makePrivateTemporaryFolder(QStringLiteral("quintrel-audio-import-"));
    const QString b = makePrivateTemporaryFolder(QStringLiteral("quintrel-audio-import-"));
    EXPECT_NE(a, b);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    QFile copy(QDir(a).filePath("take.wav"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.close();
    QFile kept(QDir(b).filePath("in place.wav"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    runTask(FolderMediaImportService::discardStagedAudio(
        {{copy.fileName(), std::nullopt, true}, {kept.fileName(), std::nullopt, false}}));
    EXPECT_FALSE(QDir(a).exists());
    EXPECT_TRUE(kept.exists());
    QDir(b).removeRecursively();
}

} // namespace
} // namespace quintrel
