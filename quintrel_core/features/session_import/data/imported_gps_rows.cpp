/*
 * Turns the samples of a parsed log that have a position into the GPS table a session stores. Two
 * lists pairing table fields with sample members drive both ways of building it: row by row
 * through whole records, or column by column in parallel parts. Short logs, callers that decline
 * parallel work and logs with a differential fix take the row path. Both paths must give the same
 * table, so a change to what one stores, such as how a row is timed, has to be made in the other
 * too.
 */
#include "quintrel_core/features/session_import/data/imported_gps_rows.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/platform/parallel_parts.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace quintrel {

namespace {

// The GPS fields an imported sample fills; every other column of its table stays null.
struct ImportedReal {
    // Its enum value is also the column's index in the array handed to the table builder.
    GpsRealField field;
    CompactOptional<double> ParsedImportSample::*member;
};
// The order here only decides which parallel part builds a column, so entries can be moved freely.
// A field listed twice would have two parts writing one slot at the same time.
constexpr ImportedReal kImportedReals[] = {
    {GpsRealField::latitude, &ParsedImportSample::latitude},
    {GpsRealField::longitude, &ParsedImportSample::longitude},
    {GpsRealField::altitudeMetres, &ParsedImportSample::altitudeMetres},
    {GpsRealField::speedKph, &ParsedImportSample::speedKph},
    {GpsRealField::headingDegrees, &ParsedImportSample::headingDegrees},
    {GpsRealField::horizontalAccuracyMetres, &ParsedImportSample::horizontalAccuracyMetres},
    {GpsRealField::positionDilutionOfPrecision, &ParsedImportSample::hdop},
    {GpsRealField::accelerationXMetresPerSecondSquared, &ParsedImportSample::accelerationX},
    {GpsRealField::accelerationYMetresPerSecondSquared, &ParsedImportSample::accelerationY},
    {GpsRealField::accelerationZMetresPerSecondSquared, &ParsedImportSample::accelerationZ},
};

struct ImportedInt {
    GpsIntField field;
    CompactOptional<int> ParsedImportSample::*member;
};
constexpr ImportedInt kImportedInts[] = {
    {GpsIntField::satelliteCount, &ParsedImportSample::satelliteCount},
    {GpsIntField::fixStatus, &ParsedImportSample::fixStatus},
};

// Widens to the 64-bit type of the table's integer fields; a missing value stays missing and does
// not become 0.
template <typename T>
std::optional<qint64> asInteger(CompactOptional<T> value)
{
    return value ? std::optional<qint64>(*value) : std::nullopt;
}

// Below this many fixes the columns are built faster on one thread.
constexpr std::size_t kSideBySideRows = 4096;

GpsSampleList rowByRow(const ImportSampleColumns &samples, const SampleInstant &base)
{
    // The count of all samples is an upper bound, since those without a position add no row.
    GpsSampleTableBuilder builder(static_cast<int>(samples.size()));
    for (qsizetype i = 0; i < samples.size(); ++i) {
        if (samples.hasGps(i))
            builder.add(importedGpsRecord(samples[i], base));
    }
    return builder.build()->rows();
}

} // namespace

GpsSampleRecord importedGpsRecord(const ParsedImportSample &s, const SampleInstant &base)
{
    GpsSampleRecord r;
    r.elapsedMs = s.elapsedMs;
    // Milliseconds to microseconds: a sample at 1500 ms lies 1,500,000 µs after `base`.
    r.timestamp = base.plusMicros(s.elapsedMs * 1000);
    for (const ImportedReal &c : kImportedReals)
        r.real(c.field) = s.*c.member;
    for (const ImportedInt &c : kImportedInts)
        r.integer(c.field) = asInteger(s.*c.member);
    // A false flag and a missing one are stored alike, with no custom field.
    if (s.differential.value_or(false))
        r.customFields = std::make_shared<const Json>(Json{{"import.differential", true}});
    r.deliveryLagMs = 0;
    return r;
}

GpsSampleList importedGpsRows(const ImportSampleColumns &samples, const SampleInstant &base, bool sideBySide)
{
    // The positioned samples by index; none listed when every sample has a position.
    std::vector<qsizetype> fixes;
    qsizetype count = 0;
    for (qsizetype i = 0; i < samples.size(); ++i)
        count += samples.hasGps(i) ? 1 : 0;
    const auto *differential = samples.column(&ParsedImportSample::differential);
    bool customFields = false;
    // Also true for an empty log (0 == 0), which then takes the row path because its count is
    // below the threshold.
    const bool every = count == samples.size();
    if (!every)
        fixes.reserve(static_cast<std::size_t>(count));
    for (qsizetype i = 0; i < samples.size(); ++i) {
        if (!samples.hasGps(i))
            continue;
        if (!every)
            fixes.push_back(i);
        // Flags on samples without a position are ignored, as those samples yield no row to carry
        // the field.
        customFields = customFields || (differential && differential[i].value_or(false));
    }
    // Custom fields and per-row lags are kept by the row builder alone.
    if (!sideBySide || customFields || count < qsizetype(kSideBySideRows))
        return rowByRow(samples, base);
    // Maps a table row to its sample: if the first positions are at samples 0, 2 and 3, row 1
    // reads sample 2.
    const auto sampleOf = [&fixes, every](qsizetype k) { return every ? k : fixes[std::size_t(k)]; };

    // Each column sees the values a row-by-row build would add to it, in the same order, so
    // its storage comes out the same.
    const int rows = static_cast<int>(count);
    constexpr int kReals = static_cast<int>(std::size(kImportedReals));
    constexpr int kInts = static_cast<int>(std::size(kImportedInts));
    SampleTimeColumns time;
    GpsSampleTable::RealColumns reals{};
    GpsSampleTable::IntColumns ints{};
    // With ten real and two integer fields there are 13 parts: 0 builds the times, 1 to 10 the
    // reals, 11 and 12 the integers. Part 11 gives index 11 - 1 - 10 = 0, the satellite count.
    // Each part writes only its own result and just reads what it shares, so no lock is needed.
    runParallelParts(1 + kReals + kInts, [&](int part) {
        if (part == 0) {
            SampleTimeColumnsBuilder builder(rows);
            for (qsizetype k = 0; k < count; ++k) {
                const qint64 elapsed = samples.elapsedMs(sampleOf(k));
                builder.add(elapsed, base.plusMicros(elapsed * 1000));
            }
            time = builder.build();
        } else if (part <= kReals) {
            const ImportedReal &c = kImportedReals[part - 1];
            // A field no sample has stays a null column, as its nulls alone would build.
            const CompactOptional<double> *values = samples.column(c.member);
            if (!values)
                return;
            SampleDoubleColumnBuilder builder(rows);
            for (qsizetype k = 0; k < count; ++k)
                builder.add(values[sampleOf(k)]);
            reals[static_cast<std::size_t>(c.field)] = builder.build();
        } else {
            const ImportedInt &c = kImportedInts[part - 1 - kReals];
            const CompactOptional<int> *values = samples.column(c.member);
            if (!values)
                return;
            SampleIntColumnBuilder builder(rows);
            for (qsizetype k = 0; k < count; ++k)
                builder.add(asInteger(values[sampleOf(k)]));
            ints[static_cast<std::size_t>(c.field)] = builder.build();
        }
    });
    return GpsSampleTableBuilder::fromColumns(std::move(time), reals, ints, nullptr)->rows();
}

} // namespace quintrel
