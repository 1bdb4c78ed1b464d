#include "quintrel_core/features/session_import/data/race_chrono_session_archive.h"
#include "quintrel_core/features/session_import/data/session_import_file_source.h"

#include "quintrel_core/tests/features/session_import/import_test_support.h"

#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace quintrel {
namespace {

PickedImportBytes pickedFile(const QString &name, QByteArray bytes = {})
{
    return {name, std::move(bytes)};
}

TEST(SessionImportFileSourceTest, GroupsLapTimerPairsFirstAndKeepsNames)
{
    auto candidates = groupPickedImportBytes({pickedFile("b.gpx", "12"), pickedFile("a_LapTimerGPSRecDB.csv", "1"),
                                              pickedFile("c_LapTimer.csv"), pickedFile("A_LapTimerDB.csv", "123")});
    ASSERT_EQ(candidates.size(), 3);
    EXPECT_EQ(candidates[0].names(), (QStringList{"a_LapTimerGPSRecDB.csv", "A_LapTimerDB.csv"}));
    EXPECT_EQ(candidates[0].totalBytes(), 4);
    EXPECT_EQ(candidates[1].names(), QStringList{"c_LapTimer.csv"});
    EXPECT_EQ(candidates[2].names(), QStringList{"b.gpx"});

    EXPECT_EQ(candidates[0].takeFiles().size(), 2);
    EXPECT_TRUE(candidates[0].files().isEmpty());
    EXPECT_EQ(candidates[0].totalBytes(), 4);
    EXPECT_EQ(importGroupKey("Run7_LapTimerGPSRecDB.csv"), "run7_.csv");
    EXPECT_TRUE(groupPickedImportBytes({}).isEmpty());
}

TEST(SessionImportFileSourceTest, DecodesByteOrderMarkUtf8AndLatin1)
{
    EXPECT_EQ(SessionImportFileSource::decodeText("\xEF\xBB\xBF"), "");
    EXPECT_EQ(SessionImportFileSource::decodeText("\xEF\xBB"), QString::fromLatin1("\xEF\xBB"));
    EXPECT_EQ(SessionImportFileSource::decodeText("\xEF\xBB\xBFT,\xC2\xB0" "C"), QString::fromUtf8("T,°C"));
    EXPECT_EQ(SessionImportFileSource::decodeText("Temp \xB0" "C;Caf\xE9"), QString::fromUtf8("Temp °C;Café"));
}

TEST(SessionImportFileSourceTest, ParsesArchivesAndTextLogsFromPickedBytes)
{
    const SessionImportFileSource source(SessionImportParserRegistry::standard());
    for (const char *name : {"racechrono/rc_session_auckland_short.rcz", "gpx/gpsbabel_subsecond_5hz_tiny.gpx"}) {
        const QString path = testing::sampleLogPath(name);
        const auto picked = readPickedImportPaths({path});
        ASSERT_TRUE(picked && picked->size() == 1) << name;
        const auto session = source.parseFiles(*picked);
        ASSERT_NE(session, nullptr) << name;
        EXPECT_TRUE(session->hasGps()) << name;
    }
    QByteArray notArchive("PK\x03\x04", 4);
    notArchive.append(QByteArray(64, 'x'));
    EXPECT_EQ(source.parseFiles({pickedFile("x.rcz", notArchive)}), nullptr);
}

TEST(SessionImportFileSourceTest, RefusesOversizedFilesBeforeReadingThem)
{
    EXPECT_EQ(readPickedImportPaths({}), std::nullopt);
    QTemporaryDir dir;
    // Sparse files: the size is there, the bytes are never allocated.
    const auto makeSparse = [&](const QString &name, const QByteArray &head, qint64 size) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(head);
        file.resize(size);
        return file.fileName();
    };
    const QString zip = makeSparse("big.rcz", QByteArray("PK\x03\x04", 4), ArchiveInflateLimits{}.maxArchiveBytes + 1);
    const QString text = makeSparse("big.csv", "a,b\n", SessionImportParserRegistry::kMaxTextChars + 1);
    const SessionImportFileSource source(SessionImportParserRegistry::standard());
    for (const auto &path : {zip, text}) {
        const auto picked = readPickedImportPaths({path});
        ASSERT_TRUE(picked && picked->size() == 1) << path.toStdString();
        EXPECT_EQ(picked->first(), (PickedImportBytes{QFileInfo(path).fileName(), QByteArray(), true}));
        try {
            source.parseFiles(*picked);
            ADD_FAILURE() << path.toStdString();
        } catch (const ImportTooLargeError &e) {
            EXPECT_TRUE(e.message().contains("too large")) << e.message().toStdString();
        }
    }
    EXPECT_THROW(readPickedImportPaths({dir.filePath("missing.csv")}), ImportParseException);
}

// Short rows cost far more as samples than as text: such a log is refused by its row count,
// before its rows are read, when its session would not fit four times its size and 100 MB.
TEST(SessionImportFileSourceTest, RefusesALogWhoseSessionCannotFitByItsRowCount)
{
    const auto shortRows = [](int rows) {
        QByteArray bytes = "This file is created using RaceChrono v9.1.3\ntimestamp,latitude,longitude\n";
        bytes.reserve(bytes.size() + qsizetype(rows) * 24);
        for (int i = 0; i < rows; ++i)
            bytes += QByteArray::number(1'700'000'000 + i / 25.0, 'f', 2) + ",50.1,5.9\n";
        return bytes;
    };
    const SessionImportFileSource source(SessionImportParserRegistry::standard());
    const auto fits = source.parseFiles({pickedFile("fits.csv", shortRows(50'000))});
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(fits->samples.size(), 50'000);
    try {
        source.parseFiles({pickedFile("long.csv", shortRows(1'200'000))});
        ADD_FAILURE() << "read";
    } catch (const ImportTooLargeError &e) {
        EXPECT_EQ(e.message(), "long.csv: log has too many rows to import");
    }
}

// VBO loggers write Latin-1: the degree signs of the VBOX 3i sample's unit lines come through
// the picker and the reader as degree signs, as UTF-8 files' do.
TEST(SessionImportFileSourceTest, TheVbox3iSampleKeepsTheDegreeSignsOfItsUnits)
{
    const auto picked = readPickedImportPaths({testing::sampleLogPath("vbo/vbox3i_imu_can_100hz.vbo")});
    ASSERT_TRUE(picked && picked->size() == 1);
    const auto session = SessionImportFileSource(SessionImportParserRegistry::standard()).parseFiles(*picked);
    ASSERT_NE(session, nullptr);
    const struct {
        const char *id;
        QString unit;
    } expected[] = {{"temp", QStringLiteral("\u00b0C")},
                    {"pitchrate", QStringLiteral("\u00b0/s")},
                    {"rollrate", QStringLiteral("\u00b0/s")},
                    {"yawrate", QStringLiteral("\u00b0/s")},
                    {"z_accel", "g"}};
    for (const auto &e : expected) {
        SCOPED_TRACE(e.id);
        const auto channel = std::find_if(session->extraChannels.cbegin(), session->extraChannels.cend(),
                                          [&](const auto &c) { return c.id == QLatin1String(e.id); });
        ASSERT_NE(channel, session->extraChannels.cend());
        EXPECT_EQ(channel->unit, e.unit);
    }
}

} // namespace
} // namespace quintrel
