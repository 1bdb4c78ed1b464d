/*
 * Loads folders and checks which files are offered, whose headers are read first, and how a listed
 * file is traced back to its place on the volume. Without a session the listing rests on names,
 * sizes and file times; with one, headers are read too, up to a fixed budget that favours clips
 * likely to fit. The fixture's storage notes the name at each header read, so the order can be
 * checked as well as the outcome. The lists of rejected clips describe the latest load.
 */
#include "quintrel_core/tests/features/folder_media/folder_media_import_service_test_fixture.h"

namespace quintrel::testing {
namespace {

TEST_F(FolderMediaImportServiceTest, ListsACardsDcimAndTheAudioBesideItAndReadsHeadersOnlyForASession)
{
    put("DCIM/100GOPRO/GX010001.MP4", folderClips().stamped);
    put("DCIM/100GOPRO/GX020001.MP4", folderClips().bare);
    put("DCIM/100GOPRO/inside.wav", folderClips().wav);
    // From here to the video outside DCIM, nothing may be listed: a hidden folder, a system
    // folder, a "._" companion file and a stray clip. The recorder's WAV also lies outside DCIM
    // but is kept, as audio is looked for beside it.
    put("DCIM/.thumbs/GX010001.MP4", folderClips().stamped);
    put("DCIM/System Volume Information/x.mp4", folderClips().stamped);
    put("DCIM/100GOPRO/._GX010001.MP4", folderClips().stamped);
    put("other/outside.mp4", folderClips().stamped);
    put("recorder/take \"one\" é.wav", folderClips().wav);
    write("DCIM/100GOPRO/notes.txt", "text");
    // The link leads back to the card's root. Followed, it would list the same files again under
    // DCIM/loop, and again inside that, without end.
    ASSERT_EQ(::symlink(QFile::encodeName(m_card.path()).constData(), QFile::encodeName(card("DCIM/loop")).constData()), 0);

    // Without sessions no header is read.
    FolderMediaImportService::LoadRequest bare;
    bare.allowPrompt = true;
    const QList<ImportMediaFile> listed = runTask(m_service.loadMedia(bare));
    // The folder part is just the last folder, "100GOPRO" and not "DCIM/100GOPRO". namesOf sorts,
    // so the order of the listing has to be checked on the list itself.
    EXPECT_EQ(namesOf(listed), (QStringList {"100GOPRO/GX010001.MP4", "100GOPRO/GX020001.MP4", "100GOPRO/inside.wav",
                                   QString::fromUtf8("recorder/take \"one\" é.wav")}));
    ASSERT_EQ(listed.size(), 4);
    EXPECT_TRUE(listed[0].isOriginalVideo() && listed[1].isOriginalVideo()); // videos first
    for (const ImportMediaFile &file : listed) {
        // Duration and creation time come from headers, so their absence shows that none was read;
        // size and file time come with the listing.
        EXPECT_FALSE(file.durationMs || file.createdAt) << file.name.toStdString();
        EXPECT_TRUE(file.sizeBytes && file.modifiedAt);
    }

    // With a session: the stamped clip is read and chapter 2 of its recording with it; audio near the session too.
    FolderMediaImportService::LoadRequest forSession;
    // No prompt is allowed here: the folder granted to the first load is used again, which is why
    // the picker count at the end is still 1.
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
    // The chapter was read, as its duration shows, but its header holds no creation time and none
    // is made up from the first chapter.
    EXPECT_FALSE(media[1].createdAt);
    EXPECT_EQ(media[2].durationMs, 3000);
    EXPECT_EQ(media[3].durationMs, 3000);
    // Compared with the list as returned, not the sorted one, because the service keeps the
    // listing's own order.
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
    // Cut to a third, the file still begins as a real MP4 does, so its first bytes alone do not
    // give it away.
    write("DCIM/100GOPRO/GX010002.MP4", clip.left(clip.size() / 3));
    write("DCIM/100GOPRO/GX010003.MP4", QByteArray());
    write("DCIM/100GOPRO/GX010004.MP4", "a note, not a video");
    const QList<ImportMediaFile> media = runTask(m_service.loadMedia({.allowPrompt = true, .sessions = {folderSession()}}));
    EXPECT_EQ(namesOf(media), QStringList {"100GOPRO/GX010001.MP4"});
    // Named for the screens that say what was left out.
    EXPECT_EQ(m_service.unreadableFiles(), (QStringList {"GX010002.MP4", "GX010003.MP4", "GX010004.MP4"}));
    // With the whole clip written over the cut one, the next load must judge it afresh and drop
    // its name from the list.
    write("DCIM/100GOPRO/GX010002.MP4", clip);
    runTask(m_service.loadMedia({.allowPrompt = true, .sessions = {folderSession()}}));
    EXPECT_EQ(m_service.unreadableFiles(), (QStringList {"GX010003.MP4", "GX010004.MP4"}));
}

TEST_F(FolderMediaImportServiceTest, ClipsThatCannotBeOpenedAreLeftOutAndNamedApartFromThoseThatAreNoVideo)
{
    put("DCIM/100GOPRO/GX010001.MP4", folderClips().stamped);
    put("DCIM/100GOPRO/GX010002.MP4", folderClips().stamped);
    write("DCIM/100GOPRO/GX010003.MP4", "a note, not a video");
    // The clip itself is sound; the storage answers its header read with an open error, which must
    // not be taken for bad content.
    m_storage.refusedToOpen = {"GX010002.MP4"};
    const QList<ImportMediaFile> media = runTask(m_service.loadMedia({.allowPrompt = true, .sessions = {folderSession()}}));
    EXPECT_EQ(namesOf(media), QStringList {"100GOPRO/GX010001.MP4"});
    EXPECT_EQ(m_service.unopenedFiles(), QStringList {"GX010002.MP4"});
    EXPECT_EQ(m_service.unreadableFiles(), QStringList {"GX010003.MP4"});
    // Opened again later, it is offered and named no more.
    m_storage.refusedToOpen.clear();
    // The file has kept its size and time since it was refused, so the refusal must not be
    // remembered with it.
    runTask(m_service.loadMedia({.allowPrompt = true, .sessions = {folderSession()}}));
    EXPECT_TRUE(m_service.unopenedFiles().isEmpty());
    // The refused clip joins the first one; the note stays out.
    EXPECT_EQ(m_service.media().size(), 2);
}

TEST_F(FolderMediaImportServiceTest, OfThreeHundredClipsThatFitTheSessionOnlyThe240NewestAreRead)
{
    // File times run one second apart, from the session's start to 299 s after it. All 300 fit the
    // 20 minute session, so only age can decide which are read.
    for (int i = 0; i < 300; ++i) {
        const QString name = QStringLiteral("DCIM/100MEDIA/clip%1.mp4").arg(i, 3, 10, QLatin1Char('0'));
        // Has to read as a whole MP4, or the clips that are read would be dropped and the listing
        // would fall short of 300.
        write(name, kSmallestClip);
        QFile file(card(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Set after the write, which would otherwise leave the current time on the file.
        ASSERT_TRUE(file.setFileTime(kFolderSessionStart.addSecs(i), QFileDevice::FileModificationTime));
    }
    const QList<ImportMediaFile> media = runTask(m_service.loadMedia({.allowPrompt = true, .sessions = {folderSession()}}));
    EXPECT_EQ(media.size(), 300);
    ASSERT_EQ(m_storage.headersRead.size(), FolderMediaImportService::kProbeBudget);
    EXPECT_EQ(m_storage.headersRead.first(), u"clip299.mp4");
    // 240 reads from clip299 downwards end at clip060; clips 000 to 059 stay listed with their
    // headers unread.
    EXPECT_EQ(m_storage.headersRead.last(), u"clip060.mp4");
}

TEST_F(FolderMediaImportServiceTest, ClipsWhoseFileTimeFitsASessionAreReadBeforeTheOthersWithinTheBudget)
{
    // 250 newer clips that fit no session by their file times, 20 older ones that fit, and a
    // phone clip whose name gives its start.
    const auto clip = [this](const QString &name, const QDateTime &modified) {
        // Plain text will do, since the storage notes a header read before its outcome is known.
        write(name, "not a real clip");
        QFile file(card(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    };
    for (int i = 0; i < 250; ++i)
        clip(QStringLiteral("DCIM/100MEDIA/later%1.mp4").arg(i, 3, 10, QLatin1Char('0')), kFolderSessionStart.addDays(2).addSecs(i));
    for (int i = 0; i < 20; ++i)
        clip(QStringLiteral("DCIM/100MEDIA/fits%1.mp4").arg(i, 2, 10, QLatin1Char('0')), kFolderSessionStart.addSecs(60 + i));
    // The name carries the start in milliseconds since the epoch. By file time this is the newest
    // clip of all, so recency alone would put it ahead of the "later" ones.
    const QString phone = QStringLiteral("phoneRear-%1.mp4").arg(kFolderSessionStart.addDays(3).toMSecsSinceEpoch());
    clip("DCIM/100MEDIA/" + phone, kFolderSessionStart.addDays(3));
    runTask(m_service.loadMedia({.allowPrompt = true, .sessions = {folderSession()}}));
    ASSERT_EQ(m_storage.headersRead.size(), FolderMediaImportService::kProbeBudget);
    EXPECT_EQ(m_storage.headersRead.first(), u"fits19.mp4");
    EXPECT_EQ(m_storage.headersRead[19], u"fits00.mp4");
    // The 20 fitting clips take places 0 to 19, newest first. The remaining 220 reads go to the
    // others, from later249 down to later030.
    EXPECT_EQ(m_storage.headersRead[20], u"later249.mp4");
    EXPECT_EQ(m_storage.headersRead.last(), u"later030.mp4");
    // Its name already places it three days after the session, so no read is spent on it.
    EXPECT_FALSE(m_storage.headersRead.contains(phone));
}

TEST_F(FolderMediaImportServiceTest, AFolderWithoutDcimIsListedWholeAndFilesAtItsTopAreFiledUnderDcim)
{
    put("GX010001.MP4", folderClips().stamped);
    put("day/DJI_20260501100100_0001_D.MP4", folderClips().bare);
    // An empty DCIM does not narrow the listing: both clips lie outside it and are still found.
    QDir().mkpath(card("DCIM"));
    const QList<ImportMediaFile> media = runTask(m_service.loadMedia({.allowPrompt = true}));
    EXPECT_EQ(namesOf(media), (QStringList {"DCIM/GX010001.MP4", "day/DJI_20260501100100_0001_D.MP4"}));
    // The second clip has no creation time in its header, which leaves the one written in its
    // name.
    EXPECT_EQ(m_service.djiClock().fileNameOnlyClips, 1);
}

TEST_F(FolderMediaImportServiceTest, FilesFindTheirEntriesByValueThenBySearchAndTwinsFailAfterOneRelisting)
{
    put("DCIM/100GOPRO/GX010001.MP4", folderClips().stamped);
    put("DCIM/A/100GOPRO/GX020001.MP4", folderClips().bare);
    // These two differ only in the parent folder A or B, which the listed file does not show;
    // name, last folder, content and file time are the same.
    put("DCIM/A/100GOPRO/GX030001.MP4", folderClips().bare);
    put("DCIM/B/100GOPRO/GX030001.MP4", folderClips().bare);
    const QList<ImportMediaFile> media = byName(runTask(m_service.loadMedia({.allowPrompt = true})));
    ASSERT_EQ(media.size(), 4);
    EXPECT_EQ(runTask(m_service.entryForFile(media[0])).path, card("DCIM/100GOPRO/GX010001.MP4"));
    // The changed duration makes this unequal to the listed value, so it must be found by search.
    // Only one file on the card answers to it.
    const ImportMediaFile copy = media[1].copyWith({.durationMs = 5});
    EXPECT_EQ(runTask(m_service.entryForFile(copy)).path, card("DCIM/A/100GOPRO/GX020001.MP4"));

    // Unequal to both listed twins, so the search meets two candidates and must refuse rather than
    // pick one.
    const ImportMediaFile twin = media[2].copyWith({.durationMs = 5});
    try {
        runTask(m_service.entryForFile(twin));
        FAIL() << "an ambiguous file was found";
    } catch (const UsbCameraDisconnectedException &error) {
        EXPECT_EQ(error.detail(), u"Folder clip is missing or ambiguous on the volume.");
    }
}

} // namespace
} // namespace quintrel::testing
