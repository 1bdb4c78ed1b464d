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
    GpsRealField field;
    CompactOptional<double> ParsedImportSample::*member;
};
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

template <typename T>
std::optional<qint64> asInteger(CompactOptional<T> value)
{
    return value ? std::optional<qint64>(*value) : std::nullopt;
}

// Below this many fixes the columns are built faster on one thread.
constexpr std::size_t kSideBySideRows = 4096;

GpsSampleList rowByRow(const QList<ParsedImportSample> &samples, const SampleInstant &base)
{
    GpsSampleTableBuilder builder(static_cast<int>(samples.size()));
    for (const auto &s : samples) {
        if (s.hasGps())
            builder.add(importedGpsRecord(s, base));
    }
    return builder.build()->rows();
}

} // namespace

GpsSampleRecord importedGpsRecord(const ParsedImportSample &s, const SampleInstant &base)
{
    GpsSampleRecord r;
    r.elapsedMs = s.elapsedMs;
    r.timestamp = base.plusMicros(s.elapsedMs * 1000);
    for (const ImportedReal &c : kImportedReals)
        r.real(c.field) = s.*c.member;
    for (const ImportedInt &c : kImportedInts)
        r.integer(c.field) = asInteger(s.*c.member);
    if (s.differential.value_or(false))
        r.customFields = std::make_shared<const Json>(Json{{"import.differential", true}});
    r.deliveryLagMs = 0;
    return r;
}

GpsSampleList importedGpsRows(const QList<ParsedImportSample> &samples, const SampleInstant &base, bool sideBySide)
{
    std::vector<const ParsedImportSample *> fixes;
    fixes.reserve(static_cast<std::size_t>(samples.size()));
    bool customFields = false;
    for (const auto &s : samples) {
        if (!s.hasGps())
            continue;
        fixes.push_back(&s);
        customFields = customFields || s.differential.value_or(false);
    }
    // Custom fields and per-row lags are kept by the row builder alone.
    if (!sideBySide || customFields || fixes.size() < kSideBySideRows)
        return rowByRow(samples, base);

    // Each column sees the values a row-by-row build would add to it, in the same order, so
    // its storage comes out the same.
    const int count = static_cast<int>(fixes.size());
    constexpr int kReals = static_cast<int>(std::size(kImportedReals));
    constexpr int kInts = static_cast<int>(std::size(kImportedInts));
    SampleTimeColumns time;
    GpsSampleTable::RealColumns reals{};
    GpsSampleTable::IntColumns ints{};
    runParallelParts(1 + kReals + kInts, [&](int part) {
        if (part == 0) {
            SampleTimeColumnsBuilder builder(count);
            for (const ParsedImportSample *s : fixes)
                builder.add(s->elapsedMs, base.plusMicros(s->elapsedMs * 1000));
            time = builder.build();
        } else if (part <= kReals) {
            const ImportedReal &c = kImportedReals[part - 1];
            SampleDoubleColumnBuilder builder(count);
            for (const ParsedImportSample *s : fixes)
                builder.add(s->*c.member);
            reals[static_cast<std::size_t>(c.field)] = builder.build();
        } else {
            const ImportedInt &c = kImportedInts[part - 1 - kReals];
            SampleIntColumnBuilder builder(count);
            for (const ParsedImportSample *s : fixes)
                builder.add(asInteger(s->*c.member));
            ints[static_cast<std::size_t>(c.field)] = builder.build();
        }
    });
    return GpsSampleTableBuilder::fromColumns(std::move(time), reals, ints, nullptr)->rows();
}

} // namespace quintrel
