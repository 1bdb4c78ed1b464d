#include "quintrel_core/features/session_import/data/imported_session_writer.h"

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/lap_timing_processor.h"
#include "quintrel_core/features/laps/domain/sector_integrity_diagnostics.h"
#include "quintrel_core/features/session/domain/session_gps_placement.h"
#include "quintrel_core/features/session_import/data/imported_gps_rows.h"
#include "quintrel_core/features/session_import/domain/import_clock.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/parallel_parts.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QDateTime>
#include <QtCore/QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <tuple>
#include <map>
#include <vector>

namespace quintrel {

namespace {

constexpr qint64 kVehicleCarryMs = 1000;
// Vehicle rows handed to the writer at once, so it writes them in blocks; a long log never holds
// all its rows.
constexpr std::size_t kRowsPerBatch = 16384;
// Extra-channel rows made by one part of a batch.
constexpr std::size_t kRowsPerStretch = 2048;

// Awaits a batch's append, then the fill of the next batch even when the append failed (the
// worker fills a batch the caller's frame holds), and rethrows the append's failure after. Gives
// whether rows are left after the next batch; false without one.
QCoro::Task<bool> appendedThenFilled(std::optional<QCoro::Task<>> appending, std::optional<QCoro::Task<bool>> nextFilling)
{
    std::exception_ptr appendFailure;
    try {
        if (appending)
            co_await *appending;
    } catch (...) {
        appendFailure = std::current_exception();
    }
    bool moreAfter = false;
    if (nextFilling)
        moreAfter = co_await *nextFilling;
    if (appendFailure)
        std::rethrow_exception(appendFailure);
    co_return moreAfter;
}

std::optional<qint64> roundedWriterValue(std::optional<double> value)
{
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return std::llround(*value);
}

// The vehicle channels a canonical series can fill, in the order of kWriterColumnIds.
enum class WriterColumn {
    massAirFlow,
    timingAdvance,
    oilTemperature,
    intakeAirTemperature,
    ambientAirTemperature,
    manifoldPressure,
    boostPressure,
    barometricPressure,
    fuelLevel,
    fuelRate,
    batteryVoltage,
    tyrePressureFl,
    tyrePressureFr,
    tyrePressureRl,
    tyrePressureRr,
    tyreTemperatureFl,
    tyreTemperatureFr,
    tyreTemperatureRl,
    tyreTemperatureRr,
    count
};

constexpr const char *kWriterColumnIds[] = {
    "mass_air_flow",       "timing_advance",      "oil_temperature",     "intake_air_temperature",
    "ambient_air_temperature", "manifold_pressure", "boost_pressure",   "barometric_pressure",
    "fuel_level",          "fuel_rate",           "battery_voltage",     "tyre_pressure_fl",
    "tyre_pressure_fr",    "tyre_pressure_rl",    "tyre_pressure_rr",    "tyre_temperature_fl",
    "tyre_temperature_fr", "tyre_temperature_rl", "tyre_temperature_rr"};
static_assert(std::size(kWriterColumnIds) == std::size_t(WriterColumn::count));

constexpr int kOtherWriterColumn = -1;

int writerColumnIndex(const QString &id)
{
    for (std::size_t i = 0; i < std::size(kWriterColumnIds); ++i) {
        if (id == QLatin1String(kWriterColumnIds[i]))
            return int(i);
    }
    return kOtherWriterColumn;
}

// The canonical readings of one instant: a bit per present column. A series the file has but
// the vehicle file does not carry still makes the instant a row.
struct WriterInstant {
    qint64 elapsedMs = 0;
    quint32 present = 0;
    std::array<double, std::size_t(WriterColumn::count)> values{};

    std::optional<double> value(WriterColumn c) const
    {
        return present & (1u << unsigned(c)) ? std::optional<double>(values[std::size_t(c)]) : std::nullopt;
    }
    bool has(WriterColumn c) const { return present & (1u << unsigned(c)); }
    void set(int c, double v)
    {
        if (c == kOtherWriterColumn)
            return;
        present |= 1u << unsigned(c);
        values[std::size_t(c)] = v;
    }
};

void fillImportedObdRow(TelemetrySampleRecord &r, const ParsedImportSample *s, qint64 instantMs,
                        const SampleInstant &base, const WriterInstant *columns)
{
    r = TelemetrySampleRecord{};
    r.elapsedMs = instantMs;
    r.timestamp = base.plusMicros(instantMs * 1000);
    if (s) {
        r.speedKph = roundedWriterValue(s->speedKph);
        if (s->rpm)
            r.rpm = *s->rpm;
        r.throttlePositionPercent = s->throttlePlate;
        r.acceleratorPedalPositionPercent = s->acceleratorPedal;
        r.brakePositionPercent = s->brake;
        r.engineLoadPercent = s->engineLoad;
        if (s->coolant)
            r.coolantTemperatureCelsius = *s->coolant;
        if (s->gear)
            r.selectedGear = *s->gear;
    }
    r.gearReported = false;
    if (!columns || !columns->present)
        return;
    const auto column = [columns](WriterColumn c) { return columns->value(c); };
    r.massAirFlowGramsPerSecond = column(WriterColumn::massAirFlow);
    r.timingAdvanceDegrees = column(WriterColumn::timingAdvance);
    r.oilTemperatureCelsius = roundedWriterValue(column(WriterColumn::oilTemperature));
    r.intakeAirTemperatureCelsius = roundedWriterValue(column(WriterColumn::intakeAirTemperature));
    r.ambientAirTemperatureCelsius = roundedWriterValue(column(WriterColumn::ambientAirTemperature));
    r.manifoldAbsolutePressureKpa = roundedWriterValue(column(WriterColumn::manifoldPressure));
    r.reportedManifoldRelativePressureKpa = column(WriterColumn::boostPressure);
    r.barometricPressureKpa = column(WriterColumn::barometricPressure);
    r.fuelLevelPercent = column(WriterColumn::fuelLevel);
    r.fuelRateLitresPerHour = column(WriterColumn::fuelRate);
    r.batteryVoltage = column(WriterColumn::batteryVoltage);
    r.tyrePressureFlKpa = column(WriterColumn::tyrePressureFl);
    r.tyrePressureFrKpa = column(WriterColumn::tyrePressureFr);
    r.tyrePressureRlKpa = column(WriterColumn::tyrePressureRl);
    r.tyrePressureRrKpa = column(WriterColumn::tyrePressureRr);
    r.tyreTemperatureFlCelsius = column(WriterColumn::tyreTemperatureFl);
    r.tyreTemperatureFrCelsius = column(WriterColumn::tyreTemperatureFr);
    r.tyreTemperatureRlCelsius = column(WriterColumn::tyreTemperatureRl);
    r.tyreTemperatureRrCelsius = column(WriterColumn::tyreTemperatureRr);
}

qsizetype writerEntryCount(const ParsedImportExtraChannel &c)
{
    return std::min(c.elapsedMs.size(), c.values.size());
}

void carryBarometricOntoManifoldRows(std::vector<WriterInstant> &rows)
{
    std::optional<double> running;
    for (const auto &row : rows) {
        if (row.has(WriterColumn::barometricPressure)) {
            running = row.value(WriterColumn::barometricPressure);
            break;
        }
    }
    if (!running)
        return;
    for (auto &row : rows) {
        if (row.has(WriterColumn::barometricPressure))
            running = row.value(WriterColumn::barometricPressure);
        else if (row.has(WriterColumn::manifoldPressure))
            row.set(int(WriterColumn::barometricPressure), *running);
    }
}

// The canonical series merged by instant, in time order; at one instant of one series the
// later reading wins.
std::vector<WriterInstant> importedCanonicalInstants(const ParsedImportSession &log)
{
    struct Entry {
        qint64 elapsedMs;
        int column;
        double value;
    };
    std::vector<Entry> entries;
    qsizetype total = 0;
    for (const auto &series : log.canonicalSeries)
        total += writerEntryCount(series);
    entries.reserve(static_cast<size_t>(total));
    for (const auto &series : log.canonicalSeries) {
        if (series.values.isEmpty() || series.id == QLatin1String("heart_rate"))
            continue;
        const int column = writerColumnIndex(series.id);
        const qsizetype n = writerEntryCount(series);
        for (qsizetype i = 0; i < n; ++i)
            entries.push_back({series.elapsedMs[i], column, series.values[i]});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.elapsedMs < b.elapsedMs; });
    std::vector<WriterInstant> instants;
    for (const auto &e : entries) {
        if (instants.empty() || instants.back().elapsedMs != e.elapsedMs)
            instants.push_back(WriterInstant{e.elapsedMs, 0, {}});
        instants.back().set(e.column, e.value);
    }
    carryBarometricOntoManifoldRows(instants);
    return instants;
}

// The vehicle rows of a log, one at a time: the samples with an engine reading merged with the
// canonical instants, which carry the last engine sample for up to kVehicleCarryMs. Rows are
// made as they are written, so a long log never holds them all.
class ImportedObdRowSource {
public:
    ImportedObdRowSource(const ParsedImportSession &log, SampleInstant base)
        : m_samples(log.samples)
        , m_instants(importedCanonicalInstants(log))
        , m_base(base)
    {
    }

    bool next(TelemetrySampleRecord &row)
    {
        while (m_k < m_samples.size() || m_j < m_instants.size()) {
            if (m_j == m_instants.size()
                || (m_k < m_samples.size() && m_samples.elapsedMs(m_k) < m_instants[m_j].elapsedMs)) {
                const qsizetype k = m_k++;
                if (!m_samples.hasEngineField(k))
                    continue;
                m_carried = m_samples[k];
                fillImportedObdRow(row, &*m_carried, m_carried->elapsedMs, m_base, nullptr);
                return true;
            }
            const WriterInstant &instant = m_instants[m_j++];
            const ParsedImportSample *rowSample = nullptr;
            if (m_k < m_samples.size() && m_samples.elapsedMs(m_k) == instant.elapsedMs) {
                if (m_samples.hasEngineField(m_k)) {
                    m_carried = m_samples[m_k];
                    rowSample = &*m_carried;
                }
                ++m_k;
            }
            if (!rowSample && m_carried && instant.elapsedMs - m_carried->elapsedMs <= kVehicleCarryMs)
                rowSample = &*m_carried;
            fillImportedObdRow(row, rowSample, instant.elapsedMs, m_base, &instant);
            return true;
        }
        return false;
    }

private:
    const ImportSampleColumns &m_samples;
    std::vector<WriterInstant> m_instants;
    SampleInstant m_base;
    qsizetype m_k = 0;
    std::size_t m_j = 0;
    std::optional<ParsedImportSample> m_carried; // the last sample with an engine reading
};

std::optional<qint64> importedNominalRateHz(std::optional<qint64> first, std::optional<qint64> last, qint64 count)
{
    if (count <= 1 || !first || !last || *last - *first <= 0)
        return std::nullopt;
    return std::clamp<qint64>(std::llround((count - 1) * 1000.0 / static_cast<double>(*last - *first)), 1, 1000);
}

struct ImportedCanBusResult {
    CanBusSampleFileResult file;
    std::optional<qint64> nominalRateHz;
};

// The rows of a log's extra channels, one per instant at which any of them has a reading; at
// one instant the later of two readings under one slug wins.
class ImportedExtraRowSource {
public:
    ImportedExtraRowSource(QList<ParsedImportExtraChannel> channels, SampleInstant base)
        : m_channels(std::move(channels))
        , m_base(base)
        , m_cursors(m_channels.size(), 0)
    {
        for (const auto &c : m_channels)
            m_slugs.append(ParsedImportExtraChannel::slugify(c.id));
    }

    // Whether every channel's readings are in time order, so that a stretch of time can be made
    // apart from the others.
    bool inTimeOrder() const
    {
        for (const auto &c : m_channels) {
            const auto begin = c.elapsedMs.begin();
            if (!std::is_sorted(begin, begin + writerEntryCount(c)))
                return false;
        }
        return true;
    }

    // The first and last reading time and the most readings of one channel.
    std::optional<std::tuple<qint64, qint64, qsizetype>> extent() const
    {
        std::optional<std::tuple<qint64, qint64, qsizetype>> found;
        for (const auto &c : m_channels) {
            const qsizetype n = writerEntryCount(c);
            if (n == 0)
                continue;
            if (!found)
                found.emplace(c.elapsedMs[0], c.elapsedMs[n - 1], n);
            auto &[first, last, most] = *found;
            first = std::min(first, c.elapsedMs[0]);
            last = std::max(last, c.elapsedMs[n - 1]);
            most = std::max(most, n);
        }
        return found;
    }

    // The rows of the instants in [from, to); only for channels in time order. Reads nothing
    // but the channels, so stretches can be made side by side.
    std::vector<SessionCanBusSample> rowsBetween(qint64 from, qint64 to) const
    {
        QList<qsizetype> cursors(m_channels.size());
        QList<qsizetype> ends(m_channels.size());
        for (qsizetype c = 0; c < m_channels.size(); ++c) {
            const auto begin = m_channels[c].elapsedMs.begin();
            const auto end = begin + writerEntryCount(m_channels[c]);
            cursors[c] = std::lower_bound(begin, end, from) - begin;
            ends[c] = std::lower_bound(begin, end, to) - begin;
        }
        // Copies of the slugs of this stretch's own: rows made side by side would otherwise all
        // count references on the same strings.
        QStringList slugs;
        for (const QString &slug : m_slugs)
            slugs.append(QString(slug.constData(), slug.size()));
        std::vector<SessionCanBusSample> rows;
        while (next(rows.emplace_back(), cursors, ends, slugs)) {
        }
        rows.pop_back();
        return rows;
    }

    // Appends up to `limit` rows to `rows`; false once the channels are spent.
    bool fill(std::vector<SessionCanBusSample> &rows, std::size_t limit)
    {
        QList<qsizetype> ends(m_channels.size());
        for (qsizetype c = 0; c < m_channels.size(); ++c)
            ends[c] = writerEntryCount(m_channels[c]);
        while (rows.size() < limit) {
            if (!next(rows.emplace_back(), m_cursors, ends, m_slugs)) {
                rows.pop_back();
                return false;
            }
        }
        return true;
    }

private:
    bool next(SessionCanBusSample &row, QList<qsizetype> &cursors, const QList<qsizetype> &ends, const QStringList &slugs) const
    {
        std::optional<qint64> instant;
        for (qsizetype c = 0; c < m_channels.size(); ++c) {
            if (cursors[c] < ends[c])
                instant = std::min(instant.value_or(m_channels[c].elapsedMs[cursors[c]]), m_channels[c].elapsedMs[cursors[c]]);
        }
        if (!instant)
            return false;
        row.elapsedMs = *instant;
        row.timestamp = m_base.plusMicros(*instant * 1000);
        row.values.reserve(m_channels.size());
        for (qsizetype c = 0; c < m_channels.size(); ++c) {
            while (cursors[c] < ends[c] && m_channels[c].elapsedMs[cursors[c]] == *instant) {
                row.values.insert(slugs[c], m_channels[c].values[cursors[c]]);
                ++cursors[c];
            }
        }
        return true;
    }

    QList<ParsedImportExtraChannel> m_channels;
    SampleInstant m_base;
    QList<qsizetype> m_cursors;
    QStringList m_slugs;
};

// The next batch of rows, made on the calling worker: stretches of time side by side where the
// channels are in time order, else in one pass from where the last batch ended.
class ImportedExtraRowBatches {
public:
    explicit ImportedExtraRowBatches(std::shared_ptr<ImportedExtraRowSource> source)
        : m_source(std::move(source))
    {
        if (const auto extent = m_source->extent(); extent && m_source->inTimeOrder()) {
            const auto [first, last, most] = *extent;
            m_next = first;
            m_last = last;
            // A stretch holds about kRowsPerStretch rows when the readings are evenly spread, and
            // a batch about kRowsPerBatch rows: in small stretches, so that helpers that start
            // late, on a busy pool, still find some left to make. A row holds a map of its
            // readings, so the batch is not scaled up with the pool: two batches are alive at
            // once (one written while the next is made), and on a large pool batches of a batch
            // per thread held a long log's every row.
            m_stretchMs = std::max<qint64>(1, (last - first) * qint64(kRowsPerStretch) / std::max<qint64>(1, most));
            m_stretches = int(kRowsPerBatch / kRowsPerStretch);
        }
    }

    // False once the rows are spent; `rows` may be empty before that.
    bool fill(std::vector<SessionCanBusSample> &rows)
    {
        rows.clear();
        if (!m_next)
            return m_source->fill(rows, kRowsPerBatch);
        if (*m_next > m_last)
            return false;
        const qint64 from = *m_next;
        std::vector<std::vector<SessionCanBusSample>> parts(static_cast<std::size_t>(m_stretches));
        runParallelParts(m_stretches, [&](int k) {
            parts[static_cast<std::size_t>(k)] = m_source->rowsBetween(from + k * m_stretchMs, from + (k + 1) * m_stretchMs);
        });
        std::size_t total = 0;
        for (const auto &part : parts)
            total += part.size();
        rows.reserve(total);
        for (auto &part : parts)
            std::move(part.begin(), part.end(), std::back_inserter(rows));
        m_next = from + m_stretches * m_stretchMs;
        return *m_next <= m_last;
    }

private:
    std::shared_ptr<ImportedExtraRowSource> m_source;
    std::optional<qint64> m_next;
    qint64 m_last = 0;
    qint64 m_stretchMs = 1;
    int m_stretches = 1;
};

QCoro::Task<std::optional<ImportedCanBusResult>> writeImportedExtraChannels(ImportedSessionSink &sink,
                                                                           QList<ParsedImportExtraChannel> channels,
                                                                           SampleInstant base, QString sessionId)
{
    if (channels.isEmpty())
        co_return std::nullopt;
    QStringList tokens;
    for (const auto &c : channels)
        tokens.append(c.columnToken());
    auto opening = sink.openCanBusSampleWriter(sessionId, tokens);
    auto writer = co_await opening;
    std::optional<qint64> first;
    std::optional<qint64> last;
    qint64 count = 0;
    std::exception_ptr failure;
    try {
        // The rows are made on workers a batch at a time, so this loop stays free for the other
        // streams, and the next batch is made while the last one is formatted and written.
        const auto batches =
            std::make_shared<ImportedExtraRowBatches>(std::make_shared<ImportedExtraRowSource>(std::move(channels), base));
        const auto batch = std::make_shared<std::vector<SessionCanBusSample>>();
        const auto fill = [batches, batch] { return batches->fill(*batch); };
        auto firstFilling = runOnWorker(fill);
        bool more = co_await firstFilling;
        for (;;) {
            std::optional<QCoro::Task<>> appending;
            if (!batch->empty()) {
                if (!first)
                    first = batch->front().elapsedMs;
                last = batch->back().elapsedMs;
                count += static_cast<qint64>(batch->size());
                appending.emplace(writer->appendAll(std::exchange(*batch, {})));
            }
            std::optional<QCoro::Task<bool>> nextFilling;
            if (more)
                nextFilling.emplace(runOnWorker(fill));
            auto settling = appendedThenFilled(std::move(appending), std::move(nextFilling));
            const bool moreAfter = co_await settling;
            if (!more)
                break;
            more = moreAfter;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            auto closing = writer->close();
            co_await closing;
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    auto closing = writer->close();
    // g++ 12 destroys a temporary of a co_await written inside braces twice: await first.
    CanBusSampleFileResult file = co_await closing;
    ImportedCanBusResult result{std::move(file), importedNominalRateHz(first, last, count)};
    co_return result;
}

QCoro::Task<std::optional<HeartRateSampleFileResult>> writeImportedHeartRate(ImportedSessionSink &sink,
                                                                             std::optional<ParsedImportExtraChannel> series,
                                                                             SampleInstant base, QString sessionId)
{
    if (!series || series->values.isEmpty())
        co_return std::nullopt;
    auto opening = sink.openHeartRateSampleWriter(sessionId);
    auto writer = co_await opening;
    std::exception_ptr failure;
    try {
        const qsizetype n = writerEntryCount(*series);
        for (qsizetype i = 0; i < n; ++i) {
            if (i + 1 < n && series->elapsedMs[i + 1] == series->elapsedMs[i])
                continue;
            HeartRateSampleRecord r{series->elapsedMs[i], base.plusMicros(series->elapsedMs[i] * 1000),
                                    std::llround(series->values[i]), std::nullopt};
            auto appending = writer->append(SessionHeartRateSample(r));
            co_await appending;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            auto closing = writer->close();
            co_await closing;
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    auto closing = writer->close();
    HeartRateSampleFileResult result = co_await closing;
    if (!result.path)
        co_return std::nullopt;
    co_return result;
}

// Writes every row, closing the writer also when a row fails, so its file handle never leaks.
QCoro::Task<GpsSampleFileResult> writeImportedGpsRows(std::shared_ptr<GpsSampleWriter> writer, const GpsSampleList &rows)
{
    std::exception_ptr failure;
    try {
        auto appending = writer->appendAll(rows);
        co_await appending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            auto closing = writer->close();
            co_await closing;
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    auto closing = writer->close();
    GpsSampleFileResult result = co_await closing;
    co_return result;
}

template <typename Rows>
std::optional<qint64> medianFixIntervalOf(const Rows &rows)
{
    std::vector<qint64> intervals;
    intervals.reserve(std::size_t(rows.size()));
    std::optional<std::pair<double, double>> lastFix;
    qint64 lastElapsed = 0;
    for (std::size_t i = 0; i < std::size_t(rows.size()); ++i) {
        const SessionGpsSample &row = rows[i];
        const auto lat = row.latitude();
        const auto lon = row.longitude();
        if (!lat || !lon)
            continue;
        if (lastFix && lastFix->first == *lat && lastFix->second == *lon)
            continue;
        if (lastFix && row.elapsedMs() - lastElapsed > 0)
            intervals.push_back(row.elapsedMs() - lastElapsed);
        lastFix = std::make_pair(*lat, *lon);
        lastElapsed = row.elapsedMs();
    }
    if (intervals.size() < 3)
        return std::nullopt;
    std::sort(intervals.begin(), intervals.end());
    const qint64 median = intervals[intervals.size() / 2];
    return median > 0 ? std::optional<qint64>(median) : std::nullopt;
}

// The vehicle rows from the first, already made, to the last; `written` counts them.
QCoro::Task<ObdSampleFileResult> writeImportedObdRows(std::shared_ptr<ObdSampleWriter> writer, ImportedObdRowSource &rows,
                                                      TelemetrySampleRecord &row, qint64 &written)
{
    std::exception_ptr failure;
    try {
        // The rows are made on a worker a batch at a time, so this loop stays free for the other
        // streams, and the next batch is made while the last one is formatted and written. The
        // source and the row are the caller's, and it waits for this.
        const auto fillInto = [&rows, &row](std::vector<SessionTelemetrySample> &batch) {
            return [&batch, &rows, &row] {
                batch.reserve(kRowsPerBatch);
                bool left = true;
                while (left && batch.size() < kRowsPerBatch) {
                    batch.emplace_back(row);
                    left = rows.next(row);
                }
                return left;
            };
        };
        std::vector<SessionTelemetrySample> batch;
        auto firstFill = fillInto(batch);
        auto firstFilling = runOnWorker(std::move(firstFill));
        bool more = co_await firstFilling;
        for (;;) {
            const auto rowsInBatch = static_cast<qint64>(batch.size());
            std::optional<QCoro::Task<>> appending(writer->appendAll(std::exchange(batch, {})));
            std::optional<QCoro::Task<bool>> nextFilling;
            if (more) {
                auto nextFill = fillInto(batch);
                nextFilling.emplace(runOnWorker(std::move(nextFill)));
            }
            auto settling = appendedThenFilled(std::move(appending), std::move(nextFilling));
            const bool moreAfter = co_await settling;
            written += rowsInBatch;
            if (!more)
                break;
            more = moreAfter;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            auto closing = writer->close();
            co_await closing;
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    auto closing = writer->close();
    ObdSampleFileResult result = co_await closing;
    co_return result;
}

QCoro::Task<std::optional<GpsSampleFileResult>> writeImportedGpsStream(ImportedSessionSink &sink, QString sessionId,
                                                                        GpsSampleList rows)
{
    if (rows.empty())
        co_return std::nullopt;
    auto opening = sink.openGpsSampleWriter(sessionId);
    auto writer = co_await opening;
    auto writing = writeImportedGpsRows(writer, rows);
    GpsSampleFileResult result = co_await writing;
    co_return result;
}

// `rows` and `row` belong to the caller, which awaits this before they go.
QCoro::Task<std::optional<ObdSampleFileResult>> writeImportedObdStream(ImportedSessionSink &sink, QString sessionId,
                                                                        bool hasRows, ImportedObdRowSource &rows,
                                                                        TelemetrySampleRecord &row, qint64 &written)
{
    if (!hasRows)
        co_return std::nullopt;
    auto opening = sink.openObdSampleWriter(sessionId);
    auto writer = co_await opening;
    auto writing = writeImportedObdRows(writer, rows, row, written);
    ObdSampleFileResult result = co_await writing;
    co_return result;
}

// After a failed write or save: the caller's error is what counts, a failed clean-up is logged.
QCoro::Task<> discardWrittenStreams(ImportedSessionSink &sink, QString sessionId)
{
    try {
        auto discarding = sink.discardImportedStreams(sessionId);
        co_await discarding;
    } catch (...) {
        AppLog::of("session_import")
            .warning(QStringLiteral("Streams of a failed import could not be removed."), Json{{"sessionId", sessionId}});
    }
}

} // namespace

std::optional<qint64> medianGpsFixIntervalMsForTesting(const std::vector<SessionGpsSample> &rows)
{
    return medianFixIntervalOf(rows);
}

ImportedSessionWriter::ImportedSessionWriter(std::shared_ptr<ImportedSessionSink> sink, const Clock &clock)
    : m_sink(std::move(sink))
    , m_clock(clock)
{
}

QCoro::Task<QString> ImportedSessionWriter::newSessionId()
{
    auto loading = m_sink->loadSessions();
    const QList<SessionRecordingSummary> library = co_await loading;
    QSet<QString> taken;
    for (const SessionRecordingSummary &s : library) {
        taken.insert(s.id);
        taken.insert(s.storageKey());
    }
    const auto idOf = [](qint64 us) { return QStringLiteral("session-") + QString::number(us); };
    qint64 us = std::max(m_clock.nowUtcUs(), m_lastIdUs + 1);
    while (taken.contains(idOf(us)))
        ++us;
    m_lastIdUs = us;
    co_return idOf(us);
}

QCoro::Task<SessionRecordingSummary> ImportedSessionWriter::importSession(ImportSessionRequest request)
{
    auto naming = newSessionId();
    const QString sessionId = co_await naming;
    const ParsedImportSession &log = request.session;
    const QDateTime now = m_clock.nowUtc();
    const qint64 duration = log.durationMs();

    std::optional<int> sourceOffset;
    if (log.metadata.startedAt)
        sourceOffset = importedSessionClock(duration, log.metadata.utcOffsetMinutes, *log.metadata.startedAt).utcOffsetMinutes;
    QDateTime start;
    if (request.startedAtOverride)
        start = sourceOffset ? instantOfClockReading(*request.startedAtOverride, *sourceOffset) : *request.startedAtOverride;
    else if (log.metadata.startedAt)
        start = *log.metadata.startedAt;
    else
        start = now;
    const ImportedSessionClock clock = importedSessionClock(duration, sourceOffset, start);
    const SampleInstant base = SampleInstant::fromDateTime(start.toLocalTime());

    ImportedObdRowSource obdRows(log, base);
    TelemetrySampleRecord obdRow;
    const bool hasObdRows = obdRows.next(obdRow);
    qint64 obdRowCount = 0;

    QList<ParsedImportExtraChannel> extras;
    for (const auto &c : log.extraChannels) {
        if (!c.values.isEmpty() && !ParsedImportExtraChannel::slugify(c.id).isEmpty())
            extras.append(c);
    }
    std::optional<ParsedImportExtraChannel> heartSeries;
    if (const auto *series = log.canonicalSeriesFor(QStringLiteral("heart_rate")))
        heartSeries = *series;
    // The streams are written side by side: their files are independent, and the rows of each
    // are made and formatted on workers while the GPS table and the laps are made.
    auto writingObd = writeImportedObdStream(*m_sink, sessionId, hasObdRows, obdRows, obdRow, obdRowCount);
    auto writingExtras = writeImportedExtraChannels(*m_sink, std::move(extras), base, sessionId);
    auto writingHeart = writeImportedHeartRate(*m_sink, std::move(heartSeries), base, sessionId);

    // From here on nothing leaves before the streams above have ended: they read this frame.
    std::exception_ptr writeFailure;
    GpsSampleList gpsList;
    try {
        // Made on a worker, so that this loop serves the streams above meanwhile. Columns, not
        // records: a record per fix would cost an hour-long log hundreds of MB.
        auto build = [&log, base] { return importedGpsRows(log.samples, base); };
        auto building = runOnWorker(std::move(build));
        gpsList = co_await building;
    } catch (...) {
        writeFailure = std::current_exception();
    }
    auto writingGps = writeImportedGpsStream(*m_sink, sessionId, gpsList);

    // The laps need only the rows, not their files: worked out on a worker while they are written.
    std::vector<SessionLapSummary> laps;
    std::optional<qint64> medianInterval;
    const qint64 gpsRowCount = gpsList.size();
    if (!writeFailure) {
        try {
            struct Timing {
                std::vector<SessionLapSummary> laps;
                std::optional<qint64> medianInterval;
            };
            // The fix interval and the laps read only the rows: worked out side by side.
            auto time = [gpsList, line = request.track.startFinishLine, duration] {
                Timing timing;
                runParallelParts(line ? 2 : 1, [&](int part) {
                    if (part == 0)
                        timing.medianInterval = medianFixIntervalOf(gpsList);
                    else
                        timing.laps = recomputeRecordedLaps(gpsList, *line, std::chrono::milliseconds(duration));
                });
                return timing;
            };
            auto timing = runOnWorker(std::move(time));
            Timing timed = co_await timing;
            laps = std::move(timed.laps);
            medianInterval = timed.medianInterval;
        } catch (...) {
            writeFailure = std::current_exception();
        }
    }

    // Every stream ends before any is discarded; the first failure, in stream order, is the one reported.
    std::optional<GpsSampleFileResult> gpsFile;
    std::optional<ObdSampleFileResult> obdFile;
    std::optional<ImportedCanBusResult> canBus;
    std::optional<HeartRateSampleFileResult> heart;
    const auto keepFirst = [&writeFailure](std::exception_ptr failure) {
        if (!writeFailure)
            writeFailure = std::move(failure);
    };
    try {
        gpsFile = co_await writingGps;
    } catch (...) {
        keepFirst(std::current_exception());
    }
    try {
        obdFile = co_await writingObd;
    } catch (...) {
        keepFirst(std::current_exception());
    }
    try {
        canBus = co_await writingExtras;
    } catch (...) {
        keepFirst(std::current_exception());
    }
    try {
        heart = co_await writingHeart;
    } catch (...) {
        keepFirst(std::current_exception());
    }
    if (writeFailure) {
        auto discarding = discardWrittenStreams(*m_sink, sessionId);
        co_await discarding;
        std::rethrow_exception(writeFailure);
    }

    if (request.track.startFinishLine) {
        logMissedStartFinishCrossings({sessionId, request.track.id, request.track.layoutId, QStringLiteral("import")},
                                      gpsList, laps, request.track.segments, *request.track.startFinishLine);
    }

    const auto deviceRate = log.metadata.deviceUpdateRateHz;
    std::optional<qint64> gpsRate;
    if (deviceRate && std::isfinite(*deviceRate))
        gpsRate = std::clamp<qint64>(std::llround(*deviceRate), 1, 50);
    else if (medianInterval)
        gpsRate = std::clamp<qint64>(std::llround(1000.0 / static_cast<double>(*medianInterval)), 1, 50);
    std::optional<qint64> sparsityInterval = medianInterval;
    if (!sparsityInterval && deviceRate && *deviceRate > 0)
        sparsityInterval = std::llround(1000.0 / *deviceRate);
    const GpsSparsity sparsity = GpsSparsity::assess(laps, sparsityInterval);
    QStringList issues;
    if (sparsity.sparse) {
        issues.append(QStringLiteral("gps_sparse"));
        AppLog::of("session_import")
            .warning(QStringLiteral("Imported GPS fixes too sparse to draw the laps; flagged gps_sparse."),
                     Json{{"sessionId", sessionId},
                          {"importSource", importSourceAppId(log.sourceApp)},
                          {"medianFixIntervalMs", sparsityInterval ? Json(*sparsityInterval) : Json()},
                          {"fixesPerLap", sparsity.fixesPerLap ? Json(std::llround(*sparsity.fixesPerLap)) : Json()}});
    }

    QList<SessionTelemetryStreamSummary> streams;
    if (obdFile && obdFile->path) {
        SessionTelemetryStreamSummary obd{QStringLiteral("obd"), QStringLiteral("obd"), QStringLiteral("csv"), 4};
        obd.localPath = obdFile->path;
        obd.contentType = QStringLiteral("text/csv");
        obd.sampleCount = obdFile->sampleCount;
        obd.fileSizeBytes = obdFile->sizeBytes;
        obd.nominalSampleRateHz = 20;
        obd.gearSource = obdFile->gearSource;
        obd.captureClock = obdFile->captureClock;
        streams.append(obd);
    }
    if (gpsFile && gpsFile->path) {
        SessionTelemetryStreamSummary gps{QStringLiteral("gps"), QStringLiteral("gps"), QStringLiteral("csv"), 1};
        gps.localPath = gpsFile->path;
        gps.contentType = QStringLiteral("text/csv");
        gps.sampleCount = gpsFile->sampleCount;
        gps.fileSizeBytes = gpsFile->sizeBytes;
        gps.nominalSampleRateHz = gpsRate;
        streams.append(gps);
    }
    if (canBus && canBus->file.path)
        streams.append(SessionTelemetryStreamSummary::canBusCsv(*canBus->file.path, canBus->file.sizeBytes,
                                                                canBus->file.sampleCount, canBus->nominalRateHz));
    if (heart && heart->path)
        streams.append(SessionTelemetryStreamSummary::heartRateCsv(*heart->path, heart->sizeBytes, heart->sampleCount,
                                                                   heart->nominalSampleRateHz
                                                                       ? std::optional<qint64>(*heart->nominalSampleRateHz)
                                                                       : std::nullopt));

    SessionRecordingSummary s;
    s.id = sessionId;
    s.localKey = sessionId;
    s.carId = request.carId;
    s.carName = request.carName;
    s.carMaxRpm = request.carMaxRpm;
    s.forwardGearCount = request.forwardGearCount;
    s.vehicleType = request.vehicleType;
    s.coastProfile = request.coastProfile;
    s.trackId = request.track.id;
    s.trackName = request.track.name;
    s.layoutId = request.track.layoutId;
    s.layoutName = request.track.layoutName;
    s.startedAt = clock.startedAt;
    s.stoppedAt = clock.endedAt;
    s.recordedUtcOffsetMinutes = clock.utcOffsetMinutes;
    s.phase = SessionRecordingPhase::complete;
    s.telemetrySampleCount = gpsRowCount + obdRowCount;
    s.laps = QList<SessionLapSummary>(laps.begin(), laps.end());
    s.lapCount = std::count_if(laps.begin(), laps.end(), [](const SessionLapSummary &l) { return l.type == SessionLapType::timed; });
    const QString label = importSourceAppLabel(log.sourceApp);
    s.gpsName = label;
    if (hasObdRows)
        s.obdName = label;
    if (heart)
        s.heartRateName = label;
    if (obdFile) {
        s.obdDataPath = obdFile->path;
        s.obdFileSizeBytes = obdFile->sizeBytes;
        s.obdNominalSampleRateHz = 20;
    }
    if (gpsFile) {
        s.gpsDataPath = gpsFile->path;
        s.gpsFileSizeBytes = gpsFile->sizeBytes;
        if (gpsFile->path)
            s.gpsNominalSampleRateHz = gpsRate;
    }
    s.gpsSampleRateResolved = true;
    s.telemetryStreams = streams;
    s.dataQualityIssues = issues;
    s.importSource = importSourceAppId(log.sourceApp);
    s.importFingerprint = request.importFingerprint;

    std::exception_ptr saveFailure;
    try {
        auto saving = m_sink->saveImportedSession(s);
        co_await saving;
    } catch (...) {
        saveFailure = std::current_exception();
    }
    if (saveFailure) {
        auto discarding = discardWrittenStreams(*m_sink, sessionId);
        co_await discarding;
        std::rethrow_exception(saveFailure);
    }
    co_return s;
}

} // namespace quintrel
