/*
 * Reads and writes vehicle samples as CSV, and rebuilds samples from raw records. The sample
 * format is read by position: rows are parsed straight into typed columns, in parts on several
 * threads where the file allows it, and the parts are then joined into one table. The raw format
 * is read by header name, row by row, into a record builder. Writing uses the same column table as
 * reading, so a change to the column order has to be made in the header text, that table and the
 * special cases for columns 20 and 29 together.
 */
#include "quintrel_core/features/session/data/vehicle_sample_file.h"

#include "quintrel_core/features/obd/domain/obd_raw_resampling.h"
#include "quintrel_core/features/session/data/csv_cell_columns.h"
#include "quintrel_core/features/session/data/csv_line_reader.h"
#include "quintrel_core/features/session/data/csv_row_parts.h"
#include "quintrel_core/features/session/data/sample_number_text.h"
#include "quintrel_core/platform/parallel_parts.h"

#include <array>
#include <cmath>
#include <utility>
#include <variant>

namespace quintrel {

// These 32 names stand in the order of kColumns and of the cells appendObdCells writes. The
// decoder for this format ignores the names, so a new column belongs at the end, where shorter
// rows can be filled with nulls.
const char kObdCsvHeader[] =
    "elapsedMs,timestampUs,speedKph,rpm,throttlePct,brakePct,coolantC,batteryV,engineLoadPct,intakeAirC,ambientAirC,"
    "oilTempC,fuelLevelPct,fuelRateLph,mapKpa,mafGps,timingAdvanceDeg,pedalPct,selectedGear,relativeThrottlePct,"
    "deviceCapturedAtUs,tyrePressureFlKpa,tyrePressureFrKpa,tyrePressureRlKpa,tyrePressureRrKpa,tyreTempFlC,tyreTempFrC,"
    "tyreTempRlC,tyreTempRrC,captureClockIsDevice,mapRelativeReportedKpa,baroKpa";

namespace {

// Columns 2 to 19 and 21 to 28 and 30 to 31, in file order; 0, 1, 20 and 29 are special.
using Column = std::variant<ObdIntField, ObdRealField>;
// The placeholders hold a real field only because the array needs a value. Code that walks this
// table must step over them, or a capture time would land in the speed column.
constexpr std::array<Column, 32> kColumns{
    ObdIntField::speedKph, // 0 placeholder (elapsed)
    ObdIntField::speedKph, // 1 placeholder (timestamp)
    ObdIntField::speedKph,
    ObdIntField::rpm,
    ObdRealField::throttlePositionPercent,
    ObdRealField::brakePositionPercent,
    ObdIntField::coolantTemperatureCelsius,
    ObdRealField::batteryVoltage,
    ObdRealField::engineLoadPercent,
    ObdIntField::intakeAirTemperatureCelsius,
    ObdIntField::ambientAirTemperatureCelsius,
    ObdIntField::oilTemperatureCelsius,
    ObdRealField::fuelLevelPercent,
    ObdRealField::fuelRateLitresPerHour,
    ObdIntField::manifoldAbsolutePressureKpa,
    ObdRealField::massAirFlowGramsPerSecond,
    ObdRealField::timingAdvanceDegrees,
    ObdRealField::acceleratorPedalPositionPercent,
    ObdIntField::selectedGear,
    ObdRealField::relativeThrottlePositionPercent,
    ObdIntField::speedKph, // 20 placeholder (device capture time)
    ObdRealField::tyrePressureFlKpa,
    ObdRealField::tyrePressureFrKpa,
    ObdRealField::tyrePressureRlKpa,
    ObdRealField::tyrePressureRrKpa,
    ObdRealField::tyreTemperatureFlCelsius,
    ObdRealField::tyreTemperatureFrCelsius,
    ObdRealField::tyreTemperatureRlCelsius,
    ObdRealField::tyreTemperatureRrCelsius,
    ObdIntField::speedKph, // 29 placeholder (capture clock flag)
    ObdRealField::reportedManifoldRelativePressureKpa,
    ObdRealField::barometricPressureKpa,
};

bool isValueColumn(int i) { return i >= 2 && i != 20 && i != 29; }

// kColumns as plain indices, for the per-cell loop.
struct CellKind {
    // Chooses the array that field indexes: true for the integer columns, false for the decimal
    // ones.
    bool integer = false;
    std::uint8_t field = 0;
};
// Worked out at compile time, which lets parseCell pick its branch with if constexpr. Column 3,
// for example, becomes {true, index of rpm}.
constexpr std::array<CellKind, 32> kCellKinds = [] {
    std::array<CellKind, 32> kinds{};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (const auto *f = std::get_if<ObdIntField>(&kColumns[i]))
            kinds[i] = {true, static_cast<std::uint8_t>(*f)};
        else
            kinds[i] = {false, static_cast<std::uint8_t>(std::get<ObdRealField>(kColumns[i]))};
    }
    return kinds;
}();

// obd.csv rows cut and parsed straight into columns, by position: a row needs at least 17
// cells and its elapsed time and timestamp.
// Aligned to a cache line: parts decode side by side in one vector, and every row writes
// the lengths of their columns.
class alignas(64) ObdFileColumns {
public:
    void reserve(qint64 rows)
    {
        // At least 16 rows are reserved, which also covers an expected count of zero or below.
        const auto n = static_cast<qsizetype>(std::max<qint64>(rows, 16));
        time_.reserve(n);
        for (auto &c : doubles_)
            c.reserve(n);
        for (auto &c : ints_)
            c.reserve(n);
        deviceClock_.reserve(n);
        deviceCaptured_.reserve(n);
    }

    // Takes one row or drops it whole. Cells are appended to the value columns while they are
    // read, before it is known whether the row is long enough, so a short row has to be rolled
    // back. After any accepted row, all columns have the same length.
    void add(const char *p, const char *end, qint64 lineNumber)
    {
        std::int64_t elapsed = 0;
        std::int64_t timestamp = 0;
        // On a null result no column has been touched yet, so the row can be dropped without a
        // rollback. Otherwise the pointer stands at the end of the timestamp cell, where
        // parseCells goes on.
        const char *timestampEnd = CsvIntegerCells::readRowTimes(p, end, elapsed, timestamp);
        if (timestampEnd == nullptr)
            return;
        RowExtras extras;
        int cells = parseCells(timestampEnd, end, extras, std::make_index_sequence<kCellCount - 2>());
        const qint64 captured = extras.captured;
        const bool hasCaptured = extras.hasCaptured;
        const std::int8_t deviceClock = extras.deviceClock;
        if (cells < kMinimumCells) {
            // time_ grows only for accepted rows, so its length is the row count before this row.
            // Cutting the value columns back to it removes exactly the cells just added; the time,
            // flag and capture columns have not been extended yet.
            const qsizetype rows = time_.length();
            for (auto &c : doubles_)
                c.truncate(rows);
            for (auto &c : ints_)
                c.truncate(rows);
            return;
        }
        // Gives a null to the value columns that the row did not reach. A row of 17 cells leaves
        // columns 17 to 31 open; without 20 and 29 that makes 13 nulls. The two special columns
        // need none here, since extras already holds their absent state.
        for (; cells < kCellCount; ++cells) {
            if (!isValueColumn(cells))
                continue;
            const Column &c = kColumns[static_cast<std::size_t>(cells)];
            if (const auto *f = std::get_if<ObdIntField>(&c))
                ints_[static_cast<std::size_t>(*f)].addNull();
            else
                doubles_[static_cast<std::size_t>(std::get<ObdRealField>(c))].addNull();
        }
        const qint64 micros = checkedUtcMicros(timestamp, lineNumber);
        if (hasCaptured)
            checkedUtcMicros(captured, lineNumber);
        time_.add(elapsed, micros);
        // An absent capture time still adds an entry, which keeps this column in step with time_.
        deviceCaptured_.add(hasCaptured ? std::optional<qint64>(captured) : std::nullopt, micros);
        deviceClock_.add(deviceClock);
    }

    // One table of the parts' rows one after the other; the columns of a parted file build on
    // several threads.
    static ObdSampleTablePtr build(const std::vector<ObdFileColumns> &parts)
    {
        ObdSampleTable::RealColumns doubles;
        ObdSampleTable::IntColumns ints;
        SampleTimeColumns time;
        SampleBoolColumnPtr deviceClock;
        SampleOffsetColumnPtr deviceCaptured;
        // Collects pointers to the same column in each part, in part order, which is also row
        // order. The lambdas passed in must return references, as they do below; a returned copy
        // would be gone before its address was used.
        const auto gather = [&parts](auto member) {
            std::vector<std::remove_reference_t<decltype(member(parts.front()))> *> out;
            for (const auto &part : parts)
                out.push_back(&member(part));
            return out;
        };
        // Counts the tasks, not the file's cells, and hides the outer table of the same name. The
        // real fields come first, then the integer fields, then time, clock flag and capture time
        // as the last three.
        constexpr int kColumns = kObdRealFieldCount + kObdIntFieldCount + 3;
        // Each task writes one destination that no other task touches and only reads the parts, so
        // no lock is needed. With a single part the last argument turns the parallel run off.
        runParallelParts(kColumns, [&](int column) {
            if (column < kObdRealFieldCount) {
                const auto i = static_cast<std::size_t>(column);
                doubles[i] = CsvDecimalCells::build(gather([i](const ObdFileColumns &p) -> const CsvDecimalCells & { return p.doubles_[i]; }));
            } else if (column < kObdRealFieldCount + kObdIntFieldCount) {
                const auto i = static_cast<std::size_t>(column - kObdRealFieldCount);
                ints[i] = CsvIntegerCells::build(gather([i](const ObdFileColumns &p) -> const CsvIntegerCells & { return p.ints_[i]; }));
            } else if (column == kColumns - 3) {
                time = CsvTimeCells::build(gather([](const ObdFileColumns &p) -> const CsvTimeCells & { return p.time_; }));
            } else if (column == kColumns - 2) {
                deviceClock = CsvFlagCells::build(gather([](const ObdFileColumns &p) -> const CsvFlagCells & { return p.deviceClock_; }));
            } else {
                deviceCaptured = CsvOffsetCells::build(gather([](const ObdFileColumns &p) -> const CsvOffsetCells & { return p.deviceCaptured_; }));
            }
        }, parts.size() > 1);
        return ObdSampleTableBuilder::fromColumns(std::move(time), doubles, ints, std::move(deviceClock),
                                                  std::move(deviceCaptured));
    }

private:
    static constexpr int kCellCount = 32;
    // A row may end after cell 16, timingAdvanceDeg; the columns from pedalPct on are optional.
    static constexpr int kMinimumCells = 17;

    // The device capture time and the capture clock flag, read from their cells.
    struct RowExtras {
        qint64 captured = 0;
        bool hasCaptured = false;
        // Three states: 1 for the device clock, 0 for the host clock, and -1 when the cell is
        // missing or holds something else.
        std::int8_t deviceClock = -1;
    };

    // The cells one after the other, each with code of its own: a shared loop mispredicts on
    // every cell whose kind or emptiness differs from the cell before. Answers the cells read.
    template <std::size_t... I>
    [[gnu::always_inline]] int parseCells(const char *q, const char *end, RowExtras &extras, std::index_sequence<I...>)
    {
        // Starts at 2 because both times are already read. Between cells q stands on a comma or at
        // the row's end, and the && fold stops at the end: a row with one cell after the timestamp
        // returns 3. A trailing comma still counts as an empty cell, and cells past the 32nd are
        // not looked at.
        int cells = 2;
        ((q != end ? (q = parseCell<static_cast<int>(I) + 2>(q + 1, end, extras), ++cells, true) : false) && ...);
        return cells;
    }

    template <int column>
    [[gnu::always_inline]] const char *parseCell(const char *cell, const char *end, RowExtras &extras)
    {
        if constexpr (column == 20) {
            std::optional<std::int64_t> value;
            const char *q = CsvIntegerCells::read(cell, end, value);
            // A cell that yields no number is treated as no capture time, and the row is kept.
            extras.hasCaptured = value.has_value();
            extras.captured = value.value_or(0);
            return q;
        } else if constexpr (column == 29) {
            const char *q = csvCellEnd(cell, end);
            // Only a single '0' or '1' is accepted; "10" or "true" leaves the flag at -1.
            if (q - cell == 1 && (*cell == '1' || *cell == '0'))
                extras.deviceClock = *cell == '1' ? 1 : 0;
            return q;
        } else {
            // The kind is a constant for each column, so every instantiation holds just one of the
            // two calls. The call also appends the cell's entry to its column, which is why add
            // must undo short rows.
            constexpr CellKind kind = kCellKinds[static_cast<std::size_t>(column)];
            if constexpr (kind.integer)
                return ints_[kind.field].parse(cell, end);
            else
                return doubles_[kind.field].parse(cell, end);
        }
    }

    // Its length is the number of accepted rows and serves as the mark for rolling back a short
    // row.
    CsvTimeCells time_;
    std::array<CsvDecimalCells, kObdRealFieldCount> doubles_;
    std::array<CsvIntegerCells, kObdIntFieldCount> ints_;
    CsvFlagCells deviceClock_;
    CsvOffsetCells deviceCaptured_;
};

// The row-by-row path for the sample format, used when decoding in parts is not possible. It says
// that it cuts its own cells, so the work is done in rowBytes and row stays empty.
class ObdCsvDecoder : public CsvRowSink {
public:
    void header(const QStringList &, qint64 expectedRows) override { columns_.reserve(expectedRows); }
    void row(const CsvCells &) override {}
    bool cutsOwnCells() const override { return true; }
    void rowBytes(const char *begin, const char *end, bool, qint64 lineNumber) override
    {
        columns_.add(begin, end, lineNumber);
    }

    // Moves the columns out, so it can be called once per decoder. The one-element vector lets the
    // same build serve both paths.
    TelemetrySampleList finish()
    {
        std::vector<ObdFileColumns> whole;
        whole.push_back(std::move(columns_));
        return ObdFileColumns::build(whole)->rows();
    }

private:
    ObdFileColumns columns_;
};

// Large files decode in parts on several threads.
TelemetrySampleList decodeObdBytes(const QByteArray &bytes)
{
    // Falls through to the sequential decoder in two cases: the bytes were not split, or decoding
    // the parts reported failure. In the second case the partly filled columns are discarded and
    // the bytes are read again from the start.
    if (const auto rows = splitCsvRows(bytes, kCsvMinimumPartBytes)) {
        std::vector<ObdFileColumns> parts(rows->parts.size());
        if (decodeCsvRowParts(*rows, parts))
            return ObdFileColumns::build(parts)->rows();
    }
    return decodeCsvBytes(bytes, ObdCsvDecoder());
}

// Header names of the raw format and the channels they feed. A column whose name is neither here
// nor in kPolledKeys is skipped, so a renamed key would silently drop that channel from existing
// files.
constexpr std::array<std::pair<const char *, CanonicalVehicleChannel>, kCanonicalVehicleChannelCount> kCanonicalKeys{{
    {"rpm", CanonicalVehicleChannel::rpm},
    {"speedKph", CanonicalVehicleChannel::speedKph},
    {"throttlePercent", CanonicalVehicleChannel::throttlePercent},
    {"acceleratorPedalPercent", CanonicalVehicleChannel::acceleratorPedalPercent},
    {"brakePercent", CanonicalVehicleChannel::brakePercent},
    {"coolantTemperatureCelsius", CanonicalVehicleChannel::coolantTemperatureCelsius},
    {"oilTemperatureCelsius", CanonicalVehicleChannel::oilTemperatureCelsius},
    {"intakeAirTemperatureCelsius", CanonicalVehicleChannel::intakeAirTemperatureCelsius},
    {"ambientAirTemperatureCelsius", CanonicalVehicleChannel::ambientAirTemperatureCelsius},
    {"batteryVoltage", CanonicalVehicleChannel::batteryVoltage},
    {"engineLoadPercent", CanonicalVehicleChannel::engineLoadPercent},
    {"fuelLevelPercent", CanonicalVehicleChannel::fuelLevelPercent},
    {"manifoldAbsolutePressureKpa", CanonicalVehicleChannel::manifoldAbsolutePressureKpa},
    {"manifoldRelativePressureKpa", CanonicalVehicleChannel::manifoldRelativePressureKpa},
    {"barometricPressureKpa", CanonicalVehicleChannel::barometricPressureKpa},
    {"tyrePressureFlKpa", CanonicalVehicleChannel::tyrePressureFlKpa},
    {"tyrePressureFrKpa", CanonicalVehicleChannel::tyrePressureFrKpa},
    {"tyrePressureRlKpa", CanonicalVehicleChannel::tyrePressureRlKpa},
    {"tyrePressureRrKpa", CanonicalVehicleChannel::tyrePressureRrKpa},
    {"tyreTemperatureFlCelsius", CanonicalVehicleChannel::tyreTemperatureFlCelsius},
    {"tyreTemperatureFrCelsius", CanonicalVehicleChannel::tyreTemperatureFrCelsius},
    {"tyreTemperatureRlCelsius", CanonicalVehicleChannel::tyreTemperatureRlCelsius},
    {"tyreTemperatureRrCelsius", CanonicalVehicleChannel::tyreTemperatureRrCelsius},
    {"gear", CanonicalVehicleChannel::gear},
}};
constexpr std::array<std::pair<const char *, PolledVehicleChannel>, kPolledVehicleChannelCount> kPolledKeys{{
    {"relativeThrottlePercent", PolledVehicleChannel::relativeThrottlePercent},
    {"massAirFlowGramsPerSecond", PolledVehicleChannel::massAirFlowGramsPerSecond},
    {"timingAdvanceDegrees", PolledVehicleChannel::timingAdvanceDegrees},
}};

// Decodes the raw format by header name, so its columns may come in any order. The header call
// must come first: it finds the columns, sizes the scratch space and sets up the builder that the
// rows then fill.
class ObdRawCsvDecoder : public CsvRowSink {
public:
    void header(const QStringList &names, qint64 expectedRows) override
    {
        const auto index = [&names](const char *name) { return static_cast<int>(names.indexOf(QLatin1String(name))); };
        elapsed_ = index("elapsedMs");
        timestamp_ = index("timestampUs");
        arrival_ = index("arrivalElapsedMs");
        // These three are required. If one is missing, every row is skipped and finish builds from
        // a builder that received no records.
        usable_ = elapsed_ >= 0 && timestamp_ >= 0 && arrival_ >= 0;
        if (!usable_)
            return;
        // Optional columns: a missing one keeps index -1 and does not make the file unusable.
        deviceTime_ = index("deviceTimeUs");
        dropped_ = index("deviceDroppedTotal");
        linkLost_ = index("linkLostTotal");
        for (int column = 0; column < names.size(); ++column) {
            for (const auto &[key, channel] : kCanonicalKeys) {
                if (names[column] == QLatin1String(key)) {
                    canonical_.emplace_back(column, channel);
                    break;
                }
            }
        }
        for (int column = 0; column < names.size(); ++column) {
            for (const auto &[key, channel] : kPolledKeys) {
                if (names[column] == QLatin1String(key)) {
                    polled_.emplace_back(column, channel);
                    break;
                }
            }
        }
        // One slot per matched column, canonical ones first and polled ones after. With two
        // canonical and one polled column, slots 0 and 1 are canonical and slot 2 is polled.
        scratch_.assign(canonical_.size() + polled_.size(), std::nullopt);
        builder_ = ObdRawRecordTableBuilder(static_cast<int>(std::max<qint64>(expectedRows, 16)));
    }

    void row(const CsvCells &cells) override
    {
        if (!usable_)
            return;
        const auto elapsed = cells.integer(elapsed_);
        const auto timestamp = cells.integer(timestamp_);
        const auto arrival = cells.integer(arrival_);
        if (!elapsed || !timestamp || !arrival)
            return;
        // Values go to the scratch slots first, so a row without a single usable value is dropped
        // before a record has been started.
        bool any = false;
        std::size_t slot = 0;
        const auto read = [&](int column) {
            auto value = cells.decimal(column);
            // Infinities and NaN count as absent, so they neither reach the table nor keep an
            // otherwise empty row.
            if (value && !std::isfinite(*value))
                value.reset();
            any = any || value.has_value();
            scratch_[slot++] = value;
        };
        for (const auto &[column, channel] : canonical_)
            read(column);
        for (const auto &[column, channel] : polled_)
            read(column);
        if (!any)
            return;
        // Opens the record that the set calls below fill and endRecord closes; no return may come
        // in between.
        builder_.startRecord(ObdRawRecordStart{*elapsed, cells.checkedLocalMicros(*timestamp), *arrival,
                                               cells.integer(deviceTime_), cells.integer(dropped_),
                                               cells.integer(linkLost_)});
        // The slots are walked again in the order they were filled. Both passes must go through
        // canonical_ and then polled_, or values would end up in the wrong channels.
        slot = 0;
        for (const auto &[column, channel] : canonical_) {
            if (const auto &v = scratch_[slot++])
                builder_.set(channel, *v);
        }
        for (const auto &[column, channel] : polled_) {
            if (const auto &v = scratch_[slot++])
                builder_.setPolled(channel, *v);
        }
        builder_.endRecord();
    }

    ObdRawRecordTablePtr finish() { return builder_.build(); }

private:
    bool usable_ = false;
    int elapsed_ = -1, timestamp_ = -1, arrival_ = -1, deviceTime_ = -1, dropped_ = -1, linkLost_ = -1;
    std::vector<std::pair<int, CanonicalVehicleChannel>> canonical_;
    std::vector<std::pair<int, PolledVehicleChannel>> polled_;
    std::vector<std::optional<double>> scratch_;
    // Only a starting value; a usable header replaces it with a builder sized for the expected
    // rows.
    ObdRawRecordTableBuilder builder_{16};
};

} // namespace

ObdRawRecordTablePtr decodeObdRawRecordsCsvBytes(const QByteArray &bytes)
{
    return decodeCsvBytes(bytes, ObdRawCsvDecoder(), true);
}

ObdRawRecordTablePtr decodeObdRawRecordsCsvFile(const QString &path)
{
    return decodeCsvFile(path, ObdRawCsvDecoder(), true);
}

// Resamples the raw records against the tick rows and returns the result between the two input
// counts, raw records first and tick rows last.
ObdRawRebuild rebuildObdSamplesFromRaw(const ObdRawRecordTable &raw, const TelemetrySampleList &tickRows)
{
    return ObdRawRebuild{raw.length(), resampleObdSamplesFromRaw(raw, tickRows), tickRows.size()};
}

namespace {

// A free-standing sample's fields read from its record, past the sample's variant: a long
// import pays for it on every cell.
struct ObdRecordCells {
    // Held by reference, so the wrapper must not outlive the sample it was made from.
    const TelemetrySampleRecord &record;

    qint64 elapsedMs() const { return record.elapsedMs; }
    SampleInstant timestamp() const { return record.timestamp; }
    const std::optional<double> &real(ObdRealField field) const { return record.real(field); }
    const std::optional<qint64> &integer(ObdIntField field) const { return record.integer(field); }
    const std::optional<SampleInstant> &deviceCapturedAt() const { return record.deviceCapturedAt; }
    const std::optional<bool> &deviceCapturedAtIsDeviceClock() const { return record.deviceCapturedAtIsDeviceClock; }
};

// Every cell at its longest and the commas.
constexpr int kMaxObdLineChars = 32 * (kMaxSampleCellChars + 1);

// The line is made in a buffer of its own and appended once.
template <typename Cells>
void appendObdCells(std::string &out, const Cells &s)
{
    // Writes into this buffer are not checked here; it is large enough as long as no cell exceeds
    // kMaxSampleCellChars. There is room for 32 commas and a line uses 31.
    char line[kMaxObdLineChars];
    char *p = line;
    p = writeIntegerCell(p, s.elapsedMs());
    *p++ = ',';
    p = writeIntegerCell(p, s.timestamp().micros);
    // The comma is written before the cell, so an absent value leaves an empty cell and a line
    // always has 32. The decoder depends on that, since it knows a column only by its position.
    for (int i = 2; i < 32; ++i) {
        *p++ = ',';
        if (i == 20) {
            if (const auto captured = s.deviceCapturedAt())
                p = writeIntegerCell(p, captured->micros);
        } else if (i == 29) {
            // Absence is written as an empty cell, not as 0, because 0 means the host clock when
            // read back.
            if (const auto device = s.deviceCapturedAtIsDeviceClock())
                *p++ = *device ? '1' : '0';
        } else {
            const CellKind kind = kCellKinds[static_cast<std::size_t>(i)];
            if (kind.integer)
                p = writeIntegerCell(p, s.integer(ObdIntField(kind.field)));
            else
                p = writeFixed3Cell(p, s.real(ObdRealField(kind.field)));
        }
    }
    // No line end is added; that is left to the caller.
    out.append(line, p);
}

} // namespace

// A sample with a record of its own is read through it directly; any other goes through the
// sample's accessors. Both use the same template, so the text format cannot differ between them.
void appendObdSampleLine(std::string &out, const SessionTelemetrySample &s)
{
    if (const TelemetrySampleRecord *record = s.record())
        appendObdCells(out, ObdRecordCells{*record});
    else
        appendObdCells(out, s);
}

// Needs both the capture time and the flag: a flag without a time gives no clock, and neither does
// a time without a flag.
std::optional<SessionCaptureClock> captureClockForSample(const SessionTelemetrySample &sample)
{
    const auto device = sample.deviceCapturedAtIsDeviceClock();
    if (!sample.deviceCapturedAt() || !device)
        return std::nullopt;
    return *device ? SessionCaptureClock::device : SessionCaptureClock::host;
}

// The gear value is tested first, so gearReported matters only when there is a gear. A gear that
// was not reported counts as synthetic.
SessionGearSource gearSourceForSample(const SessionTelemetrySample &sample)
{
    if (!sample.selectedGear())
        return SessionGearSource::none;
    return sample.gearReported() ? SessionGearSource::obd : SessionGearSource::synthetic;
}

TelemetrySampleList decodeObdSamplesCsvBytes(const QByteArray &bytes) { return decodeObdBytes(bytes); }

// Tries to decode the file in parts while reading. The factory ignores the header and supplies
// empty columns for each part, so any header is accepted.
TelemetrySampleList decodeObdSamplesCsvFile(const QString &path)
{
    // Decoded in parts as it is read, by position whatever the header says.
    if (const auto parts = decodeCsvFileParts<ObdFileColumns>(
            path, [](const QStringList &) { return std::optional<ObdFileColumns>(std::in_place); }))
        return ObdFileColumns::build(*parts)->rows();
    // Reached when reading in parts gave no result. The lambda holds path by reference, which is
    // enough because it is used before this call returns.
    return decodeCsvFileWith(path, decodeObdBytes, [&path] { return decodeCsvFile(path, ObdCsvDecoder()); });
}

} // namespace quintrel
