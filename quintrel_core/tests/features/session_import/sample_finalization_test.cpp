/*
 * Checks the column storage for imported samples and the steps that finish them.
 * ImportSampleColumns is filled row by row and must give the rows back unchanged, also after
 * copying and joining. finalizeSamples and normalizeHeading are tried on small inputs with known
 * results. The calibration tests use drive, which computes speed, heading and matching
 * accelerations from formulas, so an axis can be inverted, made noisy or replaced and the result
 * compared with what went in.
 */
#include "quintrel_core/features/session_import/domain/sample_finalization.h"

#include "quintrel_core/features/session_import/domain/import_sample_columns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quintrel {
namespace {

ParsedImportSample at(qint64 ms)
{
    ParsedImportSample s;
    s.elapsedMs = ms;
    return s;
}

TEST(SampleFinalizationTest, ColumnsGiveBackTheRowsAppended)
{
    // Fields that start late, stop early or come and go, of every value type, zeros included.
    QList<ParsedImportSample> rows{at(0), at(40), at(80), at(120)};
    rows[1].latitude = 0.0;
    rows[3].latitude = -33.5;
    rows[0].rpm = 0;
    rows[2].rpm = 6000;
    rows[2].differential = false;
    rows[3].coolant = 90;
    rows[0].engineLoad = 12.5;
    ImportSampleColumns columns;
    // Room for two rows is only a start, since four are appended, and reserving adds no rows.
    columns.reserve(2);
    EXPECT_TRUE(columns.isEmpty());
    for (const auto &row : rows)
        columns.append(row);
    ASSERT_EQ(columns.size(), 4);
    for (qsizetype i = 0; i < rows.size(); ++i)
        EXPECT_EQ(columns[i], rows[i]) << i;
    EXPECT_EQ(QList<ParsedImportSample>(columns.begin(), columns.end()), rows);
    EXPECT_FALSE(columns.column(&ParsedImportSample::speedKph));
    EXPECT_TRUE(columns.hasEngineField(0));
    EXPECT_FALSE(columns.hasEngineField(1));

    // A copy shares the columns until it changes; the original stays as it was.
    ImportSampleColumns copy = columns;
    copy.shiftElapsed(5);
    EXPECT_EQ(copy[3].elapsedMs, 125);
    EXPECT_EQ(columns[3].elapsedMs, 120);

    // Parts joined in order, a field only some of them have absent in the others.
    std::vector<ImportSampleColumns> parts{ImportSampleColumns{rows[0], rows[1]}, ImportSampleColumns{},
                                           ImportSampleColumns{rows[2], rows[3]}};
    EXPECT_EQ(ImportSampleColumns::joined(parts), columns);
    // Joining uses up the list it is given, so the parts cannot be read afterwards.
    EXPECT_TRUE(parts.empty());
    // A field absent throughout equals one no sample has.
    ParsedImportSample later = at(160);
    ImportSampleColumns without = columns;
    without.append(later);
    later.speedKph = 1;
    ImportSampleColumns cleared = columns;
    cleared.append(later);
    EXPECT_NE(cleared, without);
    // Index 4 is the row just appended, the one row with a speed. Emptying it leaves no speed
    // value anywhere, which must compare equal to never having had one.
    cleared.mutableColumn(&ParsedImportSample::speedKph)[4].reset();
    EXPECT_EQ(cleared, without);
}

TEST(SampleFinalizationTest, ClampsSortsAndMerges)
{
    QList<ImportWarning> warnings;
    const QList<ParsedImportSample> input{at(-20), at(-10), at(0), at(10)};
    // -20 and -10 are raised to 0, which makes three samples at 0. Those become one, so two are
    // clamped, two are merged away, and the times 0 and 10 remain.
    const auto result = finalizeSamples(input, &warnings);
    ASSERT_EQ(result.size(), 2);
    EXPECT_EQ(result[0].elapsedMs, 0);
    EXPECT_EQ(result[1].elapsedMs, 10);
    EXPECT_EQ(warnings, (QList<ImportWarning>{ImportWarning::counted(ImportWarningKind::negativeTimestampsClamped, 2),
                                              ImportWarning::counted(ImportWarningKind::overlappingSamplesMerged, 2)}));
    EXPECT_EQ(finalizeSamples(input), result);

    auto position = at(500);
    position.latitude = 1;
    position.longitude = 2;
    position.speedKph = 5;
    auto speed = at(500);
    speed.speedKph = 30;
    // The samples arrive out of order and two share 500 ms. The later one wins where both have a
    // value, 30 over 5, and the position from the earlier one is kept.
    const auto merged = finalizeSamples({at(900), position, speed});
    ASSERT_EQ(merged.size(), 2);
    EXPECT_EQ(merged[0].latitude, 1);
    EXPECT_EQ(merged[0].speedKph, 30);
    EXPECT_TRUE(finalizeSamples({}).isEmpty());
}

TEST(SampleFinalizationTest, NormalizeHeading)
{
    EXPECT_EQ(normalizeHeading(-90), 270);
    EXPECT_EQ(normalizeHeading(720), 0);
    EXPECT_EQ(normalizeHeading(359.5), 359.5);
    // -1e-20 + 360 rounds to exactly 360 in a double, which is north again and has to come back as
    // 0.
    EXPECT_EQ(normalizeHeading(-1e-20), 0);
}

// A smooth drive sampled at 1 Hz: speed swings between 40 and 160 km/h while turning right.
// The logger reports the true accelerations times the given signs, plus optional noise.
QList<ParsedImportSample> drive(int windows, double xSign, double ySign, double noise = 0)
{
    QList<ParsedImportSample> samples;
    // A fixed seed with 32-bit wraparound gives the same noise on each run; dropping the low 8
    // bits leaves a value from -0.5 up to 0.5.
    quint32 seed = 12345;
    auto random = [&] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24) - 0.5;
    };
    // Both ends are included, so n windows of one second take n + 1 samples.
    for (int i = 0; i <= windows; ++i) {
        const double t = i;
        const double speed = 100 + 60 * std::sin(t / 5);
        const double along = 60.0 / 5 * std::cos(t / 5) / 3.6;        // m/s²
        const double yawDegrees = 20 + 10 * std::sin(t / 7);          // degrees per second
        const double heading = 20 * t - 70 * std::cos(t / 7);         // integral of the yaw rate
        // Speed times yaw rate in radians: at t = 0, 27.8 m/s × 0.349 rad/s gives about 9.7 m/s².
        const double across = speed / 3.6 * yawDegrees * std::numbers::pi / 180.0; // m/s², right turn positive
        ParsedImportSample s;
        s.elapsedMs = qint64(i) * 1000;
        s.speedKph = speed;
        // The heading runs through north, from about 356.3 at t = 3 to 21.1 at t = 4, so a turn
        // rate taken from it has to allow for the wrap.
        s.headingDegrees = normalizeHeading(heading);
        s.accelerationX = xSign * along + noise * random();
        s.accelerationY = ySign * across + noise * random();
        samples.append(s);
    }
    return samples;
}

TEST(SampleFinalizationTest, CalibrationNeedsTenWindows)
{
    QList<ImportWarning> warnings;
    // Both axes are inverted, yet nine windows are too little evidence to act on, so nothing
    // changes and nothing is reported.
    const auto samples = drive(9, -1, -1);
    EXPECT_EQ(calibrateImportedAccelAxes(samples, warnings), samples);
    EXPECT_TRUE(warnings.isEmpty());
}

TEST(SampleFinalizationTest, CalibrationFlipsAnInvertedLateralAxisOnce)
{
    QList<ImportWarning> warnings;
    // Only the lateral sign is wrong, so the longitudinal readings must come through untouched.
    const auto samples = drive(30, 1, -1);
    const auto result = calibrateImportedAccelAxes(samples, warnings);
    EXPECT_EQ(warnings, QList<ImportWarning>{ImportWarning::of(ImportWarningKind::accelAxesInverted)});
    for (qsizetype i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(result[i].accelerationY, -*samples[i].accelerationY);
        EXPECT_EQ(result[i].accelerationX, samples[i].accelerationX);
    }
}

TEST(SampleFinalizationTest, CalibrationKeepsOrDropsAnUnrelatedAxis)
{
    auto samples = drive(40, 1, 1);
    // Longitudinal readings that do not follow the speed changes.
    quint32 seed = 7;
    for (auto &s : samples) {
        seed = seed * 1664525u + 1013904223u;
        s.accelerationX = double(seed >> 8) / double(1u << 24) * 10 - 5;
    }
    QList<ImportWarning> warnings;
    const auto dropped = calibrateImportedAccelAxes(samples, warnings);
    EXPECT_EQ(warnings, QList<ImportWarning>{ImportWarning::of(ImportWarningKind::accelChannelsDropped)});
    for (const auto &s : dropped) {
        EXPECT_FALSE(s.accelerationX);
        EXPECT_TRUE(s.accelerationY);
    }
    QList<ImportWarning> none;
    // With false as the third argument an axis that follows nothing is kept as it is, and no
    // warning is given.
    EXPECT_EQ(calibrateImportedAccelAxes(samples, none, false), samples);
    EXPECT_TRUE(none.isEmpty());
}

TEST(SampleFinalizationTest, LateralFlipThresholdIsTheCallers)
{
    // Inverted and noisy: clearly negative, but not strongly.
    const auto samples = drive(60, 1, -1, 50);
    QList<ImportWarning> strict;
    // The fourth argument sets how strong the inverse match must be before the lateral axis is
    // flipped. At 0.7 this log stays as it is, while the default accepts weaker evidence and flips
    // it.
    const auto kept = calibrateImportedAccelAxes(samples, strict, false, 0.7);
    EXPECT_EQ(kept, samples);
    QList<ImportWarning> defaults;
    const auto flipped = calibrateImportedAccelAxes(samples, defaults);
    EXPECT_EQ(defaults, QList<ImportWarning>{ImportWarning::of(ImportWarningKind::accelAxesInverted)});
}

} // namespace
} // namespace quintrel
