/*
 * Evens out acceleration that grows on rows repeating one GPS fix. Only a whole table with no
 * vertical acceleration and no rotation columns is considered. One walk over the repeats measures
 * how much larger the repeated acceleration is, and a second walk, using the same row selection,
 * notes the values to put back. The table is immutable, so the result is a new table's row list,
 * while every early exit hands back the input list with a count of 0.
 */
#include "quintrel_core/features/gps/domain/gps_repeated_instant_repair.h"

#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"

#include <cmath>
#include <map>

namespace quintrel {
namespace {

using Field = GpsRealField;

// Two missing values count as equal, and a missing value never equals a present one. Values are
// compared exactly, without a tolerance.
bool sameReal(const std::optional<double> &a, const std::optional<double> &b)
{
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// A column that exists disqualifies the table even if many of its rows are null.
bool canCarryTheArtifact(const GpsSampleTable &table)
{
    if (table.length() < 2)
        return false;
    for (const auto field : {Field::accelerationZMetresPerSecondSquared, Field::rotationRateXDegreesPerSecond,
                             Field::rotationRateYDegreesPerSecond, Field::rotationRateZDegreesPerSecond})
        if (table.realColumn(field))
            return false;
    return true;
}

// Calls action(row, opening) for every row repeating the fix that its opening row opened.
template <typename Action>
void forEachRepeatOfOneInstant(const GpsSampleTable &table, Action &&action)
{
    const auto &fresh = table.freshFixFlags();
    if (!fresh)
        return;
    // A true or null flag starts a new group. Rows after a null opening are skipped by the test
    // for true below, as are leading false rows, which are measured against row 0.
    int opening = 0;
    for (int row = 0; row < table.length(); ++row) {
        const auto flag = (*fresh)[row];
        if (!flag || *flag) {
            opening = row;
            continue;
        }
        if ((*fresh)[opening] != true)
            continue;
        if (!sameReal(table.latitudeAt(row), table.latitudeAt(opening)) || !sameReal(table.longitudeAt(row), table.longitudeAt(opening)))
            continue;
        // A row with the same speed and heading as its opening is left out; at least one of the
        // two must differ.
        if (sameReal(table.speedKphAt(row), table.speedKphAt(opening)) && sameReal(table.headingDegreesAt(row), table.headingDegreesAt(opening)))
            continue;
        action(row, opening);
    }
}

// Fits b = g * a through the origin, where a is the opening value and b the repeated one. Pairs
// (2, 2.2) and (1, 1.1) give sab 5.5 and saa 5, so the gain is 1.1. One row can add two pairs, one
// per axis.
std::optional<double> measuredRepeatGain(const GpsSampleTable &table)
{
    double saa = 0, sab = 0;
    int pairs = 0;
    forEachRepeatOfOneInstant(table, [&](int row, int opening) {
        for (const auto field : {Field::accelerationXMetresPerSecondSquared, Field::accelerationYMetresPerSecondSquared}) {
            const auto a = table.realAt(field, opening);
            const auto b = table.realAt(field, row);
            // Openings under 0.5 in magnitude are left out of the fit.
            if (!a || !b || *a == 0 || std::fabs(*a) < 0.5)
                continue;
            saa += *a * *a;
            sab += *a * *b;
            ++pairs;
        }
    });
    if (pairs >= 32 && saa > 0)
        return sab / saa;
    return std::nullopt;
}

// A null column stands for all nulls, so it is built from scratch with nulls wherever the map has
// no entry.
SampleDoubleColumnPtr replaced(const SampleDoubleColumnPtr &column, int rowCount, const std::map<int, std::optional<double>> &values)
{
    if (column)
        return column->replacing(values);
    SampleDoubleColumnBuilder builder(rowCount);
    for (int row = 0; row < rowCount; ++row) {
        const auto it = values.find(row);
        builder.add(it == values.end() ? std::nullopt : it->second);
    }
    return builder.build();
}

} // namespace

GpsRepeatedInstantRepair repairGpsRowsSharingOneInstant(const GpsSampleList &rows)
{
    const GpsSampleTable *table = gpsSampleTableOf(rows);
    if (!table || !canCarryTheArtifact(*table))
        return {0, rows};
    const auto gain = measuredRepeatGain(*table);
    if (!gain || *gain < 1.05)
        return {0, rows};
    std::map<int, std::optional<double>> longitudinal, lateral;
    int count = 0;
    // Both axes are noted even when only one differs, and a null opening value is noted as null.
    // The count is of rows, not of values.
    forEachRepeatOfOneInstant(*table, [&](int row, int opening) {
        const auto openX = table->realAt(Field::accelerationXMetresPerSecondSquared, opening);
        const auto openY = table->realAt(Field::accelerationYMetresPerSecondSquared, opening);
        if (sameReal(table->realAt(Field::accelerationXMetresPerSecondSquared, row), openX)
            && sameReal(table->realAt(Field::accelerationYMetresPerSecondSquared, row), openY))
            return;
        longitudinal[row] = openX;
        lateral[row] = openY;
        ++count;
    });
    if (count == 0)
        return {0, rows};
    const int length = table->length();
    // Lateral is the Y axis and goes first; longitudinal is X. Swapping the arguments would
    // exchange the two columns.
    const auto repaired = table->withDerivedAcceleration(replaced(table->accelerationYColumn(), length, lateral),
                                                         replaced(table->accelerationXColumn(), length, longitudinal));
    auto out = repaired->rows();
    shareGpsFixPlaybackTimeline(rows, out);
    return {count, std::move(out)};
}

} // namespace quintrel
