/*
 * Turns GPS samples into CSV text and reads such text back, with or without separately recorded
 * motion rows. The writer fills one row per sample in the order of the header constant, and the
 * same constant yields at compile time the cell layout that the fast reader compares against.
 * Reading takes one of two routes: a plain header is parsed straight into columns, in parts if the
 * text can be split, while motion rows or custom fields need the row-by-row decoder, which merges
 * motion rows between the GPS rows. Both routes must accept and refuse the same rows. The final
 * step conditions a decoded stream by repairing repeated instants, shifting speed and
 * acceleration, and then applying the delivery lag.
 */
#include "quintrel_core/features/session/data/gps_sample_file.h"

#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/gps/domain/gps_repeated_instant_repair.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/session/data/csv_cell_columns.h"
#include "quintrel_core/features/session/data/csv_line_reader.h"
#include "quintrel_core/features/session/data/csv_row_parts.h"
#include "quintrel_core/features/session/data/csv_row_parts_in_flight.h"
#include "quintrel_core/features/session/data/sample_number_text.h"
#include "quintrel_core/platform/number_text.h"
#include "quintrel_core/platform/parallel_parts.h"

#include <QtCore/QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string_view>
#include <utility>

namespace quintrel {

// Names 30 columns without a line end. The cells in appendGpsCells must keep this order, and
// kWrittenGpsColumns must match the count, because writtenGpsCellKinds cuts this text at its
// commas to learn what each column holds.
constexpr char kGpsCsvHeader[] =
    "elapsedMs,timestampUs,latitude,longitude,altitudeM,speedKph,headingDeg,horizontalAccuracyM,accelX,accelY,accelZ,"
    "gpsWeekTimeMs,timeAccuracyNs,utcNanoseconds,validityFlags,fixStatus,fixStatusFlags,dateTimeFlags,satelliteCount,"
    "wgsAltitudeM,verticalAccuracyM,speedAccuracyKph,headingAccuracyDeg,pdop,latLonFlags,differentialCorrectionAge,"
    "rotationRateXDegPerSec,rotationRateYDegPerSec,rotationRateZDegPerSec,freshPositionFix";

namespace {

// A table row read straight from its columns: a row view answers each field through the
// sample, its variant and the table, which costs a long import as much as the number text.
struct GpsTableRowCells {
    // Held by reference, so a value of this type must not outlive the table; appendGpsSampleLine
    // makes one for a single call.
    const GpsSampleTable &table;
    int row;

    qint64 elapsedMs() const { return table.elapsedMsAt(row); }
    SampleInstant timestamp() const { return table.timestampAt(row); }
    std::optional<double> real(GpsRealField field) const
    {
        // The table may hold no column at all for a field, which reads the same as an empty cell
        // in that row.
        const auto &column = table.realColumn(field);
        return column ? (*column)[row] : std::nullopt;
    }
    std::optional<qint64> integer(GpsIntField field) const
    {
        const auto &column = table.intColumn(field);
        return column ? (*column)[row] : std::nullopt;
    }
    std::optional<bool> isFreshPositionFix() const { return table.isFreshPositionFixAt(row); }
};

// A free-standing sample's fields read from its record, past the sample's variant.
struct GpsRecordCells {
    // Borrowed like the table above. The accessors carry the same names as those of
    // GpsTableRowCells, which is what lets appendGpsCells be one template for all sources.
    const GpsSampleRecord &record;

    qint64 elapsedMs() const { return record.elapsedMs; }
    SampleInstant timestamp() const { return record.timestamp; }
    const std::optional<double> &real(GpsRealField field) const { return record.real(field); }
    const std::optional<qint64> &integer(GpsIntField field) const { return record.integer(field); }
    std::optional<bool> isFreshPositionFix() const { return record.isFreshPositionFix; }
};

// Every cell at its longest and the commas.
constexpr int kMaxGpsLineChars = 30 * (kMaxSampleCellChars + 1) + 8;

// The line is made in a buffer of its own and appended once.
template <typename Cells>
void appendGpsCells(std::string &out, const Cells &s)
{
    // The cell writers get no end pointer, so the buffer must hold the longest possible line.
    // Adding a column means raising the 30 in kMaxGpsLineChars as well.
    char line[kMaxGpsLineChars];
    char *p = line;
    p = writeIntegerCell(p, s.elapsedMs());
    *p++ = ',';
    p = writeIntegerCell(p, s.timestamp().micros);
    *p++ = ',';
    // Coordinates use the shortest text rather than three decimals: a step of 0.001 degrees of
    // latitude is already about 111 metres on the ground.
    p = writeShortestCell(p, s.real(GpsRealField::latitude));
    *p++ = ',';
    p = writeShortestCell(p, s.real(GpsRealField::longitude));
    // In these loops the comma comes before the cell, so an absent value still leaves its place
    // between two commas and later columns do not move.
    for (GpsRealField f : {GpsRealField::altitudeMetres, GpsRealField::speedKph, GpsRealField::headingDegrees,
                           GpsRealField::horizontalAccuracyMetres, GpsRealField::accelerationXMetresPerSecondSquared,
                           GpsRealField::accelerationYMetresPerSecondSquared,
                           GpsRealField::accelerationZMetresPerSecondSquared}) {
        *p++ = ',';
        p = writeFixed3Cell(p, s.real(f));
    }
    for (GpsIntField f : {GpsIntField::gpsWeekTimeMs, GpsIntField::timeAccuracyNanoseconds, GpsIntField::utcNanoseconds,
                          GpsIntField::validityFlags, GpsIntField::fixStatus, GpsIntField::fixStatusFlags,
                          GpsIntField::dateTimeFlags, GpsIntField::satelliteCount}) {
        *p++ = ',';
        p = writeIntegerCell(p, s.integer(f));
    }
    for (GpsRealField f : {GpsRealField::wgsAltitudeMetres, GpsRealField::verticalAccuracyMetres,
                           GpsRealField::speedAccuracyKph, GpsRealField::headingAccuracyDegrees,
                           GpsRealField::positionDilutionOfPrecision}) {
        *p++ = ',';
        p = writeFixed3Cell(p, s.real(f));
    }
    *p++ = ',';
    // These two integers stand between groups of reals in the header, which is why they are not
    // part of the integer loop above.
    p = writeIntegerCell(p, s.integer(GpsIntField::latLonFlags));
    *p++ = ',';
    p = writeIntegerCell(p, s.integer(GpsIntField::differentialCorrectionAge));
    for (GpsRealField f : {GpsRealField::rotationRateXDegreesPerSecond, GpsRealField::rotationRateYDegreesPerSecond,
                           GpsRealField::rotationRateZDegreesPerSecond}) {
        *p++ = ',';
        p = writeFixed3Cell(p, s.real(f));
    }
    *p++ = ',';
    // An unknown flag leaves the last cell empty, so the line then ends in a comma. That keeps
    // unknown apart from false when the row is read back.
    if (const auto fresh = s.isFreshPositionFix()) {
        const std::string_view flag = *fresh ? "true" : "false";
        p = std::copy(flag.begin(), flag.end(), p);
    }
    // No line break is added; ending the row is left to the caller.
    out.append(line, p);
}

} // namespace

// Picks the cheapest source for the sample's fields: its table's columns, then its own record, and
// otherwise the sample's general accessors. All three go through appendGpsCells, so the text has
// one layout.
void appendGpsSampleLine(std::string &out, const SessionGpsSample &s)
{
    if (const GpsSampleTable *table = s.table())
        appendGpsCells(out, GpsTableRowCells{*table, s.rowIndex()});
    else if (const GpsSampleRecord *record = s.record())
        appendGpsCells(out, GpsRecordCells{*record});
    else
        appendGpsCells(out, s);
}

// Decodes a percent-encoded JSON object. Null stands for an empty cell, a broken escape, text that
// is not JSON, a value that is not an object, and an object without members, so callers have one
// case for "no custom fields".
GpsCustomFields parseGpsCustomFields(std::string_view cell)
{
    if (cell.empty())
        return nullptr;
    // Refuse malformed escapes: QByteArray::fromPercentEncoding would pass them through.
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] != '%')
            continue;
        // Both hex digits must lie inside the cell. For "%4" at i = 0 the size is 2, so i + 2 >= 2
        // refuses it; "%7B" has size 3 and passes.
        if (i + 2 >= cell.size() || !std::isxdigit(static_cast<unsigned char>(cell[i + 1]))
            || !std::isxdigit(static_cast<unsigned char>(cell[i + 2])))
            return nullptr;
        // Steps over the two digits just checked; the loop's own increment then passes the percent
        // sign's place.
        i += 2;
    }
    const QByteArray decoded = QByteArray::fromPercentEncoding(QByteArray(cell.data(), static_cast<qsizetype>(cell.size())));
    auto parsed = tryParseJson(decoded);
    if (!parsed || !parsed->is_object() || parsed->empty())
        return nullptr;
    // Shared and const, so records can hold the same parsed object without copying it.
    return std::make_shared<const Json>(std::move(*parsed));
}

namespace {

// Pairs a column name with the field it fills. The name also serves as the tail of the
// custom-field key in customField.
struct NamedIntColumn {
    const char *header;
    GpsIntField field;
};
struct NamedRealColumn {
    const char *header;
    GpsRealField field;
};

// GpsCsvDecoder keeps the found column positions in intColumns_ under the same index as here, so
// both are walked together. Order within the array does not matter to the file layout, since
// columns are found by name.
constexpr std::array kNamedInts{
    NamedIntColumn{"gpsWeekTimeMs", GpsIntField::gpsWeekTimeMs},
    NamedIntColumn{"timeAccuracyNs", GpsIntField::timeAccuracyNanoseconds},
    NamedIntColumn{"utcNanoseconds", GpsIntField::utcNanoseconds},
    NamedIntColumn{"validityFlags", GpsIntField::validityFlags},
    NamedIntColumn{"fixStatus", GpsIntField::fixStatus},
    NamedIntColumn{"fixStatusFlags", GpsIntField::fixStatusFlags},
    NamedIntColumn{"dateTimeFlags", GpsIntField::dateTimeFlags},
    NamedIntColumn{"satelliteCount", GpsIntField::satelliteCount},
    NamedIntColumn{"latLonFlags", GpsIntField::latLonFlags},
    NamedIntColumn{"differentialCorrectionAge", GpsIntField::differentialCorrectionAge},
};
// Holds only the reals found by name. The nine in kPositionalGpsReals are taken by position and
// must not be repeated here, or map would refuse the written header.
constexpr std::array kNamedReals{
    NamedRealColumn{"wgsAltitudeM", GpsRealField::wgsAltitudeMetres},
    NamedRealColumn{"verticalAccuracyM", GpsRealField::verticalAccuracyMetres},
    NamedRealColumn{"speedAccuracyKph", GpsRealField::speedAccuracyKph},
    NamedRealColumn{"headingAccuracyDeg", GpsRealField::headingAccuracyDegrees},
    NamedRealColumn{"pdop", GpsRealField::positionDilutionOfPrecision},
    NamedRealColumn{"rotationRateXDegPerSec", GpsRealField::rotationRateXDegreesPerSecond},
    NamedRealColumn{"rotationRateYDegPerSec", GpsRealField::rotationRateYDegreesPerSecond},
    NamedRealColumn{"rotationRateZDegPerSec", GpsRealField::rotationRateZDegreesPerSecond},
};

// Looks up a value under the prefixed column name. Null fields give null, which customInt and
// customDouble turn into an absent value.
const Json *customField(const GpsCustomFields &fields, const char *header)
{
    if (!fields)
        return nullptr;
    const std::string key = std::string("racebox.") + header;
    return jsonField(*fields, key);
}

// Accepts an integer, a finite float, or a string holding an integer. Floats are rounded with
// halves going away from zero, so 2.5 gives 3 and -2.5 gives -3. Booleans, null, arrays and
// objects count as absent.
std::optional<qint64> customInt(const Json *value)
{
    if (!value)
        return std::nullopt;
    if (value->is_number_integer() || value->is_number_unsigned())
        return jsonInt(*value);
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // The bound lies just below 2^63, about 9.223e18, so the rounded value fits a qint64. NaN
        // and the infinities have no integer and are refused first.
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18)
            return std::nullopt;
        return roundHalfAwayFromZero(d);
    }
    if (value->is_string())
        return parseGeneralInteger(value->get_ref<const std::string &>());
    return std::nullopt;
}

// Like customInt, but integers and floats are both taken as they come, without rounding.
std::optional<double> customDouble(const Json *value)
{
    if (!value)
        return std::nullopt;
    if (value->is_number())
        return value->get<double>();
    if (value->is_string())
        return parseGeneralDouble(value->get_ref<const std::string &>());
    return std::nullopt;
}

// Gives the first column with exactly this name, case included, or -1. The row-by-row decoders
// hand a -1 on to the cell readers as the mark of a column that the header lacks.
int columnIndex(const QStringList &names, const char *name)
{
    return static_cast<int>(names.indexOf(QLatin1String(name)));
}

// Collects motion rows into parallel vectors, where one index means one row. A kept row therefore
// has to push to all six vectors, with an empty optional for an acceleration that cannot be read.
class MotionCsvDecoder : public CsvRowSink {
public:
    void header(const QStringList &names, qint64 expectedRows) override
    {
        // Keeps at least 16 places, which also stops a zero or negative estimate from becoming a
        // huge unsigned size.
        const auto reserve = static_cast<std::size_t>(std::max<qint64>(expectedRows, 16));
        rows_.elapsedMs.reserve(reserve);
        rows_.timestampMicros.reserve(reserve);
        rows_.gpsRows.reserve(reserve);
        elapsed_ = columnIndex(names, "elapsedMs");
        timestamp_ = columnIndex(names, "timestampUs");
        gpsRow_ = columnIndex(names, "gpsRow");
        accel_ = {columnIndex(names, "accelX"), columnIndex(names, "accelY"), columnIndex(names, "accelZ")};
    }

    void row(const CsvCells &cells) override
    {
        // An unterminated row may stop in the middle of a number, and a shortened number still
        // parses: 0.98 cut to 0.9 would pass unnoticed.
        if (!cells.terminated())
            return;
        const auto elapsed = cells.integer(elapsed_);
        const auto timestamp = cells.integer(timestamp_);
        const auto gpsRow = cells.integer(gpsRow_);
        // gpsRow may repeat but not fall, because joinMotionRowsThrough walks the rows once,
        // forwards. Of 0, 3, 2, 3 the 2 is left out and the second 3 stays.
        if (!elapsed || !timestamp || !gpsRow || *gpsRow < lastGpsRow_)
            return;
        lastGpsRow_ = *gpsRow;
        rows_.elapsedMs.push_back(*elapsed);
        rows_.timestampMicros.push_back(cells.checkedMicros(*timestamp));
        rows_.gpsRows.push_back(*gpsRow);
        rows_.accelX.push_back(cells.decimal(accel_[0]));
        rows_.accelY.push_back(cells.decimal(accel_[1]));
        rows_.accelZ.push_back(cells.decimal(accel_[2]));
    }

    // Moves the rows out, so the decoder is spent afterwards.
    RecordedMotionRows finish() { return std::move(rows_); }

private:
    RecordedMotionRows rows_;
    int elapsed_ = -1;
    int timestamp_ = -1;
    int gpsRow_ = -1;
    std::array<int, 3> accel_{-1, -1, -1};
    // Starts at 0, so a negative gpsRow is refused from the first row on.
    qint64 lastGpsRow_ = 0;
};

// What one cell of a row goes into.
struct GpsCellKind {
    enum Type : std::uint8_t { skip, real, integer, fresh };
    Type type = skip;
    // The number of a GpsRealField or a GpsIntField, depending on type; the same number means
    // different fields in the two. It stays 0 for skip and fresh, which keeps the comparison of
    // whole kinds meaningful.
    std::uint8_t field = 0;
    friend constexpr bool operator==(const GpsCellKind &, const GpsCellKind &) = default;
};

// The two time columns and the nine reals below. A row with fewer cells is not usable on either
// route.
constexpr int kPositionalGpsColumns = 11;
// Entry i belongs to column i + 2: latitude is column 2 and the Z acceleration column 10.
constexpr std::array kPositionalGpsReals{
    GpsRealField::latitude,
    GpsRealField::longitude,
    GpsRealField::altitudeMetres,
    GpsRealField::speedKph,
    GpsRealField::headingDegrees,
    GpsRealField::horizontalAccuracyMetres,
    GpsRealField::accelerationXMetresPerSecondSquared,
    GpsRealField::accelerationYMetresPerSecondSquared,
    GpsRealField::accelerationZMetresPerSecondSquared,
};

// The cells of the header this program writes, placed as GpsFileColumns::map places them.
constexpr int kWrittenGpsColumns = 30;
// Walks the header text name by name at compile time. Columns 0 and 1 stay skip because the times
// are read apart from the other cells.
constexpr std::array<GpsCellKind, kWrittenGpsColumns> writtenGpsCellKinds()
{
    std::array<GpsCellKind, kWrittenGpsColumns> kinds{};
    std::string_view rest = kGpsCsvHeader;
    for (int column = 0; column < kWrittenGpsColumns; ++column) {
        const auto comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        // The last name has no comma after it, so npos must empty the rest instead of being added
        // to.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        GpsCellKind &kind = kinds[static_cast<std::size_t>(column)];
        // The first 11 columns go by position whatever their name, as in map; for example, column
        // 5 takes entry 3, speedKph.
        if (column >= 2 && column < kPositionalGpsColumns)
            kind = {GpsCellKind::real, static_cast<std::uint8_t>(kPositionalGpsReals[static_cast<std::size_t>(column - 2)])};
        for (const auto &c : kNamedInts)
            if (name == c.header)
                kind = {GpsCellKind::integer, static_cast<std::uint8_t>(c.field)};
        for (const auto &c : kNamedReals)
            if (name == c.header)
                kind = {GpsCellKind::real, static_cast<std::uint8_t>(c.field)};
        if (name == "freshPositionFix")
            kind = {GpsCellKind::fresh, 0};
    }
    return kinds;
}
constexpr auto kWrittenGpsCellKinds = writtenGpsCellKinds();

// The rows of a gps.csv without motion rows or custom fields, cut and parsed straight into
// columns. Row rules are those of GpsCsvDecoder::row.
// Aligned to a cache line: parts decode side by side in one vector, and every row writes
// the lengths of their columns.
class alignas(64) GpsFileColumns {
public:
    // False until map has succeeded. GpsCsvDecoder uses it to tell which of its two routes is
    // running.
    bool mapped() const { return mapped_; }

    // False for headers only the row-by-row decode reads: custom fields, or a named column
    // among the positional ones.
    bool map(const QStringList &names)
    {
        // Custom fields can stand in for empty named cells, which needs the whole row at hand, so
        // such a file is left to GpsCsvDecoder::row.
        if (names.contains(QLatin1String("customFieldsJson")))
            return false;
        // At least 11 kinds exist even under a shorter header, since the positional reals are
        // placed without looking at names. Columns with unknown names remain skip.
        kinds_.assign(static_cast<std::size_t>(std::max<qsizetype>(names.size(), kPositionalGpsColumns)), Kind{});
        for (int i = 0; i < static_cast<int>(kPositionalGpsReals.size()); ++i)
            kinds_[static_cast<std::size_t>(i + 2)] = Kind{Kind::real, static_cast<std::uint8_t>(kPositionalGpsReals[i])};
        const auto place = [&](const char *name, Kind kind) {
            const int column = columnIndex(names, name);
            // A named column may be missing; its field then gets no cells at all.
            if (column < 0)
                return true;
            // Such a cell would have to fill two fields, its positional one and the named one, but
            // a column here has just one kind.
            if (column < kPositionalGpsColumns)
                return false;
            kinds_[static_cast<std::size_t>(column)] = kind;
            return true;
        };
        for (const auto &c : kNamedInts)
            if (!place(c.header, Kind{Kind::integer, static_cast<std::uint8_t>(c.field)}))
                return false;
        for (const auto &c : kNamedReals)
            if (!place(c.header, Kind{Kind::real, static_cast<std::uint8_t>(c.field)}))
                return false;
        if (!place("freshPositionFix", Kind{Kind::fresh, 0}))
            return false;
        // Set after all columns are placed. A refused header leaves kinds_ partly filled, and it
        // is this flag that keeps those kinds from being used.
        mapped_ = true;
        // The lengths are compared too, so one extra column is enough to choose the general loop.
        // The names of the first 11 columns play no part, as their kinds come from position.
        written_ = std::equal(kinds_.begin(), kinds_.end(), kWrittenGpsCellKinds.begin(), kWrittenGpsCellKinds.end());
        return true;
    }

    void reserve(qint64 rows)
    {
        const auto n = static_cast<qsizetype>(std::max<qint64>(rows, 16));
        if (!mapped_)
            return;
        time_.reserve(n);
        for (const Kind k : kinds_) {
            if (k.type == Kind::real)
                reals_[k.field].reserve(n);
            else if (k.type == Kind::integer)
                ints_[k.field].reserve(n);
            else if (k.type == Kind::fresh)
                fresh_.reserve(n);
        }
    }

    // Adds one row given as bytes without copying its cells. Values go into the columns before it
    // is known whether the row is long enough, and a short row is taken back afterwards.
    void add(const char *p, const char *end, qint64 lineNumber)
    {
        std::int64_t elapsed = 0;
        std::int64_t timestamp = 0;
        const char *timestampEnd = CsvIntegerCells::readRowTimes(p, end, elapsed, timestamp);
        // No column has been touched yet, so a row without usable times needs no undoing.
        if (timestampEnd == nullptr)
            return;
        const auto columns = static_cast<int>(kinds_.size());
        // The two times count as cells already read, so the count can be compared with header
        // positions.
        int cells = 2;
        if (written_) {
            cells = parseWrittenCells(timestampEnd, end, std::make_index_sequence<kWrittenGpsColumns - 2>());
        } else {
            // q rests on the comma before the next cell, hence the q + 1. Cells beyond the
            // header's columns are ignored.
            for (const char *q = timestampEnd; q != end && cells < columns; ++cells)
                q = parseCell(kinds_[static_cast<std::size_t>(cells)], q + 1, end);
        }
        // time_ has not received this row yet, so its length is the number of rows kept so far. A
        // row of 8 cells has already added six reals, and cutting the columns back to that length
        // removes them. The minimum leaves alone the columns of fields the header lacks, which are
        // shorter.
        if (cells < kPositionalGpsColumns) {
            // A short row counts as a missing one.
            const qsizetype rows = time_.length();
            for (auto &c : reals_)
                c.truncate(std::min(c.length(), rows));
            for (auto &c : ints_)
                c.truncate(std::min(c.length(), rows));
            fresh_.truncate(std::min(fresh_.length(), rows));
            return;
        }
        // Missing trailing cells become nulls so that mapped columns stay equally long: a row of
        // 11 cells under a 30-column header gets 19 nulls.
        for (; cells < columns; ++cells)
            addNull(kinds_[static_cast<std::size_t>(cells)]);
        // Comes last because the length of time_ marks the row as kept. The timestamp is therefore
        // checked for kept rows alone.
        time_.add(elapsed, checkedUtcMicros(timestamp, lineNumber));
    }

    // One table of the parts' rows one after the other; the columns of a parted file build on
    // several threads.
    static GpsSampleTablePtr build(const std::vector<GpsFileColumns> &parts)
    {
        GpsSampleTable::RealColumns reals;
        GpsSampleTable::IntColumns ints;
        SampleBoolColumnPtr fresh;
        SampleTimeColumns time;
        // One job per real and integer field, then one for the fresh flag and one for the times.
        constexpr int kColumns = kGpsRealFieldCount + kGpsIntFieldCount + 2;
        // A job writes to one result of its own and merely reads the parts, so the jobs need no
        // lock. The parts must be in file order, as their cells are joined in the order given.
        runParallelParts(kColumns, [&](int column) {
            if (column < kGpsRealFieldCount) {
                std::vector<const CsvDecimalCells *> cells;
                for (const auto &part : parts)
                    cells.push_back(&part.reals_[static_cast<std::size_t>(column)]);
                reals[static_cast<std::size_t>(column)] = CsvDecimalCells::build(cells);
            } else if (column < kGpsRealFieldCount + kGpsIntFieldCount) {
                const auto field = static_cast<std::size_t>(column - kGpsRealFieldCount);
                std::vector<const CsvIntegerCells *> cells;
                for (const auto &part : parts)
                    cells.push_back(&part.ints_[field]);
                ints[field] = CsvIntegerCells::build(cells);
            } else if (column == kColumns - 2) {
                std::vector<const CsvFlagCells *> cells;
                for (const auto &part : parts)
                    cells.push_back(&part.fresh_);
                fresh = CsvFlagCells::build(cells);
            } else {
                std::vector<const CsvTimeCells *> cells;
                for (const auto &part : parts)
                    cells.push_back(&part.time_);
                time = CsvTimeCells::build(cells);
            }
        }, parts.size() > 1);
        return GpsSampleTableBuilder::fromColumns(std::move(time), reals, ints, std::move(fresh));
    }

private:
    using Kind = GpsCellKind;

    // The written header's cells one after the other, each with code of its own: a shared
    // loop mispredicts on every cell whose kind or emptiness differs from the cell before.
    // Answers the cells read, as the loop over kinds_ counts them.
    template <std::size_t... I>
    [[gnu::always_inline]] int parseWrittenCells(const char *q, const char *end, std::index_sequence<I...>)
    {
        // The fold with && stops at the first cell that finds q at the end of the row. A row of 11
        // cells parses nine here, on top of the two times, and answers 11.
        int cells = 2;
        ((q != end ? (q = parseCellOf<kWrittenGpsCellKinds[I + 2]>(q + 1, end), ++cells, true) : false) && ...);
        return cells;
    }

    template <Kind kind>
    [[gnu::always_inline]] const char *parseCellOf(const char *p, const char *end)
    {
        if constexpr (kind.type == Kind::real)
            return reals_[kind.field].parse(p, end);
        else if constexpr (kind.type == Kind::integer)
            return ints_[kind.field].parse(p, end);
        else if constexpr (kind.type == Kind::fresh)
            return fresh_.parseBoolean(p, end);
        else
            return csvCellEnd(p, end);
    }

    // The run-time twin of parseCellOf for other headers. Both must treat a kind alike, or a
    // file's values would depend on which header it carries.
    const char *parseCell(Kind kind, const char *p, const char *end)
    {
        switch (kind.type) {
        case Kind::real: return reals_[kind.field].parse(p, end);
        case Kind::integer: return ints_[kind.field].parse(p, end);
        case Kind::fresh: return fresh_.parseBoolean(p, end);
        case Kind::skip: break;
        }
        // A skipped cell still has to be walked to its end, because that is where the next cell is
        // found.
        return csvCellEnd(p, end);
    }

    void addNull(Kind kind)
    {
        switch (kind.type) {
        case Kind::real: reals_[kind.field].addNull(); break;
        case Kind::integer: ints_[kind.field].addNull(); break;
        case Kind::fresh: fresh_.addNull(); break;
        case Kind::skip: break;
        }
    }

    bool mapped_ = false;
    bool written_ = false; // kinds_ are those of the written header
    // One kind per header column, with the times at 0 and 1 marked skip.
    std::vector<Kind> kinds_;
    // Its length is the row count that the other mapped columns must match after each call of add.
    CsvTimeCells time_;
    std::array<CsvDecimalCells, kGpsRealFieldCount> reals_;
    std::array<CsvIntegerCells, kGpsIntFieldCount> ints_;
    CsvFlagCells fresh_;
};

// Reads a GPS file in one pass. The header decides the route: either columns_ takes whole rows as
// bytes, or builder_ receives records one at a time, with motion rows joined in before the GPS row
// they precede. finish must follow the same route, which it tells by columns_.mapped().
class GpsCsvDecoder : public CsvRowSink {
public:
    // The motion rows are borrowed and must outlive the decoder; null means there are none to
    // join.
    explicit GpsCsvDecoder(const RecordedMotionRows *motion) : motion_(motion) {}

    void header(const QStringList &names, qint64 expectedRows) override
    {
        if (!motion_ && columns_.map(names)) {
            columns_.reserve(expectedRows);
            return;
        }
        // Makes room for the motion rows too, since each joined one becomes a table row of its
        // own.
        builder_ = GpsSampleTableBuilder(static_cast<int>(expectedRows + (motion_ ? motion_->count() : 0)));
        for (std::size_t i = 0; i < kNamedInts.size(); ++i)
            intColumns_[i] = columnIndex(names, kNamedInts[i].header);
        for (std::size_t i = 0; i < kNamedReals.size(); ++i)
            realColumns_[i] = columnIndex(names, kNamedReals[i].header);
        freshColumn_ = columnIndex(names, "freshPositionFix");
        customColumn_ = columnIndex(names, "customFieldsJson");
    }

    void row(const CsvCells &cells) override
    {
        // Motion rows go in before the GPS row they precede. A gpsRow of 3 means three GPS rows
        // came earlier, so it joins when the fourth arrives. Unusable rows are counted as well, or
        // later positions would shift.
        joinMotionRowsThrough(lineCount_);
        ++lineCount_;
        const auto elapsed = cells.count() >= 11 ? cells.integer(0) : std::nullopt;
        const auto timestamp = cells.count() >= 11 ? cells.integer(1) : std::nullopt;
        if (!elapsed || !timestamp) {
            // From here motion rows are dropped until a row with a position arrives, because the
            // fix they would repeat may be the one that was lost.
            gpsRowMissing_ = true;
            return;
        }
        lastUsableElapsedMs_ = *elapsed;
        GpsSampleRecord r;
        r.elapsedMs = *elapsed;
        r.latitude = cells.decimal(2);
        r.longitude = cells.decimal(3);
        r.altitudeMetres = cells.decimal(4);
        r.speedKph = cells.decimal(5);
        r.headingDegrees = cells.decimal(6);
        r.horizontalAccuracyMetres = cells.decimal(7);
        r.accelerationXMetresPerSecondSquared = cells.decimal(8);
        r.accelerationYMetresPerSecondSquared = cells.decimal(9);
        r.accelerationZMetresPerSecondSquared = cells.decimal(10);
        // A row without a position leaves both the held fix and the missing mark as they were,
        // though its elapsed time has already been noted.
        if (motion_ && r.latitude && r.longitude) {
            gpsRowMissing_ = false;
            lastFix_ = Fix{r.latitude, r.longitude, r.altitudeMetres, r.speedKph, r.headingDegrees,
                           r.horizontalAccuracyMetres};
        }
        const GpsCustomFields custom = customColumn_ >= 0 && customColumn_ < cells.count()
            ? parseGpsCustomFields(cells.cell(customColumn_))
            : nullptr;
        r.timestamp = SampleInstant{cells.checkedMicros(*timestamp), true};
        // The column's own cell wins; the custom field is asked when the cell is absent or
        // unreadable.
        for (std::size_t i = 0; i < kNamedInts.size(); ++i) {
            auto value = cells.integer(intColumns_[i]);
            if (!value)
                value = customInt(customField(custom, kNamedInts[i].header));
            r.integer(kNamedInts[i].field) = value;
        }
        for (std::size_t i = 0; i < kNamedReals.size(); ++i) {
            auto value = cells.decimal(realColumns_[i]);
            if (!value)
                value = customDouble(customField(custom, kNamedReals[i].header));
            r.real(kNamedReals[i].field) = value;
        }
        r.isFreshPositionFix = cells.boolean(freshColumn_);
        r.customFields = custom;
        builder_.add(r);
    }

    // With mapped columns the rows have to come through rowBytes, since finish then reads columns_
    // and ignores builder_.
    bool cutsOwnCells() const override { return columns_.mapped(); }
    void rowBytes(const char *begin, const char *end, bool, qint64 lineNumber) override
    {
        columns_.add(begin, end, lineNumber);
    }

    // Ends the decode and moves the collected state out, so it can be called once.
    RecordedGpsStream finish()
    {
        if (columns_.mapped()) {
            RecordedGpsStream stream;
            std::vector<GpsFileColumns> whole;
            // A single part, which makes build run without further threads.
            whole.push_back(std::move(columns_));
            stream.rows = GpsFileColumns::build(whole)->rows();
            return stream;
        }
        // Joins the motion rows recorded after the last GPS row. After five GPS rows a gpsRow of 5
        // still joins, while a 6 points past the file and is counted as dropped below.
        joinMotionRowsThrough(lineCount_);
        if (motion_)
            dropped_ += motion_->count() - nextMotion_;
        RecordedGpsStream stream;
        stream.droppedMotionRowCount = dropped_;
        stream.joinedMotionRowCount = joined_;
        stream.rows = builder_.build()->rows();
        return stream;
    }

private:
    struct Fix {
        std::optional<double> latitude, longitude, altitude, speed, heading, accuracy;
    };

    // Takes the waiting motion rows up to the given GPS row and either joins or drops each.
    // nextMotion_ only moves forward, so a row is counted once.
    void joinMotionRowsThrough(qint64 lineIndex)
    {
        if (!motion_)
            return;
        const RecordedMotionRows &m = *motion_;
        while (nextMotion_ < m.count() && m.gpsRows[static_cast<std::size_t>(nextMotion_)] <= lineIndex) {
            const auto i = static_cast<std::size_t>(nextMotion_++);
            // A motion row older than the last usable GPS row would make elapsed time run
            // backwards. After a GPS row at 1000 ms, 999 is dropped and 1000 is joined.
            if (gpsRowMissing_ || (lastUsableElapsedMs_ && m.elapsedMs[i] < *lastUsableElapsedMs_)) {
                ++dropped_;
                continue;
            }
            ++joined_;
            GpsSampleRecord r;
            r.elapsedMs = m.elapsedMs[i];
            r.timestamp = SampleInstant{m.timestampMicros[i], true};
            // Before the first fix the position fields stay empty and the row carries its times
            // and accelerations alone.
            if (lastFix_) {
                r.latitude = lastFix_->latitude;
                r.longitude = lastFix_->longitude;
                r.altitudeMetres = lastFix_->altitude;
                r.speedKph = lastFix_->speed;
                r.headingDegrees = lastFix_->heading;
                r.horizontalAccuracyMetres = lastFix_->accuracy;
            }
            r.accelerationXMetresPerSecondSquared = m.accelX[i];
            r.accelerationYMetresPerSecondSquared = m.accelY[i];
            r.accelerationZMetresPerSecondSquared = m.accelZ[i];
            // The position is a repeat of the held fix, so it must not pass for a new one.
            r.isFreshPositionFix = false;
            builder_.add(r);
        }
    }

    const RecordedMotionRows *motion_;
    GpsFileColumns columns_;
    GpsSampleTableBuilder builder_;
    std::array<int, kNamedInts.size()> intColumns_{};
    std::array<int, kNamedReals.size()> realColumns_{};
    int freshColumn_ = -1;
    int customColumn_ = -1;
    int nextMotion_ = 0;
    qint64 lineCount_ = 0;
    std::optional<Fix> lastFix_;
    bool gpsRowMissing_ = false;
    std::optional<qint64> lastUsableElapsedMs_;
    int joined_ = 0;
    int dropped_ = 0;
};

// Gives null for absent and for unreadable motion alike, so GPS decoding goes on without it. The
// pointer leads into the caller's stream and lives as long as that does.
const RecordedMotionRows *usableMotion(const DecodedMotionStream *motion)
{
    return motion && motion->rows && !motion->unreadable ? &*motion->rows : nullptr;
}

} // namespace

namespace {

// Large files without motion rows decode in parts on several threads.
RecordedGpsStream decodeGpsBytes(const QByteArray &bytes, const RecordedMotionRows *motion)
{
    // Parts cannot be used with motion rows, because joining depends on the row count and last fix
    // carried over from earlier rows.
    if (!motion) {
        if (const auto rows = splitCsvRows(bytes, kCsvMinimumPartBytes)) {
            GpsFileColumns columns;
            if (columns.map(rows->header)) {
                // Each part starts as a copy of the mapped, still empty columns. If the split, the
                // header or a part is refused, the whole text is decoded again in one pass.
                std::vector<GpsFileColumns> parts(rows->parts.size(), columns);
                if (decodeCsvRowParts(*rows, parts)) {
                    RecordedGpsStream stream;
                    stream.rows = GpsFileColumns::build(parts)->rows();
                    return stream;
                }
            }
        }
    }
    return decodeCsvBytes(bytes, GpsCsvDecoder(motion));
}

} // namespace

RecordedGpsStream decodeRecordedGpsStreamCsvBytes(const QByteArray &bytes, const DecodedMotionStream *motion)
{
    auto stream = decodeGpsBytes(bytes, usableMotion(motion));
    // Set apart from the decode, which sees no difference between unreadable motion and none.
    stream.motionUnreadable = motion && motion->unreadable;
    return stream;
}

// Keeps the columns' type out of the class's public face. The function gives mapped columns for a
// header, or none when it needs the row-by-row route.
struct GpsCsvRowsInFlight::Parts {
    CsvRowPartsInFlight<GpsFileColumns> rows {[](const QStringList &header) -> std::optional<GpsFileColumns> {
                                                  GpsFileColumns columns;
                                                  if (!columns.map(header))
                                                      return std::nullopt;
                                                  return columns;
                                              },
        kCsvMinimumPartBytes};
};

GpsCsvRowsInFlight::GpsCsvRowsInFlight()
    : m_parts(std::make_unique<Parts>())
{
}

// Defined here because destroying the unique_ptr needs the complete Parts.
GpsCsvRowsInFlight::~GpsCsvRowsInFlight() = default;

void GpsCsvRowsInFlight::grew(const char *data, qsizetype length) { m_parts->rows.grew(data, length); }
void GpsCsvRowsInFlight::moving() { m_parts->rows.moving(); }
void GpsCsvRowsInFlight::discarded() { m_parts->rows.discarded(); }

// Uses the rows decoded while the bytes arrived, if there are any and no motion has to be joined.
// Otherwise the complete bytes are decoded afresh, so the result does not hang on the early work.
RecordedGpsStream GpsCsvRowsInFlight::finish(const QByteArray &bytes, const DecodedMotionStream *motion)
{
    if (!usableMotion(motion)) {
        if (const auto parts = m_parts->rows.finish(bytes)) {
            RecordedGpsStream stream;
            stream.rows = GpsFileColumns::build(*parts)->rows();
            stream.motionUnreadable = motion && motion->unreadable;
            return stream;
        }
    }
    return decodeRecordedGpsStreamCsvBytes(bytes, motion);
}

RecordedGpsStream decodeRecordedGpsStreamCsvFile(const QString &path, const DecodedMotionStream *motion)
{
    const RecordedMotionRows *rows = usableMotion(motion);
    // A file without motion rows decodes in parts as it is read.
    if (!rows) {
        const auto parts = decodeCsvFileParts<GpsFileColumns>(path, [](const QStringList &header) -> std::optional<GpsFileColumns> {
            GpsFileColumns columns;
            if (!columns.map(header))
                return std::nullopt;
            return columns;
        });
        if (parts) {
            RecordedGpsStream stream;
            stream.rows = GpsFileColumns::build(*parts)->rows();
            stream.motionUnreadable = motion && motion->unreadable;
            return stream;
        }
    }
    // Reached with motion rows to join or when decoding in parts gave nothing. Either callback
    // joins the same borrowed motion rows.
    auto stream = decodeCsvFileWith(
        path, [rows](const QByteArray &bytes) { return decodeGpsBytes(bytes, rows); },
        [&] { return decodeCsvFile(path, GpsCsvDecoder(rows)); });
    stream.motionUnreadable = motion && motion->unreadable;
    return stream;
}

RecordedMotionRows decodeRecordedMotionRowsCsvBytes(const QByteArray &bytes)
{
    return decodeCsvBytes(bytes, MotionCsvDecoder());
}

RecordedMotionRows decodeRecordedMotionRowsCsvFile(const QString &path)
{
    return decodeCsvFile(path, MotionCsvDecoder());
}

// Turns a failed decode into a flag rather than an exception, so a damaged motion file does not
// cost the GPS rows. An empty but readable file still gives rows, with the flag false.
DecodedMotionStream decodeMotionStreamCsvBytes(const QByteArray &bytes)
{
    try {
        return {decodeRecordedMotionRowsCsvBytes(bytes), false};
    } catch (const std::exception &) {
        return {std::nullopt, true};
    }
}

DecodedMotionStream decodeMotionStreamCsvFile(const QString &path)
{
    try {
        return {decodeRecordedMotionRowsCsvFile(path), false};
    } catch (const std::exception &) {
        return {std::nullopt, true};
    }
}

namespace {
// Below this many rows a second thread costs more than it saves.
constexpr int kConcurrentConditioningRows = 20'000;
} // namespace

// Conditions the rows in a fixed order: repeated instants are repaired first, and both
// measurements start from the repaired rows. The recorded counts pass through unchanged.
JoinedGpsStream decodeJoinedGpsStream(const RecordedGpsStream &recorded, const GpsTimePlacementInput &placement,
                                      std::optional<GpsSpeedLagMeasurement> speedLag)
{
    GpsRepeatedInstantRepair repair = repairGpsRowsSharingOneInstant(recorded.rows);
    // The delivery lag reads only clocks and fixes, which the speed and acceleration shifts
    // leave as they are, so a long stream measures it alongside them.
    GpsSpeedAlignment speed;
    // Written by the first job alone, as lag is by the second. Both jobs share repair.rows and
    // must leave it unaltered while they run.
    GpsSampleList accelerated;
    GpsDeliveryLagMeasurement lag;
    runParallelParts(
        2,
        [&](int part) {
            if (part == 0) {
                speed = alignGpsSpeedToPosition(repair.rows, std::move(speedLag));
                // Builds on the speed-aligned rows, so it has to stay in the same job, after the
                // speed step.
                accelerated = alignGpsAccelerationToEpoch(speed.rows, placement.accelerometerLagMs);
            } else {
                lag = measureGpsDeliveryLag(repair.rows, placement.calibration, placement.sessionStartUtcMs);
            }
        },
        repair.rows.size() >= kConcurrentConditioningRows);
    // The delivery lag's side made the fixes' timeline, maybe after the shifts ended: the rows
    // they made keep it all the same.
    shareGpsFixPlaybackTimeline(repair.rows, accelerated);
    // Needs the results of both jobs, so it waits until they have ended. It also reads lag before
    // the return statement moves it away.
    GpsSampleList samples = withGpsDeliveryLag(accelerated, lag.appliedLagMs());
    return JoinedGpsStream{std::move(lag),
                           recorded.droppedMotionRowCount,
                           recorded.joinedMotionRowCount,
                           recorded.motionUnreadable,
                           repair.repairedRowCount,
                           std::move(samples),
                           std::move(speed.report)};
}

} // namespace quintrel
