/*
 * Runs ImportedSessionWriter against a recording sink and a clock that stands still, then inspects
 * the rows, the summary and what was saved or discarded. writerSample and writerRequest make the
 * input, and a fresh sink per scenario keeps their results apart. The tests cover how readings of
 * different instants are joined into rows, how ids are chosen, and that a failure anywhere saves
 * nothing and discards the session. Because the time is fixed, a session id can be predicted to
 * the digit.
 */
#include "quintrel_core/features/session_import/data/imported_session_writer.h"
#include "quintrel_core/features/session_import/domain/parsed_import_extra_channel.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/tests/features/session_import/recording_import_sink.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <map>

namespace quintrel {
namespace {

// Latitude grows with t, so samples at different instants never repeat a position. The speed ends
// in a half to make the rounding of whole-number rows visible.
ParsedImportSample writerSample(qint64 t, std::optional<int> rpm = std::nullopt)
{
    ParsedImportSample s;
    s.elapsedMs = t;
    s.latitude = 50 + t * 1e-7;
    s.longitude = 8;
    s.speedKph = 100.5;
    s.rpm = rpm;
    return s;
}

// The log is taken by value, so a test can pass the same one to several imports. Source and start
// time are set here whatever the caller put there, and must be set before the log is moved into
// the request.
ImportSessionRequest writerRequest(ParsedImportSession log)
{
    ImportSessionRequest r;
    log.sourceApp = ImportSourceApp::aim;
    log.metadata.startedAt = QDateTime(QDate(2025, 6, 1), QTime(10, 0), Qt::UTC);
    r.session = std::move(log);
    r.track.id = QStringLiteral("t");
    r.track.name = QStringLiteral("Testring");
    r.carId = QStringLiteral("imported");
    r.importFingerprint = QStringLiteral("v2:aim:1:1:x");
    return r;
}

const QDateTime kWriterNow(QDate(2025, 6, 2), QTime(8, 0, 0, 123), Qt::UTC);
// This reads kWriterNow while being initialised, so it has to stay below it. The value ends in
// 123456, so an id built from milliseconds alone would not match.
const qint64 kWriterNowUs = kWriterNow.toMSecsSinceEpoch() * 1000 + 456;

// A wall clock that reads microseconds and stands still.
class StillMicrosecondClock final : public Clock {
public:
    explicit StillMicrosecondClock(qint64 us) : m_us(us) {}
    // The integer division drops the last three digits, so the 456 microseconds show up only
    // through nowUtcUs.
    qint64 nowUtcMs() const override { return m_us / 1000; }
    qint64 nowUtcUs() const override { return m_us; }
    qint64 monotonicMs() const override { return 0; }

private:
    qint64 m_us;
};

TEST(ImportedSessionWriterTest, VehicleRowsCarryForOneSecondAndBarometricFillsManifoldRows)
{
    ParsedImportSession log;
    log.samples = {writerSample(0, 3000), writerSample(1000), writerSample(2000), writerSample(3000)};
    // The manifold readings at 0, 500, 1000 and 2001 ms give the four vehicle rows. The only rpm
    // is at 0 ms, which puts the rows inside, exactly on and beyond the one-second limit.
    log.canonicalSeries = {{"manifold_pressure", "kPa", {0, 500, 1000, 1001 + 1000}, {50, 60, 70, 80}},
                           {"barometric_pressure", "kPa", {1000}, {99}}};
    auto sink = std::make_shared<testing::RecordingImportSink>();
    const StillMicrosecondClock clock(kWriterNowUs);
    ImportedSessionWriter writer(sink, clock);
    const auto summary = testing::runTask(writer.importSession(writerRequest(log)));

    EXPECT_EQ(summary.id, "session-" + QString::number(kWriterNowUs));
    // Sixteen digits are the length of a present-day time in microseconds; milliseconds would give
    // thirteen.
    EXPECT_EQ(summary.id.size(), QString("session-").size() + 16);
    ASSERT_EQ(sink->saved.size(), 1);
    EXPECT_EQ(summary.importFingerprint, "v2:aim:1:1:x");
    EXPECT_EQ(summary.importSource, "aim");
    EXPECT_EQ(summary.startedAtUtc(), QDateTime(QDate(2025, 6, 1), QTime(10, 0), Qt::UTC));

    const auto &rows = sink->obd->rows;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].elapsedMs(), 0);
    EXPECT_EQ(rows[1].elapsedMs(), 500);
    EXPECT_EQ(rows[1].rpm(), 3000);              // carried from 0 ms
    EXPECT_EQ(rows[2].rpm(), 3000);              // exactly 1000 ms later
    EXPECT_EQ(rows[3].rpm(), std::nullopt);      // 2001 ms: too late to carry
    EXPECT_EQ(rows[1].speedKph(), 101);          // halves away from zero
    // The single barometric reading is at 1000 ms, yet it fills the row at 0 ms before it as well
    // as the one at 2001 ms, more than a second after it.
    EXPECT_EQ(rows[0].barometricPressureKpa(), 99.0);
    EXPECT_EQ(rows[3].barometricPressureKpa(), 99.0);
    EXPECT_EQ(summary.obdName, importSourceAppLabel(ImportSourceApp::aim));
    // Four GPS samples plus four vehicle rows.
    EXPECT_EQ(summary.telemetrySampleCount, 4 + 4);
    EXPECT_TRUE(summary.laps.isEmpty());
}

TEST(ImportedSessionWriterTest, HeartRateAndExtraChannelsAndFailureSavesNothing)
{
    ParsedImportSession log;
    log.samples = {writerSample(0), writerSample(100), writerSample(200)};
    // Two readings share 100 ms. They make one row and the later reading wins, so 92.5 is kept and
    // 91 is dropped.
    log.canonicalSeries = {{"heart_rate", "bpm", {0, 100, 100, 200}, {90, 91, 92.5, 93}}};
    log.extraChannels = {{"Oil P", "bar", {0, 100, 200}, {1, 2, 3}}, {"Fuel", "l", {0, 200}, {40, 39}}};
    auto sink = std::make_shared<testing::RecordingImportSink>();
    const StillMicrosecondClock clock(kWriterNowUs);
    ImportedSessionWriter writer(sink, clock);
    const auto summary = testing::runTask(writer.importSession(writerRequest(log)));
    ASSERT_EQ(sink->heart->rows.size(), 3u);
    EXPECT_EQ(sink->heart->rows[1].heartRateBpm(), 93); // 92.5 rounds away from zero
    ASSERT_EQ(sink->can->rows.size(), 3u);
    // A channel without a value at an instant has no entry there, and is back at the next.
    const QString oil = ParsedImportExtraChannel::slugify(u"Oil P");
    const QString fuel = ParsedImportExtraChannel::slugify(u"Fuel");
    EXPECT_EQ(sink->can->rows[0].values, (QHash<QString, double>{{oil, 1}, {fuel, 40}}));
    EXPECT_EQ(sink->can->rows[1].values, (QHash<QString, double>{{oil, 2}}));
    EXPECT_EQ(sink->can->rows[2].values, (QHash<QString, double>{{oil, 3}, {fuel, 39}}));
    const auto can = summary.streamById("can_bus");
    ASSERT_TRUE(can);
    // Rows at 0, 100 and 200 ms are 100 ms apart, which is 10 a second.
    EXPECT_EQ(can->nominalSampleRateHz, 10);
    // The samples have a speed but no rpm, and a speed by itself does not name a vehicle source.
    EXPECT_FALSE(summary.obdName);

    auto failing = std::make_shared<testing::RecordingImportSink>();
    failing->heart->failAt = 2;
    ImportedSessionWriter broken(failing, clock);
    EXPECT_THROW(testing::runTask(broken.importSession(writerRequest(log))), std::runtime_error);
    EXPECT_TRUE(failing->heart->closed);
    EXPECT_TRUE(failing->saved.isEmpty());
    // The id equals that of the first import because the clock has not moved and this sink holds
    // no earlier session.
    EXPECT_EQ(failing->discarded, QStringList{summary.id});

    // A GPS row that fails closes its writer; a refused save removes the streams already written.
    auto gpsFails = std::make_shared<testing::RecordingImportSink>();
    gpsFails->gps->failAt = 1;
    EXPECT_THROW(testing::runTask(ImportedSessionWriter(gpsFails, clock)
                                      .importSession(writerRequest(log))),
                 std::runtime_error);
    EXPECT_TRUE(gpsFails->gps->closed);
    EXPECT_EQ(gpsFails->discarded.size(), 1);
    auto saveFails = std::make_shared<testing::RecordingImportSink>();
    saveFails->failSaving = true;
    EXPECT_THROW(testing::runTask(ImportedSessionWriter(saveFails, clock)
                                      .importSession(writerRequest(log))),
                 std::runtime_error);
    // The heart rows were all written before the save was refused, so it is the discard that has
    // to remove them.
    EXPECT_EQ(saveFails->heart->rows.size(), 3u);
    EXPECT_EQ(saveFails->discarded, QStringList{summary.id});
    EXPECT_TRUE(sink->discarded.isEmpty());

    // A vehicle row that fails in a later batch, while the next one is being made, fails the
    // import once every stream has ended.
    ParsedImportSession longLog;
    for (int i = 0; i < 40'000; ++i)
        longLog.samples.append(writerSample(i * 40, 3000 + i % 500));
    auto obdFails = std::make_shared<testing::RecordingImportSink>();
    obdFails->obd->failAt = 20'000;
    EXPECT_THROW(testing::runTask(ImportedSessionWriter(obdFails, clock).importSession(writerRequest(longLog))),
                 std::runtime_error);
    EXPECT_TRUE(obdFails->obd->closed);
    EXPECT_TRUE(obdFails->gps->closed);
    // Exactly the rows before the failing one were kept, so nothing was appended to the stream
    // after the error.
    EXPECT_EQ(obdFails->obd->rows.size(), 20'000u);
    EXPECT_EQ(obdFails->discarded.size(), 1);
    EXPECT_TRUE(obdFails->saved.isEmpty());
}

// The extra channels' rows as one merge by instant would make them: each instant once, in
// order, with the later reading under a slug winning.
std::vector<std::pair<qint64, QHash<QString, double>>> mergedExtraRows(const QList<ParsedImportExtraChannel> &channels)
{
    // The map keeps the instants sorted and unique. Inserting into the hash replaces an earlier
    // value under the same slug, so the channel that comes later in the list wins.
    std::map<qint64, QHash<QString, double>> byInstant;
    for (const auto &c : channels) {
        for (qsizetype i = 0; i < c.elapsedMs.size(); ++i)
            byInstant[c.elapsedMs[i]].insert(ParsedImportExtraChannel::slugify(c.id), c.values[i]);
    }
    return {byInstant.begin(), byInstant.end()};
}

TEST(ImportedSessionWriterTest, LongExtraChannelsMakeTheRowsOfOneMergeByInstant)
{
    // Long enough that the rows are made in several stretches of time side by side.
    constexpr int kReadings = 60'000;
    ParsedImportExtraChannel oil{"Oil P", "bar", {}, {}};
    ParsedImportExtraChannel fuel{"Fuel", "l", {}, {}};
    ParsedImportExtraChannel oilAgain{"oil p", "bar", {}, {}}; // the same slug as "Oil P"
    for (int i = 0; i < kReadings; ++i) {
        // a gap of a minute in the middle leaves stretches without any row
        const qint64 t = i * 40 + (i >= kReadings / 2 ? 60'000 : 0);
        oil.elapsedMs.append(t);
        oil.values.append(i * 0.5);
        if (i % 2 == 0) {
            // The 20 ms offset puts fuel between two oil readings, so each fuel reading makes a
            // row of its own: 60,000 oil and 30,000 fuel instants give 90,000 rows.
            fuel.elapsedMs.append(t + 20);
            fuel.values.append(40 - i * 1e-4);
        }
        // These 60 readings fall on oil instants and share the slug, so they add no rows but
        // replace the oil value there with -1.
        if (i % 1000 == 0) {
            oilAgain.elapsedMs.append(t);
            oilAgain.values.append(-1);
        }
    }
    struct Case {
        const char *name;
        QList<ParsedImportExtraChannel> channels;
    };
    ParsedImportExtraChannel late = fuel; // a reading out of time order: the rows are made in one pass
    // Fuel has already run past 2,400,000 ms, so a reading at 5 ms after it breaks the time order
    // of the channel.
    late.elapsedMs.append(5);
    late.values.append(7);
    const std::vector<Case> cases{{"in time order", {oil, fuel, oilAgain}}, {"one reading out of order", {oil, late}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ParsedImportSession log;
        log.samples = {writerSample(0), writerSample(100), writerSample(200)};
        log.extraChannels = c.channels;
        auto sink = std::make_shared<testing::RecordingImportSink>();
        const StillMicrosecondClock clock(kWriterNowUs);
        ImportedSessionWriter writer(sink, clock);
        testing::runTask(writer.importSession(writerRequest(log)));
        const auto &rows = sink->can->rows;
        // The number of channels tells the cases apart: three is the ordered one, which must match
        // the merge row for row.
        if (c.channels.size() == 3) {
            const auto expected = mergedExtraRows(c.channels);
            ASSERT_EQ(rows.size(), expected.size());
            for (std::size_t i = 0; i < rows.size(); ++i) {
                ASSERT_EQ(rows[i].elapsedMs, expected[i].first) << i;
                ASSERT_EQ(rows[i].values, expected[i].second) << i;
            }
        } else {
            // Every reading is written once, each instant of a run in order.
            qsizetype values = 0;
            for (const auto &row : rows)
                values += row.values.size();
            // No instant is repeated within a slug, so no value replaces another and the sum is
            // 60,000 + 30,001.
            EXPECT_EQ(values, oil.values.size() + late.values.size());
            EXPECT_EQ(rows.front().elapsedMs, 0);
        }
    }
}

TEST(ImportedSessionWriterTest, ImportsInOneTickGetIdsOfTheirOwnPastThoseOfTheLibrary)
{
    ParsedImportSession log;
    log.samples = {writerSample(0), writerSample(100)};
    auto sink = std::make_shared<testing::RecordingImportSink>();
    SessionRecordingSummary held;
    // The library already holds the id that the standing clock would give, so the first import has
    // to move on by one microsecond and the second by two.
    held.id = "session-" + QString::number(kWriterNowUs);
    sink->saved.append(held);
    const StillMicrosecondClock clock(kWriterNowUs);
    ImportedSessionWriter writer(sink, clock);
    const auto first = testing::runTask(writer.importSession(writerRequest(log)));
    const auto second = testing::runTask(writer.importSession(writerRequest(log)));
    EXPECT_EQ(first.id, "session-" + QString::number(kWriterNowUs + 1));
    EXPECT_EQ(second.id, "session-" + QString::number(kWriterNowUs + 2));
    EXPECT_EQ(second.localKey, second.id);
}

TEST(ImportedSessionWriterTest, MedianFixIntervalSkipsRepeatsAndNeedsThreeIntervals)
{
    auto row = [](qint64 t, double lat) {
        GpsSampleRecord r;
        r.elapsedMs = t;
        r.latitude = lat;
        r.longitude = 8;
        return SessionGpsSample(r);
    };
    // Three fixes give only two intervals, one short of what a median needs.
    EXPECT_EQ(medianGpsFixIntervalMsForTesting({row(0, 1), row(100, 2), row(200, 3)}), std::nullopt);
    // The fix at 150 ms repeats the latitude of the one before. Counting it would give intervals
    // of 100, 50, 50, 200 and 600 with a median of 100. Without the repeat four intervals remain,
    // whose middle two are 100 and 200, and the upper one is taken.
    EXPECT_EQ(medianGpsFixIntervalMsForTesting({row(0, 1), row(100, 2), row(150, 2), row(200, 3), row(400, 4), row(1000, 5)}), 200);
}

} // namespace
} // namespace quintrel
