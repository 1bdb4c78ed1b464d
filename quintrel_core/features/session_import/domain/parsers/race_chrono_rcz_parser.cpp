/*
 * Builds one ParsedImportSession from the members of a RaceChrono session archive. parse() sorts
 * channel files by name into Stream records and picks one GPS stream per folder. It collects the
 * remaining readings as VehicleSeries and joins those that continue across folders. The earliest
 * GPS fix then becomes time zero, so the fixes must be read and sorted before any series is
 * trimmed or mapped. File bytes load on first use through CachedMember, and one RczRecordBudget is
 * charged by all the readers before they build anything. Mapped channels end up in sample rows or
 * canonical series, and the rest become extra channels.
 */
#include "quintrel_core/features/session_import/domain/parsers/race_chrono_rcz_parser.h"

#include "quintrel_core/features/obd/domain/race_chrono_channel_catalog.h"
#include "quintrel_core/features/session_import/domain/import_channel_mapping_apply.h"
#include "quintrel_core/features/session_import/domain/import_channel_target.h"
#include "quintrel_core/features/session_import/domain/import_clock.h"
#include "quintrel_core/features/session_import/domain/import_clock_steps.h"
#include "quintrel_core/features/session_import/domain/import_csv.h"
#include "quintrel_core/features/session_import/domain/race_chrono_channel_units.h"
#include "quintrel_core/features/session_import/domain/sample_finalization.h"
#include "quintrel_core/features/session_import/domain/session_import_parser.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>

namespace quintrel {

namespace {

// The largest 32-bit value marks an absent reading in int32 columns; Int32Column::at turns it into
// nullopt so it never enters the arithmetic.
constexpr qint32 kMissing = std::numeric_limits<qint32>::max();
// A lap whose finish equals the largest 64-bit value counts as having no finish. Larger unsigned
// numbers are treated the same way.
constexpr qint64 kNoFinish = std::numeric_limits<qint64>::max();

QString channelLabel(qint64 channelId)
{
    return RaceChronoChannelCatalog::labelFor(static_cast<std::uint32_t>(channelId));
}

// Differences of hostile timestamps must not overflow.
qint64 saturatingDifference(qint64 a, qint64 b)
{
    qint64 out = 0;
    // On overflow the true difference has the sign given by comparing a with b, so the result is
    // pinned to the limit on that side. Callers can still compare it with zero or a duration and
    // get the right answer.
    if (__builtin_sub_overflow(a, b, &out))
        return a < b ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return out;
}

// The folder is part of the identity here, so the same device in two folders gives two streams.
// The grouping step in parse() later leaves the folder out to join them again.
struct StreamKey {
    QString folder;
    qint64 kind = 0;
    qint64 deviceIndex = 0;
    qint64 subIndex = 0;
    bool operator==(const StreamKey &) const = default;
};

// Loads a member once; later calls reuse the bytes.
class CachedMember {
public:
    explicit CachedMember(ArchiveMemberLoader loader) : loader_(std::move(loader)) {}
    const QByteArray &bytes()
    {
        // A separate flag rather than an emptiness test, so a member that is really empty is not
        // loaded again. The returned reference stays valid as long as this object lives, which the
        // column views depend on.
        if (!loaded_) {
            bytes_ = loader_();
            loaded_ = true;
        }
        return bytes_;
    }

private:
    ArchiveMemberLoader loader_;
    QByteArray bytes_;
    bool loaded_ = false;
};
using Member = std::shared_ptr<CachedMember>;

// Little-endian column views over a member's bytes.
struct Int64Column {
    // Held by reference, so the view must not outlive the CachedMember that owns the bytes. None
    // of the column views checks the index; callers keep it below length().
    const QByteArray &bytes;
    // Integer division drops an incomplete trailing value: 20 bytes give 2 entries, and the last 4
    // bytes are ignored.
    qsizetype length() const { return bytes.size() / 8; }
    qint64 at(qsizetype i) const { return qFromLittleEndian<qint64>(bytes.constData() + i * 8); }
};

// Files of one stream, keyed by channel id and split by number format. Base file 1 holds the
// times, and row i of a value file belongs to time i, except that positions hold two values per
// time.
struct Stream {
    StreamKey key;
    std::map<qint64, Member> baseFiles;
    std::map<qint64, Member> int32Files;
    std::map<qint64, Member> float64Files;
    std::optional<QList<qint64>> placed;
    ImportClockSteps clockSteps;

    // The stream's times in record order, a clock set back placed after the records before it so
    // that sorting by time keeps the order they were logged in; an implausible time is left as read.
    const QList<qint64> &placedTimes()
    {
        // Placing a time goes through clockSteps, which keeps state between calls, so it must run
        // once per stream in record order. The cached list lets several readers of the stream
        // share one result, and holds one entry per recorded time so that raw indexes still fit.
        if (!placed) {
            const Int64Column times{baseFiles.at(1)->bytes()};
            QList<qint64> out;
            out.reserve(times.length());
            for (qsizetype i = 0; i < times.length(); ++i) {
                const qint64 read = times.at(i);
                out.append(isPlausibleLogInstant(read) ? clockSteps.place(read) : read);
            }
            placed = std::move(out);
        }
        return *placed;
    }
};
struct Int32Column {
    const QByteArray &bytes;
    qsizetype length() const { return bytes.size() / 4; }
    std::optional<qint32> at(qsizetype i) const
    {
        const qint32 v = qFromLittleEndian<qint32>(bytes.constData() + i * 4);
        return v == kMissing ? std::nullopt : std::optional<qint32>(v);
    }
};
struct Float64Column {
    const QByteArray &bytes;
    qsizetype length() const { return bytes.size() / 8; }
    double at(qsizetype i) const
    {
        // The byte order is fixed on the integer first and the bits are then copied into the
        // double. Casting the pointer instead would break the aliasing rules and could read from
        // an unaligned address.
        const quint64 raw = qFromLittleEndian<quint64>(bytes.constData() + i * 8);
        double v;
        std::memcpy(&v, &raw, sizeof v);
        return v;
    }
};

// One position with both coordinates present. The optional fields stay empty when their column is
// absent, has the wrong length, or holds the missing marker in that row.
struct GpsFix {
    qint64 timestampMs = 0;
    double latitude = 0;
    double longitude = 0;
    std::optional<double> speedMps, altitudeMetres, bearingDegrees, accuracyMetres;
    std::optional<int> satellites;
};

// The two lists run in parallel and must stay the same length. fromInt32 records which encoding
// the values came from, because only int32 heart rate may need rescaling and the two encodings are
// never joined.
struct VehicleSeries {
    StreamKey stream;
    qint64 channelId = 0;
    bool fromInt32 = false;
    QList<qint64> timestampsMs;
    QList<double> values;
};

// Counts what the channel files would build, before any of it is built.
class RczRecordBudget {
public:
    RczRecordBudget(qint64 records, QString fileName) : m_left(records), m_fileName(std::move(fileName)) {}
    void take(qsizetype records)
    {
        // The allowance is shared by all streams, not granted to each. With 100 records left,
        // take(60) passes and leaves 40, and a following take(50) throws; taking exactly what is
        // left is allowed.
        if (records > m_left)
            throw ImportTooLargeError(m_fileName);
        m_left -= records;
    }

private:
    qint64 m_left;
    QString m_fileName;
};

// The parser keeps one frame per open array or object; a deep enough text exhausts memory.
bool rczJsonDepthWithin(const QByteArray &bytes, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // Scanning single bytes is enough because UTF-8 never uses ASCII byte values inside a
    // multi-byte character. Brackets within strings do not count, and a backslash keeps the next
    // character from ending the string, so "a\"[" adds no depth.
    for (const char c : bytes) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The limit itself is still accepted: with a limit of 2, "[[" passes and "[[[" is
            // refused.
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::optional<Json> readJson(const Member &member)
{
    const QByteArray &bytes = member->bytes();
    // The depth must be checked before parsing, since the parser is what uses memory for each open
    // level. Text that is too deep is treated like unreadable JSON: the caller gets nullopt and
    // the import goes on without it.
    if (!rczJsonDepthWithin(bytes, RaceChronoRczParser::kMaxJsonDepth))
        return std::nullopt;
    const QString text = QString::fromUtf8(bytes); // malformed sequences become replacement characters
    // Encoding the repaired text again gives the parser valid UTF-8, so one bad byte in a title
    // does not cost the whole description. A root that is not an object is refused because callers
    // look up fields by name.
    auto parsed = tryParseJson(text.toUtf8());
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

// Blank text is reported as absent, so a title made only of spaces leaves the metadata field
// unset.
std::optional<QString> jsonText(const std::optional<Json> &object, const char *key)
{
    if (!object)
        return std::nullopt;
    const auto value = jsonString(*object, key);
    if (!value || value->trimmed().isEmpty())
        return std::nullopt;
    return value->trimmed();
}

// Needs base files 1 and 3, which parse() checks before it offers a stream as a GPS candidate.
// Rows without both coordinates are skipped silently, while rows with coordinates but an
// implausible time are added to the caller's count.
QList<GpsFix> readGps(Stream &stream, RczRecordBudget &budget, qint64 &implausible)
{
    const Int64Column times{stream.baseFiles.at(1)->bytes()};
    const Int32Column positions{stream.baseFiles.at(3)->bytes()};
    // Charged before the time list and the fixes are built, so an oversized file fails early.
    // Positions are stored as latitude and longitude pairs, hence half their length.
    budget.take(std::min(times.length(), positions.length() / 2));
    const QList<qint64> &placed = stream.placedTimes();
    auto optional = [&](qint64 channel) -> std::optional<Int32Column> {
        const auto it = stream.int32Files.find(channel);
        if (it == stream.int32Files.end())
            return std::nullopt;
        Int32Column column{it->second->bytes()};
        // An optional column is matched to the times by row number alone. With a different length
        // the rows could not be paired reliably, so the whole column is dropped rather than cut
        // short.
        if (column.length() != times.length())
            return std::nullopt;
        return column;
    };
    const auto speed = optional(4);
    const auto altitude = optional(5);
    const auto bearing = optional(6);
    const auto accuracy = optional(30007);
    const auto satellites = optional(30002);
    auto scaled = [](const std::optional<Int32Column> &column, qsizetype i) -> std::optional<double> {
        if (!column)
            return std::nullopt;
        const auto v = column->at(i);
        // These columns store thousandths: a raw 12500 becomes 12.5.
        return v ? std::optional<double>(*v / 1000.0) : std::nullopt;
    };
    QList<GpsFix> fixes;
    const qsizetype n = std::min(times.length(), positions.length() / 2);
    fixes.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const auto lat = positions.at(2 * i);
        const auto lon = positions.at(2 * i + 1);
        if (!lat || !lon)
            continue;
        // The test uses the time as read, not the placed one, so it makes the same decision as
        // placedTimes(), which leaves implausible times unplaced.
        if (!isPlausibleLogInstant(times.at(i))) {
            ++implausible;
            continue;
        }
        GpsFix fix;
        fix.timestampMs = placed[i];
        // Coordinates are stored as degrees times 6,000,000, so a raw 300,000,000 is 50.0 degrees.
        fix.latitude = *lat / 6'000'000.0;
        fix.longitude = *lon / 6'000'000.0;
        fix.speedMps = scaled(speed, i);
        fix.altitudeMetres = scaled(altitude, i);
        fix.bearingDegrees = scaled(bearing, i);
        fix.accuracyMetres = scaled(accuracy, i);
        if (satellites) {
            if (const auto v = satellites->at(i))
                fix.satellites = *v;
        }
        fixes.append(fix);
    }
    return fixes;
}

// The device named by the fragment wins if it is among the candidates. Otherwise the stream with
// the most recorded times is used, and the earlier one wins a tie.
Stream *pickPrimary(const QList<Stream *> &streams, const std::optional<Json> &fragment)
{
    if (fragment) {
        if (const auto p = jsonInt(*fragment, "primaryGpsDeviceIndex")) {
            for (Stream *s : streams) {
                if (s->key.deviceIndex == *p)
                    return s;
            }
        }
    }
    Stream *best = nullptr;
    // Starting below zero lets even an empty time file be chosen, so a non-empty list never yields
    // null. The caller dereferences the result without a check.
    qsizetype bestSize = -1;
    for (Stream *s : streams) {
        const qsizetype size = s->baseFiles.at(1)->bytes().size();
        if (size > bestSize) {
            best = s;
            bestSize = size;
        }
    }
    return best;
}

QList<qint64> lapBoundaries(const std::optional<Json> &description, qint64 t0, qint64 duration)
{
    QList<qint64> out;
    if (!description)
        return out;
    const Json *laps = jsonField(*description, "laps");
    if (!laps || !laps->is_array())
        return out;
    for (const Json &lap : *laps) {
        if (!lap.is_object())
            continue;
        const Json *finish = jsonField(lap, "finishTimestamp");
        if (!finish || !finish->is_number_integer())
            continue;
        // An unsigned number beyond the signed range would turn negative when converted, so it is
        // mapped to the no-finish marker first and then skipped.
        const qint64 ts = finish->is_number_unsigned() && finish->get<std::uint64_t>() > std::uint64_t(kNoFinish)
            ? kNoFinish
            : finish->get<qint64>();
        if (ts == kNoFinish)
            continue;
        const qint64 rel = saturatingDifference(ts, t0);
        // A finish exactly at the start or after the last sample marks no boundary within the
        // data, while one exactly at the end is kept. Duplicates are dropped, so the sorted result
        // is strictly increasing.
        if (rel > 0 && rel <= duration && !out.contains(rel))
            out.append(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Gives nullopt for a field that is absent, not an integer, or at or above the no-finish marker,
// so lapCoverage can treat them all alike.
std::optional<qint64> lapTimestamp(const Json &lap, const char *key)
{
    const Json *value = jsonField(lap, key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    if (value->is_number_unsigned() && value->get<std::uint64_t>() >= std::uint64_t(kNoFinish))
        return std::nullopt;
    const qint64 ts = value->get<qint64>();
    return ts == kNoFinish ? std::nullopt : std::optional<qint64>(ts);
}

// How many finished laps the description lists, and how many of them lie wholly inside the
// recorded data (a lap without a start begins where the previous one finished).
std::pair<int, int> lapCoverage(const std::optional<Json> &description, qint64 t0, qint64 duration)
{
    if (!description)
        return {0, 0};
    const Json *laps = jsonField(*description, "laps");
    if (!laps || !laps->is_array())
        return {0, 0};
    // With t0 1000 and duration 500, a lap from 1100 to 1400 becomes 100 to 400 and is covered. A
    // next lap without a start that finishes at 1600 becomes 400 to 600, which runs past 500, so
    // the result is {2, 1}.
    int listed = 0;
    int covered = 0;
    std::optional<qint64> previousFinish;
    for (const Json &lap : *laps) {
        if (!lap.is_object())
            continue;
        const auto finish = lapTimestamp(lap, "finishTimestamp");
        auto start = lapTimestamp(lap, "startTimestamp");
        if (!start)
            start = previousFinish;
        // Assigned even when this lap has no finish. That clears the old value, so the next lap
        // cannot borrow a start from two laps back and span the gap.
        previousFinish = finish;
        if (!finish)
            continue;
        ++listed;
        // An unknown start becomes -1, which fails the test below: the lap is listed but not
        // counted as covered.
        const qint64 from = start ? saturatingDifference(*start, t0) : -1;
        const qint64 to = saturatingDifference(*finish, t0);
        if (from >= 0 && to > from && to <= duration)
            ++covered;
    }
    return {listed, covered};
}

// Reads channel 41 from the int32 files of a stream of any kind passed in, GPS streams included.
// Values and times must match in length exactly, and a series without usable readings is reported
// as nullopt.
std::optional<VehicleSeries> readInt32HeartRate(Stream &stream, RczRecordBudget &budget, qint64 &implausible)
{
    const auto timeIt = stream.baseFiles.find(1);
    const auto hrIt = stream.int32Files.find(41);
    if (timeIt == stream.baseFiles.end() || hrIt == stream.int32Files.end())
        return std::nullopt;
    const Int64Column times{timeIt->second->bytes()};
    const Int32Column values{hrIt->second->bytes()};
    if (times.length() != values.length())
        return std::nullopt;
    budget.take(times.length());
    VehicleSeries series{stream.key, 41, true, {}, {}};
    for (qsizetype i = 0; i < times.length(); ++i) {
        if (const auto v = values.at(i)) {
            // Checked only for rows that hold a value, so the warning counts lost readings and not
            // empty rows.
            if (!isPlausibleLogInstant(times.at(i))) {
                ++implausible;
                continue;
            }
            series.timestampsMs.append(stream.placedTimes()[i]);
            series.values.append(*v);
        }
    }
    if (series.values.isEmpty())
        return std::nullopt;
    return series;
}

// Appends one series per float64 channel that has at least one finite reading with a plausible
// time. A stream without a time file adds nothing, since its values could not be placed.
void readVehicleSeries(Stream &stream, QList<VehicleSeries> &out, RczRecordBudget &budget, qint64 &implausible)
{
    const auto timeIt = stream.baseFiles.find(1);
    if (timeIt == stream.baseFiles.end() || stream.float64Files.empty())
        return;
    const Int64Column times{timeIt->second->bytes()};
    for (auto &[channel, member] : stream.float64Files) {
        if (channel == 1 || channel == 2)
            continue;
        const Float64Column values{member->bytes()};
        VehicleSeries series{stream.key, channel, false, {}, {}};
        // Unlike the int32 heart rate, a length mismatch is tolerated here: the rows both files
        // have are used and the surplus is ignored. The budget is charged per channel, because
        // each one builds its own list of times.
        const qsizetype n = std::min(times.length(), values.length());
        budget.take(n);
        for (qsizetype i = 0; i < n; ++i) {
            const double v = values.at(i);
            if (std::isfinite(v)) {
                if (!isPlausibleLogInstant(times.at(i))) {
                    ++implausible;
                    continue;
                }
                series.timestampsMs.append(stream.placedTimes()[i]);
                series.values.append(v);
            }
        }
        if (!series.values.isEmpty())
            out.append(std::move(series));
    }
}

// Combines the parts of one channel recorded in different folders. The group must not be empty,
// and a single part is returned as it is, without sorting.
VehicleSeries joined(const QList<VehicleSeries> &group)
{
    if (group.size() == 1)
        return group.first();
    VehicleSeries out{group.first().stream, group.first().channelId, group.first().fromInt32, {}, {}};
    for (const auto &s : group) {
        out.timestampsMs += s.timestampsMs;
        out.values += s.values;
    }
    std::vector<qsizetype> order(size_t(out.values.size()));
    std::iota(order.begin(), order.end(), 0);
    // Sorting indexes keeps each value with its time across the two lists. The stable sort leaves
    // equal times in the order the parts were added: 10, 30 joined with 20, 30 gives 10, 20, then
    // the first part's 30, then the second's.
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return out.timestampsMs[a] < out.timestampsMs[b]; });
    QList<qint64> times;
    QList<double> values;
    for (qsizetype i : order) {
        times.append(out.timestampsMs[i]);
        values.append(out.values[i]);
    }
    out.timestampsMs = std::move(times);
    out.values = std::move(values);
    return out;
}

VehicleSeries scaledHeartRate(VehicleSeries series)
{
    if (!series.fromInt32 || series.channelId != 41)
        return series;
    QList<double> positive;
    for (double v : series.values) {
        if (v > 0)
            positive.append(v);
    }
    if (positive.isEmpty())
        return series;
    std::sort(positive.begin(), positive.end());
    // Decides between plain beats per minute and thousandths by the median of the positive values,
    // so zeros and a few stray readings do not sway it. For 0, 142000, 150000 the positives are
    // 142000 and 150000, the middle pick is 150000, and the series becomes 0, 142, 150. It runs on
    // the joined series, so all parts share one scale.
    if (positive[positive.size() / 2] <= 1000)
        return series;
    for (double &v : series.values)
        v /= 1000.0;
    return series;
}

// Cuts off readings before the session start but keeps the last known value. With t0 1000 and
// readings at 900, 950 and 1100, the result starts with the 950 value restamped to 1000, followed
// by 1100. A series that ends before t0 shrinks to that single carried reading, and one that
// starts at or after t0 is unchanged.
VehicleSeries startingAt(VehicleSeries s, qint64 t0)
{
    qsizetype i = 0;
    while (i < s.timestampsMs.size() && s.timestampsMs[i] < t0)
        ++i;
    if (i == 0)
        return s;
    const double carried = s.values[i - 1];
    // A reading exactly at t0 already gives the starting value, so adding the carried one would
    // create two readings for the same instant.
    const bool exact = i < s.timestampsMs.size() && s.timestampsMs[i] == t0;
    s.timestampsMs = s.timestampsMs.sliced(i);
    s.values = s.values.sliced(i);
    if (!exact) {
        s.timestampsMs.prepend(t0);
        s.values.prepend(carried);
    }
    return s;
}

// Channels listed here become fields of the sample rows; those in seriesIdByChannel() become
// separate time series. No channel id appears in both tables, so a channel that loses its sample
// field to an earlier one falls through to the extra channels.
const std::map<qint64, ImportChannelTarget> &sampleFieldByChannel()
{
    static const std::map<qint64, ImportChannelTarget> table{
        {10024, ImportChannelTarget::rpm},        {10025, ImportChannelTarget::throttlePlate},
        {10071, ImportChannelTarget::acceleratorPedal}, {1002, ImportChannelTarget::brake},
        {10032, ImportChannelTarget::engineLoad}, {1004, ImportChannelTarget::gear},
        {10026, ImportChannelTarget::coolant},
    };
    return table;
}

const std::map<qint64, ImportChannelTarget> &seriesIdByChannel()
{
    using T = ImportChannelTarget;
    static const std::map<qint64, ImportChannelTarget> table{
        {41, T::heartRate},
        {10030, T::massAirFlow},
        {10028, T::timingAdvance},
        {10066, T::oilTemperature},
        {10029, T::intakeAirTemperature},
        {10031, T::ambientAirTemperature},
        {10027, T::manifoldPressure},
        {10075, T::boostPressure},
        {10062, T::barometricPressure},
        {10058, T::fuelLevel},
        {10068, T::fuelRate},
        {10063, T::batteryVoltage},
        {197622, T::tyrePressureFl},
        {164854, T::tyrePressureFr},
        {132086, T::tyrePressureRl},
        {99318, T::tyrePressureRr},
        {197621, T::tyreTemperatureFl},
        {164853, T::tyreTemperatureFr},
        {132085, T::tyreTemperatureRl},
        {99317, T::tyreTemperatureRr},
    };
    return table;
}

struct EngineSeries {
    ImportChannelTarget field;
    VehicleSeries series;
};

// Writes one row for each distinct time in any engine series, holding the latest value of every
// field so far. With rpm at 0 and 200 and throttle at 100, the rows are 0 with rpm only, then 100
// and 200 with both. A field stays empty until its first reading.
ImportSampleColumns canonicalSamples(const QList<EngineSeries> &engine, qint64 t0)
{
    ImportSampleColumns out;
    if (engine.isEmpty())
        return out;
    QList<qint64> instants;
    for (const auto &e : engine)
        instants += e.series.timestampsMs;
    std::sort(instants.begin(), instants.end());
    instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
    std::vector<qsizetype> cursor(size_t(engine.size()), 0);
    std::vector<std::optional<double>> current(size_t(engine.size()));
    out.reserve(instants.size());
    for (qint64 instant : instants) {
        ParsedImportSample s;
        s.elapsedMs = saturatingDifference(instant, t0);
        for (qsizetype f = 0; f < engine.size(); ++f) {
            const auto &series = engine[f].series;
            // Each cursor only moves forward, so the total work is linear in the readings, but
            // this relies on timestamps in ascending order. When several readings share a time,
            // the last one wins.
            while (cursor[f] < series.timestampsMs.size() && series.timestampsMs[cursor[f]] <= instant) {
                current[f] = series.values[cursor[f]];
                ++cursor[f];
            }
            const auto &v = current[f];
            if (!v)
                continue;
            switch (engine[f].field) {
            case ImportChannelTarget::rpm: s.rpm = roundToInt(*v); break;
            case ImportChannelTarget::throttlePlate: s.throttlePlate = v; break;
            case ImportChannelTarget::acceleratorPedal: s.acceleratorPedal = v; break;
            case ImportChannelTarget::brake: s.brake = v; break;
            case ImportChannelTarget::engineLoad: s.engineLoad = v; break;
            case ImportChannelTarget::gear: s.gear = gearFrom(v); break;
            case ImportChannelTarget::coolant: s.coolant = roundToInt(*v); break;
            default: break;
            }
        }
        out.append(s);
    }
    return out;
}

// Merges two lists that are both ordered by time. GPS rows at 0 and 100 with engine rows at 50 and
// 100 give 0, 50 and one combined row at 100. Each engine row is used once, so a second fix at the
// same time is added without engine values.
ImportSampleColumns mergeInstants(const ImportSampleColumns &gps, const ImportSampleColumns &engine)
{
    if (engine.isEmpty())
        return gps;
    ImportSampleColumns out;
    out.reserve(gps.size() + engine.size());
    qsizetype c = 0;
    for (const ParsedImportSample g : gps) {
        while (c < engine.size() && engine.elapsedMs(c) < g.elapsedMs)
            out.append(engine[c++]);
        if (c < engine.size() && engine.elapsedMs(c) == g.elapsedMs) {
            ParsedImportSample combined = g;
            combined.overlay(engine[c++]);
            out.append(combined);
        } else {
            out.append(g);
        }
    }
    // Engine readings can go on after the last fix; they are kept as rows without a position.
    while (c < engine.size())
        out.append(engine[c++]);
    return out;
}

} // namespace

bool RaceChronoRczParser::isSessionArchive(const QStringList &memberNames)
{
    bool found = false;
    for (const QString &name : memberNames) {
        const QStringList segments = name.toLower().split(QLatin1Char('/'));
        // A top-level sessions or json folder rules the archive out at once, even if a
        // session.json was already seen. "Track/session.json" is accepted and
        // "sessions/1/session.json" is not. The size test means a plain file called json at the
        // root does not trigger this.
        if (segments.size() > 1 && (segments.first() == QLatin1String("sessions") || segments.first() == QLatin1String("json")))
            return false;
        if (segments.last() == QLatin1String("session.json"))
            found = true;
    }
    return found;
}

ParsedImportSession RaceChronoRczParser::parse(const QString &archiveName, const ArchiveMembers &members,
                                               qint64 maxRecords)
{
    RczRecordBudget budget(maxRecords, archiveName);
    QStringList names;
    for (const auto &member : members)
        names.append(member.first);
    if (!isSessionArchive(names))
        throw ImportParseException(archiveName + QStringLiteral(": not a RaceChrono session archive"));

    // The captures are an optional 2, then kind, device, sub-index, channel and format.
    // "channel_1_100_0_3_1" is channel 3 of a kind 1 stream and lands in baseFiles, while
    // "channel2_5_0_0_10024_3" lands in float64Files under 10024.
    static const QRegularExpression channelFile(QStringLiteral("^channel(2?)_(\\d+)_(\\d+)_(\\d+)_(\\d+)_(\\d+)$"));
    std::optional<Json> description;
    QHash<QString, Json> fragments;
    std::vector<Stream> streams;
    std::map<std::tuple<QString, qint64, qint64, qint64>, size_t> streamIndex;
    for (const auto &[name, loader] : members) {
        const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : name.first(slash);
        const QString base = slash < 0 ? name : name.sliced(slash + 1);
        const QString lowerBase = base.toLower();
        auto member = std::make_shared<CachedMember>(loader);
        if (lowerBase == QLatin1String("session.json")) {
            // The first session.json that reads as an object wins. Later ones are consulted only
            // while none has been readable.
            if (!description)
                description = readJson(member);
            continue;
        }
        if (lowerBase == QLatin1String("sessionfragment.json")) {
            if (auto fragment = readJson(member))
                fragments.insert(folder, *fragment);
            continue;
        }
        const auto match = channelFile.match(base);
        if (!match.hasMatch())
            continue;
        bool ok[5] = {};
        const qint64 kind = match.captured(2).toLongLong(&ok[0]);
        const qint64 device = match.captured(3).toLongLong(&ok[1]);
        const qint64 sub = match.captured(4).toLongLong(&ok[2]);
        const qint64 channel = match.captured(5).toLongLong(&ok[3]);
        const qint64 format = match.captured(6).toLongLong(&ok[4]);
        // The pattern accepts any number of digits, so a number too large for 64 bits fails the
        // conversion and the file is skipped.
        if (!(ok[0] && ok[1] && ok[2] && ok[3] && ok[4]))
            continue;
        const bool second = !match.captured(1).isEmpty();
        std::map<qint64, Member> Stream::*table = nullptr;
        if (!second && format == 1)
            table = &Stream::baseFiles;
        else if (!second && format == 0)
            table = &Stream::int32Files;
        else if (second && format == 3)
            table = &Stream::float64Files;
        else
            continue;
        // The map stores positions, not pointers, because adding to the vector can move its
        // elements. Pointers into streams are taken only after this loop, when the vector no
        // longer grows.
        const auto [at, added] = streamIndex.try_emplace({folder, kind, device, sub}, streams.size());
        if (added)
            streams.push_back(Stream{StreamKey{folder, kind, device, sub}, {}, {}, {}});
        (streams[at->second].*table)[channel] = member;
    }

    // One GPS stream per folder.
    QList<QString> folders;
    QHash<QString, QList<Stream *>> gpsByFolder;
    for (auto &s : streams) {
        // Requiring both base files here is what lets pickPrimary and readGps call at(1) and at(3)
        // without a lookup that could throw.
        if (s.key.kind != 1 || !s.baseFiles.count(1) || !s.baseFiles.count(3))
            continue;
        // The hash has no defined order, so folders keeps the order of first appearance and the
        // result does not vary between runs.
        if (!gpsByFolder.contains(s.key.folder))
            folders.append(s.key.folder);
        gpsByFolder[s.key.folder].append(&s);
    }
    QList<GpsFix> fixes;
    QList<Stream *> primaries;
    qint64 implausible = 0;
    for (const QString &folder : folders) {
        std::optional<Json> fragment;
        if (fragments.contains(folder))
            fragment = fragments.value(folder);
        else if (fragments.contains(QString()))
            fragment = fragments.value(QString());
        Stream *primary = pickPrimary(gpsByFolder.value(folder), fragment);
        fixes += readGps(*primary, budget, implausible);
        primaries.append(primary);
    }
    // Everything below depends on at least one fix, since the first one defines t0.
    if (fixes.isEmpty())
        throw ImportParseException(archiveName + QStringLiteral(": no GPS track in the archive"));

    // Vehicle series.
    QList<VehicleSeries> collected;
    for (auto &s : streams) {
        // Streams of these kinds are left out completely. GPS streams skip the float64 reader but
        // are still searched for heart rate.
        if (s.key.kind == 2 || s.key.kind == 3 || s.key.kind == 8)
            continue;
        if (s.key.kind != 1)
            readVehicleSeries(s, collected, budget, implausible);
        if (auto hr = readInt32HeartRate(s, budget, implausible))
            collected.append(std::move(*hr));
    }
    QList<QList<VehicleSeries>> groups;
    // The folder is left out of this key on purpose of joining: the same channel of the same
    // device in two folders becomes one group. The encoding stays in it, so int32 and float64
    // readings are not mixed.
    std::map<std::tuple<qint64, qint64, qint64, qint64, bool>, qsizetype> groupIndex;
    for (auto &series : collected) {
        const auto [at, added] = groupIndex.try_emplace(
            {series.stream.kind, series.stream.deviceIndex, series.stream.subIndex, series.channelId, series.fromInt32},
            groups.size());
        if (added)
            groups.append({std::move(series)});
        else
            groups[at->second].append(std::move(series));
    }
    QList<VehicleSeries> merged;
    for (const auto &group : groups)
        merged.append(scaledHeartRate(joined(group)));
    // This order settles conflicts below, where the first series to claim a target keeps it. If
    // devices 0 and 1 both send rpm, device 0 fills the sample field and device 1 becomes an extra
    // channel.
    std::stable_sort(merged.begin(), merged.end(), [](const VehicleSeries &a, const VehicleSeries &b) {
        return std::tie(a.stream.deviceIndex, a.channelId, a.stream.kind, a.stream.subIndex, a.fromInt32)
            < std::tie(b.stream.deviceIndex, b.channelId, b.stream.kind, b.stream.subIndex, b.fromInt32);
    });

    // Fixes were appended folder by folder, so they need one common order before the first can
    // serve as time zero.
    std::stable_sort(fixes.begin(), fixes.end(),
                     [](const GpsFix &a, const GpsFix &b) { return a.timestampMs < b.timestampMs; });
    const qint64 t0 = fixes.first().timestampMs;

    ParsedImportSession session;
    session.sourceApp = ImportSourceApp::raceChrono;
    // A step back is named as the clock read, counted from the log's start.
    for (Stream *primary : primaries) {
        primary->clockSteps.shiftElapsed(-t0);
        // Only the GPS streams that supplied the track report their clock steps; steps in other
        // streams are placed but raise no warning.
        primary->clockSteps.appendWarning(session.warnings);
    }
    QList<EngineSeries> engine;
    QList<std::pair<ImportChannelTarget, qint64>> canonicalSources; // target, source channel id
    QList<VehicleSeries> extras;
    // Readings stamped outside any plausible recording time are skipped like out-of-range values.
    qint64 outOfRange = implausible;
    for (const auto &raw : merged) {
        VehicleSeries s = startingAt(raw, t0);
        const auto field = sampleFieldByChannel().find(s.channelId);
        if (field != sampleFieldByChannel().end()
            && std::none_of(engine.begin(), engine.end(), [&](const EngineSeries &e) { return e.field == field->second; })) {
            engine.append({field->second, std::move(s)});
            continue;
        }
        const auto target = seriesIdByChannel().find(s.channelId);
        if (target == seriesIdByChannel().end()
            || std::any_of(canonicalSources.begin(), canonicalSources.end(),
                           [&](const auto &c) { return c.first == target->second; })) {
            extras.append(std::move(s));
            continue;
        }
        QList<qint64> elapsed;
        elapsed.reserve(s.timestampsMs.size());
        for (qint64 ts : s.timestampsMs)
            elapsed.append(saturatingDifference(ts, t0));
        PlausibleReadings kept = filterToPlausibleRange(target->second, elapsed, s.values);
        // When nothing is plausible for the target, the untouched series goes to the extras and
        // its rejects are not counted. The target also stays free for a later series.
        if (kept.values.isEmpty()) {
            extras.append(std::move(s));
            continue;
        }
        outOfRange += kept.rejected;
        canonicalSources.append({target->second, s.channelId});
        session.canonicalSeries.append(ParsedImportExtraChannel::timeOrdered(
            importChannelTargetId(target->second), kept.elapsedMs, importChannelTargetInfo(target->second).unit,
            kept.values));
    }
    if (outOfRange > 0)
        session.warnings.append(ImportWarning::counted(ImportWarningKind::mappedValuesOutOfRange, outOfRange));

    ImportSampleColumns gpsSamples;
    gpsSamples.reserve(fixes.size());
    for (const auto &fix : fixes) {
        ParsedImportSample s;
        s.elapsedMs = saturatingDifference(fix.timestampMs, t0);
        s.latitude = fix.latitude;
        s.longitude = fix.longitude;
        // The speed in metres per second becomes km/h: a raw 10000 was read as 10.0 and is stored
        // as 36.
        if (fix.speedMps)
            s.speedKph = *fix.speedMps * 3.6;
        s.altitudeMetres = fix.altitudeMetres;
        if (fix.bearingDegrees)
            s.headingDegrees = normalizeHeading(*fix.bearingDegrees);
        s.horizontalAccuracyMetres = fix.accuracyMetres;
        s.satelliteCount = fix.satellites;
        gpsSamples.append(s);
    }
    // Frees the fixes before the merged rows are built, to lower peak memory. t0 was copied out
    // earlier, so nothing below needs them.
    fixes = {};
    session.samples = finalizeSamples(mergeInstants(gpsSamples, canonicalSamples(engine, t0)), &session.warnings);
    // Taken after the samples are set, because the lap checks measure against the finished session
    // and not the raw files.
    const qint64 duration = session.durationMs();

    session.metadata.title = jsonText(description, "title");
    session.metadata.trackName = jsonText(description, "trackName");
    session.metadata.startedAt = QDateTime::fromMSecsSinceEpoch(t0, Qt::UTC);
    session.metadata.sourceFiles = QStringList{archiveName};
    session.lapBoundariesMs = lapBoundaries(description, t0, duration);
    if (const auto [listed, covered] = lapCoverage(description, t0, duration); covered < listed)
        session.warnings.append({ImportWarningKind::archiveLapsBeyondData, covered, std::nullopt, listed});

    QSet<QString> extraIds;
    int dropped = 0;
    for (const auto &s : extras) {
        const QString id = ParsedImportExtraChannel::slugify(channelLabel(s.channelId));
        // Channels are dropped when their label gives no id, when the id is already used, or when
        // 64 extras exist. The first series in the sorted order keeps a shared id, and the losses
        // are reported as one count.
        if (id.isEmpty() || extraIds.contains(id) || session.extraChannels.size() >= 64) {
            ++dropped;
            continue;
        }
        extraIds.insert(id);
        QList<qint64> elapsed;
        elapsed.reserve(s.timestampsMs.size());
        for (qint64 ts : s.timestampsMs)
            elapsed.append(saturatingDifference(ts, t0));
        session.extraChannels.append(ParsedImportExtraChannel::timeOrdered(
            id, elapsed, raceChronoChannelUnit(s.channelId), s.values));
    }
    if (dropped > 0)
        session.warnings.append(ImportWarning::counted(ImportWarningKind::extraChannelsDropped, dropped));

    // Records which source channel filled each target, so the mapping remains visible after
    // import. Sample fields come first, then the separate series.
    for (const auto &e : engine)
        session.channelSourceLabels.append(
            {importChannelTargetId(e.field), channelLabel(e.series.channelId)});
    for (const auto &[target, channel] : canonicalSources)
        session.channelSourceLabels.append({importChannelTargetId(target), channelLabel(channel)});
    return session;
}

} // namespace quintrel
