#include "quintrel_core/features/session_import/data/race_chrono_session_archive.h"
#include "quintrel_core/features/session_import/data/session_import_file_source.h"

#include "quintrel_core/tests/features/session_import/import_test_support.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThreadPool>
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

// A log saved as UTF-16 (as some editors save a CSV) reads as the same log saved as UTF-8: with
// its byte order mark in either order, or without one.
TEST(SessionImportFileSourceTest, ReadsLogsSavedAsUtf16)
{
    const QByteArray utf8 = testing::readBytes(testing::sampleLogPath("racechrono/rc_v3_tianma_lap9_obd_25hz.csv"));
    ASSERT_FALSE(utf8.isEmpty());
    const QString text = QString::fromUtf8(utf8);
    const auto encoded = [&](bool bigEndian, bool mark) {
        QByteArray bytes = mark ? (bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE")) : QByteArray();
        bytes.reserve(bytes.size() + 2 * text.size());
        for (const QChar c : text) {
            const char high = char(c.unicode() >> 8);
            const char low = char(c.unicode() & 0xFF);
            bytes += bigEndian ? QByteArray{&high, 1} + QByteArray{&low, 1} : QByteArray{&low, 1} + QByteArray{&high, 1};
        }
        return bytes;
    };
    const SessionImportFileSource source(SessionImportParserRegistry::standard());
    const ParsedImportSessionPtr asUtf8 = source.parseFiles({pickedFile("tianma.csv", utf8)});
    ASSERT_NE(asUtf8, nullptr);
    const struct {
        const char *name;
        bool bigEndian;
        bool mark;
    } cases[] = {{"little-endian with its mark", false, true},
                 {"big-endian with its mark", true, true},
                 {"little-endian without a mark", false, false},
                 {"big-endian without a mark", true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = encoded(c.bigEndian, c.mark);
        EXPECT_EQ(SessionImportFileSource::decodeText(bytes), text);
        const ParsedImportSessionPtr asUtf16 = source.parseFiles({pickedFile("tianma.csv", bytes)});
        ASSERT_NE(asUtf16, nullptr);
        EXPECT_EQ(*asUtf16, *asUtf8);
    }
    // A short UTF-16 text reads too; one with nothing after its mark is empty.
    EXPECT_EQ(SessionImportFileSource::decodeText(QByteArray("\xFF\xFEo\0k\0", 6)), "ok");
    EXPECT_EQ(SessionImportFileSource::decodeText("\xFE\xFF"), "");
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

// Short rows cost far more as samples than as text: a long narrow log imports with its session
// beside the file's budget, and only a log whose reading would not fit that is refused, by its
// row count, before its rows are read.
TEST(SessionImportFileSourceTest, ALongNarrowLogImportsAndOneThatCannotFitIsRefusedByItsRowCount)
{
    const auto rowsOf = [](const QByteArray &header, int rows, double hz, const QByteArray &cells) {
        QByteArray bytes = "This file is created using RaceChrono v9.1.3\n" + header + "\n";
        bytes.reserve(bytes.size() + qsizetype(rows) * (24 + cells.size()));
        for (int i = 0; i < rows; ++i)
            bytes += QByteArray::number(1'700'000'000 + i / hz, 'f', 2) + cells + "\n";
        return bytes;
    };
    const SessionImportFileSource source(SessionImportParserRegistry::standard());
    // Twenty-four hours at 10 Hz of time, position and speed.
    const int day = 24 * 3600 * 10;
    const auto endurance = source.parseFiles(
        {pickedFile("endurance.csv", rowsOf("timestamp,latitude,longitude,speed", day, 10.0, ",50.1,5.9,88.5"))});
    ASSERT_NE(endurance, nullptr);
    EXPECT_EQ(endurance->samples.size(), day);
    EXPECT_EQ(endurance->samples.back().elapsedMs, qint64(day - 1) * 100);
    EXPECT_NEAR(*endurance->samples.back().speedKph, 88.5 * 3.6, 1e-9); // m/s in the file

    // Sixteen single-digit channels of the logger's bus a row: their readings outgrow four times
    // the text.
    QByteArray header = "timestamp,latitude,longitude";
    QByteArray units = "\nunix time,deg,deg";
    QByteArray sources = "\n,100: gps,100: gps";
    QByteArray extras = ",50.1,5.9";
    for (int k = 0; k < 16; ++k) {
        header += ",sensor" + QByteArray::number(k);
        units += ",%";
        sources += ",200: canbus";
        extras += ",0";
    }
    header += units + sources;
    try {
        source.parseFiles({pickedFile("dense.csv", rowsOf(header, 1'500'000, 25.0, extras))});
        ADD_FAILURE() << "read";
    } catch (const ImportTooLargeError &e) {
        EXPECT_EQ(e.message(), "dense.csv: log has too many rows to import");
    }
}

// The process's peak resident memory since the last reset, in bytes; the reset makes the current
// size the peak.
qint64 peakResidentBytes(bool reset)
{
    if (reset) {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
            return -1;
    }
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// A log of very wide rows read on a large pool: the parts' row buffers must not grow with the
// threads past the import's budget of four times the file and 100 MB.
TEST(SessionImportFileSourceTest, AWideRowLogStaysWithinItsBudgetOnAFifteenThreadPool)
{
    constexpr int kColumns = 300'000;
    constexpr int kRows = 45;
    QByteArray bytes = "This file is created using RaceChrono v9.1.3\ntimestamp,latitude,longitude";
    for (int k = 0; k < kColumns; ++k)
        bytes += ",c" + QByteArray::number(k);
    bytes += '\n';
    QByteArray cells;
    for (int k = 0; k < kColumns; ++k)
        cells += ",1";
    for (int i = 0; i < kRows; ++i)
        bytes += QByteArray::number(1'700'000'000 + i / 25.0, 'f', 2) + ",50.1,5.9" + cells + '\n';
    cells.clear();
    const qint64 fileBytes = bytes.size();

    QThreadPool &pool = *QThreadPool::globalInstance();
    const int threads = pool.maxThreadCount();
    pool.setMaxThreadCount(15);
    const SessionImportFileSource source(SessionImportParserRegistry::standard());
    const qint64 before = peakResidentBytes(true);
    ASSERT_GT(before, 0);
    ParsedImportSessionPtr session;
    try {
        session = source.parseFiles({pickedFile("wide.csv", std::move(bytes))});
    } catch (const ImportTooLargeError &) {
        // A refusal up front holds nothing either.
    }
    const qint64 peak = peakResidentBytes(false) - before;
    pool.setMaxThreadCount(threads);
    if (session) {
        EXPECT_EQ(session->samples.size(), kRows);
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the budget is not measured under the address sanitizer: its quarantine keeps freed buffers "
                    "resident, so the peak counts memory the import gave back (peak "
                 << peak / 1'000'000 << " MB)";
#endif
    EXPECT_LE(peak, 4 * fileBytes + 100'000'000) << "peak " << peak / 1'000'000 << " MB for " << fileBytes / 1'000'000 << " MB";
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
