/*
 * Builds long synthetic logs and checks that importedGpsRows gives the same rows, file lines and
 * table properties whether its last argument is false or true. variedSample derives one sample
 * from its index alone, samplesOf repeats it and lets a case alter single samples, and fileLinesOf
 * turns the resulting rows into text for comparison. A second test follows one sample through
 * importedGpsRecord field by field.
 */
#include "quintrel_core/features/session_import/data/imported_gps_rows.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/session/data/gps_sample_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace quintrel {
namespace {

// A record's timestamp is this instant plus its elapsed time, so 280,040 ms adds 280,040,000 to
// micros.
const SampleInstant kBase{1'748'772'000'000'000, true};

// A fix every 40 ms whose fields come and go, with values of growing precision so that the
// columns change their storage part-way.
ParsedImportSample variedSample(int i)
{
    ParsedImportSample s;
    s.elapsedMs = qint64(i) * 40;
    s.latitude = 50.43 + 0.004 * std::sin(i / 300.0);
    s.longitude = 5.97 + 0.006 * std::cos(i / 300.0);
    // From row 3000 on the speeds gain an eighth, which whole numbers cannot hold: row 2999 has
    // 199, row 3001 has 1.125.
    if (i % 3 != 0)
        s.speedKph = i < 3000 ? double(i % 200) : (i % 200) + 0.125;
    if (i % 5 != 0)
        s.altitudeMetres = 420 + i % 11;
    // The heading first appears at row 2001, so a column can begin long after the table does, with
    // the earlier rows left empty.
    if (i > 2000)
        s.headingDegrees = std::fmod(i * 0.37, 360.0);
    if (i % 7 == 0)
        s.satelliteCount = 9 + i % 4;
    if (i > 6000)
        s.fixStatus = 3;
    if (i % 2 == 0)
        s.hdop = 0.8;
    if (i > 4500)
        s.accelerationY = (i % 19) * 0.01 - 0.09;
    if (i % 97 == 0)
        s.latitude = std::nullopt; // not a fix
    return s;
}

QList<ParsedImportSample> samplesOf(int count, const std::function<void(ParsedImportSample &, int)> &change = {})
{
    QList<ParsedImportSample> samples;
    for (int i = 0; i < count; ++i) {
        samples.append(variedSample(i));
        // The change runs on the finished sample, so it can overwrite any field. An empty
        // std::function throws when called, hence the test.
        if (change)
            change(samples.back(), i);
    }
    return samples;
}

std::string fileLinesOf(const GpsSampleList &rows)
{
    std::string out;
    for (const auto &row : rows) {
        appendGpsSampleLine(out, row);
        out += '\n';
    }
    return out;
}

TEST(ImportedGpsRowsTest, ColumnsBuiltSideBySideMakeTheRowByRowTable)
{
    struct Case {
        const char *name;
        QList<ParsedImportSample> samples;
    };
    const Case cases[] = {
        {"long log", samplesOf(9000)},
        {"short log", samplesOf(300)},
        {"differential fixes", samplesOf(9000, [](ParsedImportSample &s, int i) { s.differential = i % 50 == 0; })},
        {"no fixes", samplesOf(5000, [](ParsedImportSample &s, int) { s.longitude = std::nullopt; })},
        {"time going back", samplesOf(9000, [](ParsedImportSample &s, int i) {
             // Sample 7000 would stand at 280,000 ms. Moving it to 10 ms breaks the time order in
             // mid-log.
             if (i == 7000)
                 s.elapsedMs = 10;
         })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const GpsSampleList apart = importedGpsRows(c.samples, kBase, false);
        const GpsSampleList together = importedGpsRows(c.samples, kBase, true);
        // The sizes must agree before the loop, which indexes both lists with the same row number.
        ASSERT_EQ(together.size(), apart.size());
        for (int i = 0; i < apart.size(); ++i)
            ASSERT_EQ(together[i].stored(), apart[i].stored()) << "row " << i;
        EXPECT_EQ(fileLinesOf(together), fileLinesOf(apart));
        // The tables are read only when there are rows, so a case that yields none still compares
        // sizes and file lines.
        if (apart.size() > 0) {
            const GpsSampleTable &a = *apart.table();
            const GpsSampleTable &b = *together.table();
            EXPECT_EQ(b.isElapsedOrdered(), a.isElapsedOrdered());
            // Equal values could still be stored differently, so the bytes used are compared as
            // well.
            EXPECT_EQ(b.storageBytes(), a.storageBytes());
            EXPECT_EQ(b.tableDeliveryLagMs(), a.tableDeliveryLagMs());
        }
    }
}

TEST(ImportedGpsRowsTest, RecordKeepsTheSampleFieldsAndMarksDifferentialFixes)
{
    // Index 7001 is odd and leaves 1 when divided by 7, so it has neither hdop nor satellite
    // count. It is past 6000, so fixStatus is 3.
    ParsedImportSample s = variedSample(7001);
    s.differential = true;
    const GpsSampleRecord r = importedGpsRecord(s, kBase);
    EXPECT_EQ(r.elapsedMs, 280'040);
    EXPECT_EQ(r.timestamp.micros, kBase.micros + 280'040'000);
    EXPECT_EQ(r.latitude, std::optional<double>(s.latitude));
    EXPECT_EQ(r.speedKph, std::optional<double>(s.speedKph));
    EXPECT_EQ(r.positionDilutionOfPrecision, std::nullopt); // odd row: no hdop
    EXPECT_EQ(r.fixStatus, 3);
    EXPECT_EQ(r.satelliteCount, std::nullopt);
    EXPECT_EQ(r.accelerationYMetresPerSecondSquared, std::optional<double>(s.accelerationY));
    ASSERT_TRUE(r.customFields);
    EXPECT_EQ(r.customFields->dump(), R"({"import.differential":true})");
    EXPECT_EQ(r.deliveryLagMs, 0);
}

} // namespace
} // namespace quintrel
