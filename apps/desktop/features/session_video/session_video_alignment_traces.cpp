/*
 * Reduces a session's speed and rpm samples to two series with one peak per time bin, each with
 * its maximum. Samples pass in list order through a collector that emits a bin when a sample of
 * another bin arrives; take() emits the last one. Lists backed by a table are read by column and
 * others row by row, under the same filters.
 */
#include "apps/desktop/features/session_video/session_video_alignment_traces.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"

#include <cmath>

namespace quintrel {

// Only the open bin is compared, so samples must arrive in time order; going back to an earlier
// bin would give it a second point. A NaN peak yields to the first real number, and a bin of
// nothing but NaN stays NaN.
void SessionVideoAlignmentPeakBins::add(qint64 timeMs, double value)
{
    const qint64 bin = timeMs / kBinMs;
    if (m_open && bin == m_bin) {
        if (!std::isnan(value) && (std::isnan(m_peak) || value > m_peak))
            m_peak = value;
        return;
    }
    emitOpen();
    m_open = true;
    m_bin = bin;
    m_peak = value;
}

void SessionVideoAlignmentPeakBins::emitOpen()
{
    if (m_open)
        m_points.push_back({int(m_bin * kBinMs + kBinMs / 2), m_peak});
    m_open = false;
}

std::vector<SessionVideoAlignmentPoint> SessionVideoAlignmentPeakBins::take()
{
    // The last bin has no successor to push it out, so it is emitted here. Afterwards the
    // collector is empty and can be filled again.
    emitOpen();
    return std::exchange(m_points, {});
}

double sessionVideoAlignmentMaximum(const std::vector<SessionVideoAlignmentPoint> &points)
{
    // Starting at 1 keeps the result positive for an empty or all-NaN series; values of 0.4 and
    // NaN also give 1.
    double most = 1;
    for (const SessionVideoAlignmentPoint &point : points) {
        if (!std::isnan(point.value) && point.value > most)
            most = point.value;
    }
    return most;
}

namespace {

// Straight off the table's columns: a row view per row costs several times the peak itself.
void addSpeedColumns(const GpsSampleTable &table, SessionVideoAlignmentPeakBins &speed)
{
    const SampleDoubleColumnPtr &kph = table.realColumn(GpsRealField::speedKph);
    const SampleDoubleColumnPtr &latitude = table.realColumn(GpsRealField::latitude);
    const SampleDoubleColumnPtr &longitude = table.realColumn(GpsRealField::longitude);
    if (!kph || !latitude || !longitude)
        return;
    const SampleIntColumn &elapsed = table.elapsedColumn();
    const int rows = table.length();
    for (int i = 0; i < rows; ++i) {
        double value = 0;
        // A speed without a position is left out, as in the row-by-row path.
        if (!latitude->hasValueAt(i) || !longitude->hasValueAt(i) || !kph->tryRead(i, value))
            continue;
        std::int64_t ms = 0;
        elapsed.tryRead(i, ms);
        speed.add(ms, value);
    }
}

void addEngineColumns(const ObdSampleTable &table, qint64 lagMs, SessionVideoAlignmentPeakBins &engine)
{
    const SampleIntColumnPtr &rpm = table.ints()[static_cast<size_t>(ObdIntField::rpm)];
    if (!rpm || !table.elapsedMs())
        return;
    const SampleIntColumn &elapsed = *table.elapsedMs();
    const int rows = table.length();
    for (int i = 0; i < rows; ++i) {
        std::int64_t value = 0;
        if (!rpm->tryRead(i, value))
            continue;
        std::int64_t ms = 0;
        elapsed.tryRead(i, ms);
        // The lag moves the sample later: 5000 ms with a lag of 300 ms is binned at 5300.
        engine.add(ms + lagMs, double(value));
    }
}

} // namespace

SessionVideoAlignmentTraces sessionVideoAlignmentTraces(const SessionPlaybackData &data)
{
    SessionVideoAlignmentTraces traces;
    SessionVideoAlignmentPeakBins speed;
    const GpsSampleList &rows = data.gpsSamples();
    if (const GpsSampleTable *table = rows.table()) {
        addSpeedColumns(*table, speed);
    } else {
        for (int i = 0; i < rows.size(); ++i) {
            const SessionGpsSample row = rows[i];
            if (!row.hasPosition())
                continue;
            if (const auto kph = row.speedKph())
                speed.add(row.elapsedMs(), *kph);
        }
    }
    auto speedPoints = std::make_shared<std::vector<SessionVideoAlignmentPoint>>(speed.take());
    // Taken before the pointer is moved into the traces, which leaves speedPoints null.
    traces.speedMax = sessionVideoAlignmentMaximum(*speedPoints);
    traces.speed = std::move(speedPoints);

    SessionVideoAlignmentPeakBins engine;
    const qint64 lagMs = data.phoneClockLagMs();
    const TelemetrySampleList &samples = data.obdSamples();
    if (const ObdSampleTable *table = samples.table()) {
        addEngineColumns(*table, lagMs, engine);
    } else {
        for (int i = 0; i < samples.size(); ++i) {
            const SessionTelemetrySample sample = samples[i];
            if (const auto rpm = sample.rpm())
                engine.add(sample.elapsedMs() + lagMs, double(*rpm));
        }
    }
    auto enginePoints = std::make_shared<std::vector<SessionVideoAlignmentPoint>>(engine.take());
    traces.engineMax = sessionVideoAlignmentMaximum(*enginePoints);
    traces.engine = std::move(enginePoints);
    return traces;
}

} // namespace quintrel
