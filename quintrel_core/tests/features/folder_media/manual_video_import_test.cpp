/*
 * Covers the import of videos the user picked by hand, first the placement of clips on the
 * session's timeline and then the copying of the picked files. The placement tests feed made-up
 * metadata to the importer and compare groups, times and the initial sync offset. The copying
 * tests use real temporary folders, with a storage wrapper that can fail or interfere at a chosen
 * copy. A successful run returns its segments together with a mutation lease that the caller has
 * to release, whereas a failed run must leave neither copies nor a lease behind.
 */
#include "quintrel_core/features/folder_media/data/desktop_folder_volume_storage.h"
#include "quintrel_core/features/folder_media/data/manual_video_import_service.h"
#include "quintrel_core/features/media_import/domain/media_import_errors.h"
#include "quintrel_core/features/session_video/data/file_session_video_link_store.h"
#include "quintrel_core/features/session_video/data/video_import_storage_guard.h"
#include "quintrel_core/platform/fake_preferences_store.h"
#include "quintrel_core/tests/features/session_video/mp4_test_boxes.h"
#include "quintrel_core/platform/timer_service.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include <cerrno>
#include <functional>
#include <sys/stat.h>
#include <system_error>

namespace quintrel {
namespace {

using testing::runTask;

const QDateTime kPickedSessionStart(QDate(2026, 5, 1), QTime(10, 0), QTimeZone::utc());
constexpr qint64 kPickMinute = 60'000;

SessionRecordingSummary pickedSession()
{
    SessionRecordingSummary s;
    s.id = QStringLiteral("s1");
    s.startedAt = kPickedSessionStart;
    s.stoppedAt = kPickedSessionStart.addMSecs(20 * kPickMinute);
    return s;
}

// Creation time is given relative to the session start and stored as epoch milliseconds, while the
// duration is stored in microseconds. A missing argument leaves the field unset, as in a file
// whose header lacks it.
ImportedClipInput pickedClip(const QString &name, std::optional<qint64> createdFromStartMs, std::optional<qint64> durationMs)
{
    ImportedClipInput input;
    input.path = QStringLiteral("/lib/sessions/s1/video/imported/") + name;
    input.fileName = name;
    if (createdFromStartMs)
        input.metadata.creationTimeMs = kPickedSessionStart.toMSecsSinceEpoch() + *createdFromStartMs;
    if (durationMs)
        input.metadata.durationUs = *durationMs * 1000;
    return input;
}

// Holds just the parts of a segment that placement decides. The defaulted comparison lets a whole
// result be checked against a list in one step.
struct PlacedClip {
    QString group;
    qint64 chapter;
    qint64 startMs;
    qint64 endMs;
    bool operator==(const PlacedClip &) const = default;
};

std::vector<PlacedClip> placedClipsOf(const ManualVideoImportResult &result)
{
    std::vector<PlacedClip> placed;
    for (const SessionVideoSegment &s : result.segments)
        placed.push_back({s.groupId, s.chapterIndex, s.sessionStartMs, s.sessionEndMs});
    return placed;
}

// GoogleTest uses this to print a clip when a comparison fails, for example a#1[0,60000). The
// closing parenthesis marks the end as exclusive.
std::ostream &operator<<(std::ostream &out, const PlacedClip &p)
{
    return out << p.group.toStdString() << "#" << p.chapter << "[" << p.startMs << "," << p.endMs << ")";
}

TEST(ManualVideoImporter, ChaptersOfOneRecordingGroupEndToEndAndBreakAtGapsAndLateStarts)
{
    const ManualVideoImporter importer;
    // The first case is picked as chapters 3, 1, 2 and must come back sorted, with lengths of 2, 3
    // and 1 minutes laid end to end: 0 to 2, 2 to 5 and 5 to 6.
    const struct {
        const char *what;
        QList<ImportedClipInput> inputs;
        // A break starts a new group named after the chapter that follows it, such as "#3" when
        // chapter 2 is missing. That chapter 3 has no creation time and goes to 0. The one created
        // 121 s late starts at 60 + 121 = 181 s. Names without a chapter pattern give one group
        // per file.
        std::vector<PlacedClip> placed;
    } cases[] = {
        {"three chapters picked out of order",
            {pickedClip("GX030042.MP4", 5 * kPickMinute, kPickMinute), pickedClip("GX010042.MP4", 0, 2 * kPickMinute),
                pickedClip("GX020042.MP4", 2 * kPickMinute, 3 * kPickMinute)},
            {{"imported/GX0042", 1, 0, 2 * kPickMinute}, {"imported/GX0042", 2, 2 * kPickMinute, 5 * kPickMinute},
                {"imported/GX0042", 3, 5 * kPickMinute, 6 * kPickMinute}}},
        {"chapter 2 missing", {pickedClip("GX010042.MP4", 0, kPickMinute), pickedClip("GX030042.MP4", std::nullopt, kPickMinute)},
            {{"imported/GX0042", 1, 0, kPickMinute}, {"imported/GX0042#3", 3, 0, kPickMinute}}},
        {"a chapter created 121 s after the previous one ended",
            {pickedClip("GX010042.MP4", 0, kPickMinute), pickedClip("GX020042.MP4", kPickMinute + 121'000, kPickMinute)},
            {{"imported/GX0042", 1, 0, kPickMinute}, {"imported/GX0042#2", 2, kPickMinute + 121'000, 2 * kPickMinute + 121'000}}},
        {"two files named alike", {pickedClip("clip.mp4", std::nullopt, kPickMinute), pickedClip("clip-2.mp4", std::nullopt, kPickMinute)},
            {{"clip", 1, 0, kPickMinute}, {"clip-2", 1, 0, kPickMinute}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(placedClipsOf(importer.placeImportedClips(c.inputs, pickedSession())), c.placed) << c.what;
}

TEST(ManualVideoImporter, LaterRecordingsArePlacedByCreationAgainstTheFirst)
{
    const ManualVideoImporter importer;
    // The first recording goes to 0 and later ones are placed by how much later they were created.
    // One created 30 minutes later does not fit a 20-minute session and falls back to 0. A missing
    // duration fills the session, and a clip from 15 to 24 minutes is cut at 20.
    const struct {
        const char *what;
        QList<ImportedClipInput> inputs;
        std::vector<PlacedClip> placed;
        // The clip itself stays at 0 even when it was created 90 s into the session, and this
        // offset of -90,000 carries the difference. A creation time outside the session, such as
        // minute 21, is not used and gives 0.
        qint64 offsetMs;
    } cases[] = {
        {"five minutes after the first", {pickedClip("a.mp4", 0, kPickMinute), pickedClip("b.mp4", 5 * kPickMinute, kPickMinute)},
            {{"a", 1, 0, kPickMinute}, {"b", 1, 5 * kPickMinute, 6 * kPickMinute}}, 0},
        {"thirty minutes after the first on a twenty minute session",
            {pickedClip("a.mp4", 0, kPickMinute), pickedClip("b.mp4", 30 * kPickMinute, kPickMinute)}, {{"a", 1, 0, kPickMinute}, {"b", 1, 0, kPickMinute}},
            0},
        {"first created 90 s in", {pickedClip("a.mp4", 90'000, kPickMinute)}, {{"a", 1, 0, kPickMinute}}, -90'000},
        {"first created after the end", {pickedClip("a.mp4", 21 * kPickMinute, kPickMinute)}, {{"a", 1, 0, kPickMinute}}, 0},
        {"no creation time, no duration", {pickedClip("a.mp4", std::nullopt, std::nullopt)}, {{"a", 1, 0, 20 * kPickMinute}}, 0},
        {"longer than the rest of the session", {pickedClip("a.mp4", 0, kPickMinute), pickedClip("b.mp4", 15 * kPickMinute, 9 * kPickMinute)},
            {{"a", 1, 0, kPickMinute}, {"b", 1, 15 * kPickMinute, 20 * kPickMinute}}, 0},
    };
    for (const auto &c : cases) {
        const ManualVideoImportResult result = importer.placeImportedClips(c.inputs, pickedSession());
        EXPECT_EQ(placedClipsOf(result), c.placed) << c.what;
        EXPECT_EQ(result.initialSyncOffsetMs, c.offsetMs) << c.what;
    }
}

TEST(ManualVideoImporter, APhoneClipOfTheSessionIsPlacedByItsName)
{
    const ManualVideoImporter importer;
    // The phone writes the requested start into the file name as epoch milliseconds, here 2000 ms
    // after the session start.
    const qint64 requested = kPickedSessionStart.toMSecsSinceEpoch() + 2000;
    // There is no creation time in the metadata, so the placement can come from the name alone.
    ImportedClipInput phone = pickedClip(QStringLiteral("phoneRear-%1.mp4").arg(requested), std::nullopt, 10 * kPickMinute);
    phone.metadata.displayWidth = 1920;
    const ManualVideoImportResult result = importer.placeImportedClips({phone}, pickedSession());
    ASSERT_EQ(result.segments.size(), 1);
    const SessionVideoSegment &placed = result.segments.first();
    EXPECT_EQ(placed.sourceId, u"phoneRear");
    EXPECT_EQ(placed.sessionStartMs, 2000);
    EXPECT_EQ(placed.captureStartedAt, QDateTime::fromMSecsSinceEpoch(requested, QTimeZone::utc()));
    EXPECT_EQ(placed.captureEndedAt, placed.captureStartedAt->addMSecs(10 * kPickMinute));
    // Metadata read from the file has to reach the segment's format on this path too.
    EXPECT_EQ(placed.format->displayWidth, 1920);
    EXPECT_EQ(placed.sourceFolder, u"imported");
    // The name already gives the exact place in the session, so nothing is left over for the sync
    // offset.
    EXPECT_EQ(result.initialSyncOffsetMs, 0);

    // Named 31 s after the start: an ordinary file.
    const ImportedClipInput late = pickedClip(QStringLiteral("phoneRear-%1.mp4").arg(requested + 29'000), std::nullopt, kPickMinute);
    // Beyond the accepted distance the name no longer counts. The clip gets the general source
    // "imported", goes to 0 and, with no creation time either, has no capture time.
    const SessionVideoSegment other = importer.placeImportedClips({late}, pickedSession()).segments.first();
    EXPECT_EQ(other.sourceId, u"imported");
    EXPECT_EQ(other.sessionStartMs, 0);
    EXPECT_FALSE(other.captureStartedAt);
}

// ---- copying picked files ----

// The smallest file that reads as a whole MP4, told apart by its media bytes.
QByteArray pickedClipBytes(const QByteArray &media)
{
    using namespace testing;
    // The moov box is empty, so these clips have neither a creation time nor a duration.
    return mp4Join({mp4Box("ftyp", "isom"), mp4Box("moov", {}), mp4Box("mdat", media)});
}

// Reports whatever free space a test sets. Left empty it means the space is unknown, which does
// not keep an import from copying.
class PickedFilesStorageUsage final : public PhoneStorageUsageProvider {
public:
    std::optional<PhoneStorageUsage> usage;
    QCoro::Task<std::optional<PhoneStorageUsage>> loadPhoneStorageUsage() override { co_return usage; }
};

// The real folder storage, except that one copy can be made to fail after writing part of it.
class FailingPickedCopies final : public UsbVolumeStorage {
public:
    // Keeps only a reference, so the real storage has to outlive this object. Copies of local
    // files are passed on to it, and the other calls give empty answers or hand the path back.
    explicit FailingPickedCopies(UsbVolumeStorage &real) : m_real(real) {}
    int failOnCopy = 0; // 1-based; 0 never
    // A full disk by default, which the service turns into its storage error. Any other code is
    // expected to reach the caller as it is.
    int error = ENOSPC;
    // Runs after a copy has succeeded and gets its number, counted from 1. A test can use it to
    // change the picked files between two copies.
    std::function<void(int copy)> afterCopy;

    QCoro::Task<std::optional<UsbVolume>> resolveGrantedVolume() override { co_return std::nullopt; }
    QCoro::Task<std::optional<UsbVolume>> requestVolumeAccess() override { co_return std::nullopt; }
    QCoro::Task<> releaseVolumeAccess() override { co_return; }
    QCoro::Task<QList<UsbDocumentEntry>> listEntries(UsbVolume, QString) override { co_return {}; }
    QCoro::Task<std::optional<QByteArray>> readEntryHead(UsbDocumentEntry, qint64) override { co_return std::nullopt; }
    QCoro::Task<UsbEntryMedia> readEntryMedia(UsbDocumentEntry) override { co_return UsbEntryMedia {}; }
    QCoro::Task<> copyEntry(UsbDocumentEntry, QString, ImportIsCancelled, UsbCopyProgressSink) override { co_return; }
    QCoro::Task<> copyLocalFile(
        QString source, QString destination, ImportIsCancelled isCancelled, UsbCopyProgressSink onProgress) override
    {
        // The count runs for the life of the object and includes the failed copy, so a second
        // scenario needs a fresh object.
        if (++m_copies == failOnCopy) {
            // Part of the file is written before the error is thrown, as on a disk that fills up.
            // Without it the tests could not tell whether a torn copy is cleaned up.
            QFile partial(destination);
            partial.open(QIODevice::WriteOnly);
            partial.write("half");
            throw std::system_error(error, std::generic_category(), "Could not write the import copy");
        }
        co_await m_real.copyLocalFile(source, destination, isCancelled, onProgress);
        if (afterCopy)
            afterCopy(m_copies);
    }
    std::optional<QString> localPathForEntry(const UsbDocumentEntry &) const override { return std::nullopt; }
    QCoro::Task<std::optional<QString>> resolveLinkedFilePath(QString path) override { co_return path; }

private:
    UsbVolumeStorage &m_real;
    int m_copies = 0;
};

class ManualVideoImportServiceTest : public ::testing::Test {
protected:
    // The relative path may contain folders, which are created first. That makes it possible to
    // pick two files with the same name.
    QString picked(const QString &relative, const QByteArray &bytes)
    {
        const QString path = m_picks.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // The "s1" in this path is the id that pickedSession() sets, and the two have to change
    // together.
    QString importedFolder() const { return m_root.filePath(QStringLiteral("sessions/s1/video/imported")); }
    // Hidden files are listed too, so a leftover under a dot name would show. A folder that does
    // not exist gives an empty list.
    QStringList importedFiles() const { return QDir(importedFolder()).entryList(QDir::Files | QDir::Hidden); }
    // The storage is a parameter so that a test can pass the real one or the failing wrapper.
    // Store, probe and usage are the fixture's own.
    ManualVideoImportService service(UsbVolumeStorage &files)
    {
        return ManualVideoImportService(m_store, m_probe, ManualVideoImporter(), files, m_usage);
    }

    // The order of these members matters. The store is built from the path of m_root, and the
    // folder storage from the preferences and timers, so those have to be declared first.
    QTemporaryDir m_root;
    QTemporaryDir m_picks;
    FileSessionVideoLinkStore m_store {m_root.path()};
    std::shared_ptr<const Mp4VideoMetadataProbe> m_probe
        = std::make_shared<const Mp4VideoMetadataProbe>(std::make_shared<const Mp4DisplayFrameProbe>());
    FakePreferencesStore m_preferences;
    QtTimerService m_timers;
    // The folder prompt answers with nothing. Copying picked files works all the same, since they
    // are reached by their own paths and not through a granted folder.
    DesktopFolderVolumeStorage m_files {
        m_preferences, m_timers, [](QString, QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }};
    PickedFilesStorageUsage m_usage;
};

TEST_F(ManualVideoImportServiceTest, CopiesPicksUnderFreeNamesAndHandsTheLeaseOver)
{
    const QString first = picked(QStringLiteral("day one/clip.mp4"), pickedClipBytes("first"));
    const QString second = picked(QStringLiteral("day \"two\"/clip.mp4"), pickedClipBytes("second"));
    const QString used = picked(QStringLiteral("x/lap ß.mp4"), pickedClipBytes("third"));
    // Three clips without media plus the bytes of "first", "second" and "third": 5 + 6 + 5 = 16.
    const qint64 pickedBytes = 3 * pickedClipBytes("").size() + 16;
    const QString gone = m_picks.filePath(QStringLiteral("gone.mp4"));
    QList<VideoImportProgress> progress;
    ManualVideoImportService importing = service(m_files);
    // The first argument lists names the session already uses. That is why "lap ß.mp4" gets a "-2"
    // although no such file is in the folder.
    const ManualVideoImportResult result = runTask(importing.prepareImports({QString::fromUtf8("lap ß.mp4")}, pickedSession(),
        {first, gone, second, used}, [&](VideoImportProgress p) { progress.append(p); }));

    // The lease is still held after the run, which keeps the store reserved until the caller has
    // dealt with the segments and releases it, as at the end of this test.
    ASSERT_TRUE(result.lease);
    EXPECT_EQ(m_store.heldMutationLeaseCount(), 1);
    QStringList names;
    for (const SessionVideoSegment &s : result.segments)
        names.append(*s.sourceFileName);
    // No creation times: by name, then path.
    EXPECT_EQ(names, (QStringList {"clip-2.mp4", "clip.mp4", QString::fromUtf8("lap ß-2.mp4")}));
    // On disk the space and the "ß" become underscores, while the segment keeps the readable name.
    // Both carry the same "-2".
    EXPECT_EQ(importedFiles(), (QStringList {"clip-2.mp4", "clip.mp4", "lap__-2.mp4"}));
    QFile copy(QDir(importedFolder()).filePath("clip-2.mp4"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // The pick from the second folder found clip.mp4 taken by the first one and became clip-2.mp4.
    // Its content shows that the two were not mixed up.
    EXPECT_EQ(copy.readAll(), pickedClipBytes("second"));
    // The picks are copied, not moved, so the originals have to be there afterwards.
    EXPECT_TRUE(QFile::exists(first) && QFile::exists(second));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().stage, VideoImportStage::downloading);
    // The missing pick still counts as one of the four files, but adds nothing to the bytes. The
    // stage is not complete yet, because the run ends with the lease in the caller's hands.
    EXPECT_EQ(progress.last().fileCount, 4);
    EXPECT_EQ(progress.last().bytesDone, pickedBytes);
    EXPECT_EQ(progress.last().totalBytes, pickedBytes);
    runTask(m_store.releaseMutationLease(*result.lease));
}

TEST_F(ManualVideoImportServiceTest, PicksThatAreGoneOrNotRegularFilesImportNothing)
{
    const QString fifo = m_picks.filePath(QStringLiteral("pipe.mp4"));
    // Opening a FIFO for reading waits for a writer that never comes here. If the service opened
    // it to look inside, the test would hang, so it must be turned away by its file type.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ManualVideoImportService importing = service(m_files);
    try {
        // One pick that does not exist, one FIFO and one directory. None of them is a regular
        // file, so the run has nothing to import and throws.
        runTask(importing.prepareImports({}, pickedSession(), {m_picks.filePath("gone.mp4"), fifo, m_picks.path()}));
        FAIL() << "imported something";
    } catch (const ManualVideoImportException &error) {
        EXPECT_EQ(error.message(), u"None of the selected videos could be imported.");
    }
    // The caller gets an exception and no lease it could release, so the service has to give it
    // back itself.
    EXPECT_EQ(m_store.heldMutationLeaseCount(), 0);
    EXPECT_TRUE(importedFiles().isEmpty());
}

// A pick that goes while the ones before it copy is skipped at its turn; what was copied stays.
TEST_F(ManualVideoImportServiceTest, APickThatGoesWhileOthersCopyIsSkippedAndTheRunKept)
{
    testing::LoggingTestScope logging;
    const QString a = picked(QStringLiteral("a.mp4"), pickedClipBytes("aaaa"));
    const QString b = picked(QStringLiteral("b.mp4"), pickedClipBytes("bbbb"));
    const QString c = picked(QStringLiteral("c.mp4"), pickedClipBytes("cccc"));
    FailingPickedCopies files(m_files);
    // The file b is deleted only after a has been copied. It is there when the run starts and
    // missing when its turn comes.
    files.afterCopy = [&](int copy) {
        if (copy == 1)
            QFile::remove(b);
    };
    ManualVideoImportService importing = service(files);
    const ManualVideoImportResult result = runTask(importing.prepareImports({}, pickedSession(), {a, b, c}));
    ASSERT_TRUE(result.lease);
    QStringList names;
    for (const SessionVideoSegment &s : result.segments)
        names.append(*s.sourceFileName);
    // The loss of one pick does not fail the run, and the file after it is still copied.
    EXPECT_EQ(names, (QStringList {"a.mp4", "c.mp4"}));
    EXPECT_EQ(importedFiles(), (QStringList {"a.mp4", "c.mp4"}));
    int warnings = 0;
    // Adds 1 for each matching log entry. Exactly one is expected, so the skip is reported once
    // and not repeated by a later step.
    for (const auto &entry : logging.entries())
        warnings += entry.message == QLatin1String("Picked video file no longer exists");
    EXPECT_EQ(warnings, 1);
    runTask(m_store.releaseMutationLease(*result.lease));
}

TEST_F(ManualVideoImportServiceTest, FilesThatAreNoReadableVideoAreRefusedByNameAndNeverCopied)
{
    QFile sample(QString(QUINTREL_SAMPLES_DIR) + "/gopro/karma.mp4");
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    const QByteArray clip = sample.readAll();
    const QString good = picked(QStringLiteral("GOPR0001.MP4"), clip);
    // A clip cut to a third, an empty file, a text file with a video's extension and a clip that
    // lacks only its last byte. The last one shows that a readable beginning is not enough: the
    // file has to be whole.
    const struct {
        const char *name;
        QByteArray bytes;
    } broken[] = {
        {"GOPR0002.MP4", clip.left(clip.size() / 3)},
        {"GOPR0003.MP4", QByteArray()},
        {"notes.MP4", QByteArray("lap times: 1:46.4, 1:47.0\n")},
        {"GOPR0004.MP4", clip.left(clip.size() - 1)},
    };
    // The refused names are collected in the order of picking, and the result has to report them
    // in the same order.
    QStringList paths {good};
    QStringList names;
    for (const auto &b : broken) {
        paths.append(picked(QString::fromLatin1(b.name), b.bytes));
        names.append(QString::fromLatin1(b.name));
    }
    ManualVideoImportService importing = service(m_files);
    const ManualVideoImportResult result = runTask(importing.prepareImports({}, pickedSession(), paths));
    // Broken files do not spoil the run for the good one, which is imported alone while the others
    // are handed back by name.
    ASSERT_EQ(result.segments.size(), 1);
    EXPECT_EQ(result.segments.first().sourceFileName, u"GOPR0001.MP4");
    EXPECT_EQ(result.unreadableFiles, names);
    EXPECT_EQ(importedFiles(), QStringList {"GOPR0001.MP4"});
    // The lease is returned before the second run, because that one ends by checking that none is
    // held.
    runTask(m_store.releaseMutationLease(*result.lease));

    // Nothing readable among the picks: the failure names every refused file, nothing stays.
    QDir(importedFolder()).removeRecursively();
    ManualVideoImportService again = service(m_files);
    try {
        // Dropping the first path leaves only the broken files. With nothing to import the names
        // travel in the exception, since there is no result to carry them.
        runTask(again.prepareImports({}, pickedSession(), paths.mid(1)));
        FAIL() << "imported a broken clip";
    } catch (const ManualVideoImportException &error) {
        EXPECT_EQ(error.unreadableFiles(), names);
    }
    EXPECT_TRUE(importedFiles().isEmpty());
    EXPECT_EQ(m_store.heldMutationLeaseCount(), 0);
}

TEST_F(ManualVideoImportServiceTest, AFullDiskMidRunRemovesEveryCopyOfTheRun)
{
    const QString a = picked(QStringLiteral("a.mp4"), pickedClipBytes("aaaa"));
    const QString b = picked(QStringLiteral("b.mp4"), pickedClipBytes("bbbb"));
    FailingPickedCopies files(m_files);
    // The copy of a.mp4 succeeds and the one of b.mp4 breaks off, so the clean-up has both a
    // finished and a torn file to remove.
    files.failOnCopy = 2;
    // The reported space is ample, so the check before copying passes and the error comes from the
    // write.
    m_usage.usage = PhoneStorageUsage {qint64(1) << 40};
    ManualVideoImportService importing = service(files);
    try {
        runTask(importing.prepareImports({}, pickedSession(), {a, b}));
        FAIL() << "the copy did not fail";
    } catch (const InsufficientVideoImportStorageError &error) {
        // Only b.mp4 is still to be copied at that point, so its size plus the safety margin is
        // what the user has to free.
        EXPECT_EQ(error.requiredFreeBytes(), pickedClipBytes("bbbb").size() + VideoImportStorageGuard::kSafetyMarginBytes);
        EXPECT_EQ(error.availableBytes(), qint64(1) << 40);
    }
    // Unlike the folder import, which keeps the files it completed, a manual run is kept whole or
    // not at all. The finished a.mp4 goes as well.
    EXPECT_TRUE(importedFiles().isEmpty());
    EXPECT_EQ(m_store.heldMutationLeaseCount(), 0);

    // Any other failure passes unchanged, after the same clean-up.
    FailingPickedCopies broken(m_files);
    broken.failOnCopy = 1;
    broken.error = EIO;
    // The new wrapper counts from 0 again, so the failure hits the first copy.
    ManualVideoImportService again = service(broken);
    EXPECT_THROW(runTask(again.prepareImports({}, pickedSession(), {a})), std::system_error);
    EXPECT_TRUE(importedFiles().isEmpty());
}

TEST_F(ManualVideoImportServiceTest, NotEnoughRoomForThePicksStopsBeforeAnyCopy)
{
    const QString a = picked(QStringLiteral("a.mp4"), pickedClipBytes("aaaa"));
    // The free space equals the safety margin exactly, which leaves no room for a single byte of
    // the pick.
    m_usage.usage = PhoneStorageUsage {VideoImportStorageGuard::kSafetyMarginBytes};
    ManualVideoImportService importing = service(m_files);
    EXPECT_THROW(runTask(importing.prepareImports({}, pickedSession(), {a})), InsufficientVideoImportStorageError);
    EXPECT_EQ(m_store.heldMutationLeaseCount(), 0);
    // The check comes before anything is written, so not even the target folder exists.
    EXPECT_FALSE(QDir(importedFolder()).exists());
}

} // namespace
} // namespace quintrel
