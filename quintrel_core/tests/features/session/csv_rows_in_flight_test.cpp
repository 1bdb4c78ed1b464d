#include "quintrel_core/features/session/data/csv_line_reader.h"
#include "quintrel_core/features/session/data/csv_row_parts.h"
#include "quintrel_core/features/session/data/gps_sample_file.h"
#include "quintrel_core/features/session/data/vehicle_sample_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quintrel {
namespace {

struct Files {
    QByteArray gps;
    QByteArray obd;
};

// A few MB of GPS and vehicle rows, with short rows among them.
Files largeFiles()
{
    std::string gps = std::string(kGpsCsvHeader) + "\n";
    std::string obd = std::string(kObdCsvHeader) + "\n";
    for (int i = 0; gps.size() < 3 * static_cast<std::size_t>(kCsvMinimumPartBytes); ++i) {
        GpsSampleRecord r;
        r.elapsedMs = i * 40;
        r.timestamp = SampleInstant {1714550400000000 + i * 40000, true};
        r.latitude = 47.1 + i * 1e-7;
        r.longitude = 8.25;
        r.speedKph = (i % 300) * 0.5;
        r.isFreshPositionFix = i % 2 == 0;
        std::string line;
        appendGpsSampleLine(line, SessionGpsSample(r));
        gps += line + (i % 997 == 0 ? "\n5,6,7\n" : "\n");
        TelemetrySampleRecord v;
        v.elapsedMs = i * 50;
        v.timestamp = SampleInstant {1714550400000000 + i * 50000, true};
        v.rpm = 800 + i % 7000;
        line.clear();
        appendObdSampleLine(line, SessionTelemetrySample(v));
        obd += line + "\n";
    }
    return {QByteArray::fromStdString(gps), QByteArray::fromStdString(obd)};
}

// Writes bytes into a buffer in uneven pieces as a download decoder does, telling the watcher;
// the buffer starts small, so it moves as it grows.
void feed(TelemetryBytesWatcher &watcher, const QByteArray &bytes)
{
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    qsizetype length = 0;
    const qsizetype pieces[] = {1, 37, 262'144, 100'003, 5};
    for (int i = 0; length < bytes.size(); ++i) {
        const qsizetype n = std::min(pieces[i % 5], bytes.size() - length);
        if (length + n > buffer.size()) {
            watcher.moving();
            QByteArray larger(buffer.size() * 2 + n, Qt::Uninitialized);
            std::copy(buffer.constData(), buffer.constData() + length, larger.data());
            buffer = larger;
        }
        std::copy(bytes.constData() + length, bytes.constData() + length + n, buffer.data() + length);
        length += n;
        watcher.grew(buffer.constData(), length);
    }
    watcher.moving();
}

void expectSameRows(const GpsSampleList &a, const GpsSampleList &b)
{
    ASSERT_EQ(a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
        ASSERT_EQ(a[i].stored(), b[i].stored()) << "gps row " << i;
}

// Rows decoded while the bytes arrive, whatever the pieces and however the buffer moves, are
// the rows of the whole bytes; so are the rows after a restart with other bytes.
TEST(CsvRowsInFlight, RowsDecodedWhileTheBytesArriveAreTheWholeFilesRows)
{
    if (parallelPartCount(4 * kCsvMinimumPartBytes, kCsvMinimumPartBytes) < 2)
        GTEST_SKIP() << "one pool thread";
    const Files files = largeFiles();
    const GpsSampleList whole = decodeRecordedGpsStreamCsvBytes(files.gps).rows;

    GpsCsvRowsInFlight gps;
    feed(gps, files.gps);
    expectSameRows(gps.finish(files.gps).rows, whole);

    // Half of other bytes, then a restart: nothing of the first bytes is kept.
    GpsCsvRowsInFlight restarted;
    feed(restarted, files.obd.left(files.obd.size() / 2));
    restarted.discarded();
    feed(restarted, files.gps);
    expectSameRows(restarted.finish(files.gps).rows, whole);

    // Watched only in part (a fallback wrote the rest at once): the rest decodes at the end.
    GpsCsvRowsInFlight part;
    feed(part, files.gps.left(files.gps.size() / 3));
    expectSameRows(part.finish(files.gps).rows, whole);

}

// A CR line end, a small file and a bad instant come out as the whole decode has them.
TEST(CsvRowsInFlight, FilesThePartsCannotTakeDecodeAsWholeFilesDo)
{
    if (parallelPartCount(4 * kCsvMinimumPartBytes, kCsvMinimumPartBytes) < 2)
        GTEST_SKIP() << "one pool thread";
    const Files files = largeFiles();

    QByteArray mixed = files.gps;
    mixed.replace(mixed.indexOf('\n', mixed.size() / 2), 1, "\r\n");
    GpsCsvRowsInFlight withCr;
    feed(withCr, mixed);
    expectSameRows(withCr.finish(mixed).rows, decodeRecordedGpsStreamCsvBytes(mixed).rows);

    const QByteArray small = files.gps.left(files.gps.indexOf('\n', 20'000) + 1);
    GpsCsvRowsInFlight few;
    feed(few, small);
    expectSameRows(few.finish(small).rows, decodeRecordedGpsStreamCsvBytes(small).rows);

    const qsizetype cut = files.gps.indexOf('\n', files.gps.size() * 3 / 4) + 1;
    const QByteArray broken = files.gps.left(cut) + "1,8640000000000000001,,,,,,,,,\n" + files.gps.mid(cut);
    const auto line = std::count(broken.begin(), broken.begin() + cut, '\n') + 1;
    GpsCsvRowsInFlight bad;
    feed(bad, broken);
    try {
        bad.finish(broken);
        ADD_FAILURE() << "expected a decode error";
    } catch (const SampleFileDecodeError &e) {
        EXPECT_EQ(e.line(), line);
    }
}

} // namespace
} // namespace quintrel
