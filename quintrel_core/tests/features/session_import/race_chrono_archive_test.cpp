/*
 * Builds RaceChrono archives in memory, reads them back and checks the resulting session, its
 * warnings and its refusals. Archive collects named members; they go either straight to
 * RaceChronoRczParser, which tests the reading of channels alone, or through zipOf to
 * RaceChronoSessionArchive, which adds unzipping and the inflate limits. Some tests patch the
 * sizes a zip declares or use recorded sample logs. Member names carry the meaning: stream, device
 * and channel numbers are read from them, so a changed digit moves the data elsewhere.
 */
#include "quintrel_core/features/session_import/data/race_chrono_session_archive.h"
#include "quintrel_core/features/session_import/data/session_import_file_source.h"
#include "quintrel_core/features/session_import/domain/parsers/race_chrono_rcz_parser.h"
#include "quintrel_core/features/session_import/domain/race_chrono_channel_units.h"
#include "quintrel_core/features/session_import/domain/session_import_parser.h"

#include "quintrel_core/tests/features/session_import/import_test_support.h"

#include <QtCore/QtEndian>

#include <gtest/gtest.h>
#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace quintrel {
namespace {

// Epoch milliseconds. Streams are laid out around this instant, so the expected elapsed times can
// be read as offsets from it.
constexpr qint64 t0 = 1'700'000'000'000;
// The largest 32-bit value stands for a reading that was not taken; a position holding it yields
// no fix.
constexpr qint32 kMissing = std::numeric_limits<qint32>::max();

// Writes eight little-endian bytes per value, entry i at offset i * 8, whatever the byte order of
// the machine running the test. A time file made this way has one entry per reading.
QByteArray int64s(const QList<qint64> &values)
{
    QByteArray out(values.size() * 8, Qt::Uninitialized);
    for (qsizetype i = 0; i < values.size(); ++i)
        qToLittleEndian<qint64>(values[i], out.data() + i * 8);
    return out;
}

QByteArray int32s(const QList<qint32> &values)
{
    QByteArray out(values.size() * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < values.size(); ++i)
        qToLittleEndian<qint32>(values[i], out.data() + i * 4);
    return out;
}

// The bits are copied into an integer before the byte order is set, so a NaN reaches the parser
// unchanged.
QByteArray doubles(const QList<double> &values)
{
    QByteArray out(values.size() * 8, Qt::Uninitialized);
    for (qsizetype i = 0; i < values.size(); ++i) {
        quint64 raw;
        std::memcpy(&raw, &values[i], 8);
        qToLittleEndian<quint64>(raw, out.data() + i * 8);
    }
    return out;
}

// A zip held in memory; names in links become symbolic-link entries whose text is their bytes.
QByteArray zipOf(const ArchiveMembers &members, const QStringList &links = {})
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t *archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (!archive)
        return {};
    // Closing the archive gives up its reference to the buffer. This extra one keeps the written
    // zip readable afterwards, and the zip_source_free at the end releases it.
    zip_source_keep(buffer);
    // libzip does not copy the bytes it is handed here and reads them only in zip_close, so they
    // must live until then. Growing the list moves the QByteArray handles but not the heap data
    // they point to, so earlier pointers stay valid.
    QList<QByteArray> kept;
    for (const auto &[name, loader] : members) {
        kept.append(loader());
        zip_source_t *data = zip_source_buffer(archive, kept.last().constData(), zip_uint64_t(kept.last().size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.toUtf8().constData(), data, ZIP_FL_OVERWRITE);
        // For an entry marked as Unix, the high 16 bits of the external attributes hold the file
        // mode; S_IFLNK there is what makes it a link.
        if (links.contains(name))
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    zip_close(archive);
    QByteArray out;
    if (zip_source_open(buffer) == 0) {
        char chunk[65536];
        zip_int64_t n;
        // The read returns 0 at the end and a negative number on error; both end the loop.
        while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0)
            out.append(chunk, qsizetype(n));
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return out;
}

// Members are name and loader pairs in the order added. Nothing stops the same name from being
// added twice.
struct Archive {
    ArchiveMembers members;
    void add(const QString &name, const QByteArray &bytes)
    {
        // The loader owns its copy of the bytes, so callers can pass temporaries and load a member
        // more than once.
        members.append({name, [bytes] { return bytes; }});
    }
    // A GPS stream of n fixes, one a second, at (50°, 6°).
    void gps(const QString &folder, int device, int n, qint64 start = t0)
    {
        // Positions are whole numbers of 1/6,000,000 degree, latitude before longitude:
        // 300,000,000 / 6,000,000 = 50 and 36,000,000 / 6,000,000 = 6. The position file thus has
        // two 32-bit entries for each 64-bit time.
        QList<qint64> times;
        QList<qint32> positions;
        for (int i = 0; i < n; ++i) {
            times.append(start + i * 1000);
            positions += {300'000'000, 36'000'000};
        }
        add(folder + QString("channel_1_%1_0_1_1").arg(device), int64s(times));
        add(folder + QString("channel_1_%1_0_3_1").arg(device), int32s(positions));
    }
};

TEST(RaceChronoRczParserTest, ArchiveShapeAndGpsFixes)
{
    // The description file decides, not the channels: its name matches in either case and may sit
    // one folder down, but two folders down it is not taken for a session.
    EXPECT_TRUE(RaceChronoRczParser::isSessionArchive({"session.json", "channel_1_0_0_1_1"}));
    EXPECT_TRUE(RaceChronoRczParser::isSessionArchive({"a/SESSION.JSON"}));
    EXPECT_FALSE(RaceChronoRczParser::isSessionArchive({"Sessions/x/session.json"}));
    EXPECT_FALSE(RaceChronoRczParser::isSessionArchive({"channel_1_0_0_1_1"}));

    Archive a;
    // Of the five finish times only one survives as a boundary. The first equals the start, the
    // second lies 5 ms before it, the fourth repeats the third, and the last is the largest 64-bit
    // value. The blank title counts as no title.
    a.add("session.json", R"({"title":"  ","trackName":"Taupo","laps":[{"finishTimestamp":1700000000000},)"
                          R"({"finishTimestamp":1699999999995},{"finishTimestamp":1700000002000},)"
                          R"({"finishTimestamp":1700000002000},{"finishTimestamp":9223372036854775807}]})");
    // Four times but only three positions: the second position is marked missing and the fourth
    // time has none, which leaves the fixes at 0 and 2000 ms.
    a.add("channel_1_0_0_1_1", int64s({t0, t0 + 1000, t0 + 2000, t0 + 3000}));
    a.add("channel_1_0_0_3_1", int32s({300'000'000, 36'000'000, kMissing, 1, 300'000'000, 36'000'000}));
    // Speed is in thousandths of a metre per second: 27,778 is 27.778 m/s, times 3.6 gives
    // 100.0008 km/h.
    a.add("channel_1_0_0_4_0", int32s({27'778, 1, 2, 3}));
    a.add("channel_1_0_0_6_0", int32s({-90'000, 0})); // wrong length: no bearing at all
    a.add("Channel_1_0_0_5_0", int32s({1, 2, 3, 4}));  // not a channel file
    const auto session = RaceChronoRczParser::parse("s.rcz", a.members);
    ASSERT_EQ(session.samples.size(), 2);
    EXPECT_EQ(session.samples[0].latitude, 50);
    EXPECT_EQ(session.samples[0].longitude, 6);
    EXPECT_NEAR(*session.samples[0].speedKph, 100.0008, 1e-9);
    EXPECT_EQ(session.samples[1].elapsedMs, 2000);
    EXPECT_FALSE(session.samples[0].headingDegrees);
    EXPECT_FALSE(session.samples[0].altitudeMetres);
    EXPECT_EQ(session.metadata.title, std::nullopt);
    EXPECT_EQ(session.metadata.trackName, QString("Taupo"));
    EXPECT_EQ(session.metadata.startedAt, QDateTime::fromMSecsSinceEpoch(t0, Qt::UTC));
    EXPECT_EQ(session.lapBoundariesMs, QList<qint64>{2000});

    // A description without any position stream is an error carrying the file name, not an empty
    // session.
    Archive empty;
    empty.add("session.json", "{}");
    try {
        RaceChronoRczParser::parse("e.rcz", empty.members);
        FAIL();
    } catch (const ImportParseException &e) {
        EXPECT_EQ(e.message(), "e.rcz: no GPS track in the archive");
    }
}

TEST(RaceChronoRczParserTest, PrimaryGpsStreamPerFolder)
{
    Archive a;
    // An unreadable description does not stop the import; the tracks are still read.
    a.add("session.json", "not json");
    a.gps("", 0, 5, t0);
    a.gps("", 2, 3, t0 + 100);
    a.add("sessionfragment.json", R"({"primaryGpsDeviceIndex":2})");
    a.gps("b/", 0, 2, t0 - 5000);
    a.gps("b/", 3, 4, t0 - 6000);
    const auto session = RaceChronoRczParser::parse("s.rcz", a.members);
    // Folder "" reads device 2 (the fragment), folder "b/" falls back to the top-level fragment
    // (no device 2 there) and then to the larger time file.
    ASSERT_EQ(session.samples.size(), 7);
    // Three fixes from device 2 and four from folder "b/" share one time line, which starts at the
    // earliest of them, t0 - 6000. The last fix is at t0 + 100 + 2000, hence 8100 ms after that
    // start.
    EXPECT_EQ(session.metadata.startedAt, QDateTime::fromMSecsSinceEpoch(t0 - 6000, Qt::UTC));
    EXPECT_EQ(session.samples.last().elapsedMs, 8100);
}

TEST(RaceChronoRczParserTest, VehicleSeriesRouting)
{
    Archive a;
    a.add("session.json", "{}");
    a.gps("", 0, 3);
    // Device 5: rpm and brake floats (channel 2 ignored), a NaN at entry 1, gear later.
    a.add("channel_4_5_0_1_1", int64s({t0 - 2000, t0 + 500, t0 + 1000}));
    a.add("channel2_4_5_0_10024_3", doubles({900, std::nan(""), 3000}));
    a.add("channel2_4_5_0_2_3", doubles({1, 2, 3}));
    a.add("channel2_4_5_0_1002_3", doubles({10, 20, 30}));
    // 197622 is 6 * 32768 + 1014: a base channel with a position number above its low 15 bits,
    // which makes it the front left tyre. The reading of 5000 is out of range and does not reach
    // the series.
    a.add("channel2_4_5_0_197622_3", doubles({220, 5000, 230}));
    // No sample field or canonical series takes this channel, so it ends up among the extra
    // channels as wheel speed.
    a.add("channel2_4_5_0_1015_3", doubles({1, 2, 3}));
    // Device 7: a second rpm becomes an extra channel named after its label.
    a.add("channel_4_7_0_1_1", int64s({t0}));
    a.add("channel2_4_7_0_10024_3", doubles({4000}));
    // Heart rate in thousandths on the GPS stream.
    a.add("channel_1_0_0_41_0", int32s({0, 92'000, 150'000}));
    const auto session = RaceChronoRczParser::parse("s.rcz", a.members);

    ASSERT_GE(session.samples.size(), 3);
    EXPECT_EQ(session.samples[0].rpm, 900); // carried to t0 from before the start
    EXPECT_EQ(session.samples[0].brake, 10);
    EXPECT_TRUE(session.samples[0].latitude);
    // No fix was taken at 500 ms; this sample exists only because the engine stream has a reading
    // there, so it has no position.
    const auto &engineOnly = session.samples[1];
    EXPECT_EQ(engineOnly.elapsedMs, 500);
    EXPECT_FALSE(engineOnly.latitude);
    EXPECT_EQ(engineOnly.rpm, 900); // the NaN reading is left out, the last value holds
    EXPECT_EQ(engineOnly.brake, 20);
    // A fix and an engine reading at the same instant share one sample instead of giving two.
    const auto &combined = session.samples[2];
    EXPECT_EQ(combined.elapsedMs, 1000);
    EXPECT_TRUE(combined.latitude);
    EXPECT_EQ(combined.rpm, 3000);

    ASSERT_EQ(session.canonicalSeries.size(), 2);
    EXPECT_EQ(session.canonicalSeries[0].id, "heart_rate");
    EXPECT_EQ(session.canonicalSeries[0].values, (QList<double>{92, 150}));
    EXPECT_EQ(session.canonicalSeries[1].id, "tyre_pressure_fl");
    EXPECT_EQ(session.canonicalSeries[1].values, (QList<double>{220, 230}));
    EXPECT_TRUE(session.warnings.contains(ImportWarning::counted(ImportWarningKind::mappedValuesOutOfRange, 2)));

    // The id and unit are joined so that one comparison checks both, together with the order of
    // the channels.
    QStringList extraIds;
    for (const auto &c : session.extraChannels)
        extraIds.append(c.id + "/" + c.unit);
    EXPECT_EQ(extraIds, (QStringList{"wheel_speed/m/s", "rpm/rpm"}));
    // Labels cover only what was mapped to a known field or series. The wheel speed and the second
    // rpm carry their names in the extra channels instead.
    EXPECT_EQ(session.channelSourceLabels,
              (ChannelSourceLabels{{"brake", "Brake position"}, {"rpm", "RPM"}, {"heart_rate", "Heart rate"},
                                   {"tyre_pressure_fl", "Tyre pressure FL"}}));
}

// The phone's clock set back ten seconds at fix 12 (and with it the engine stream's): sorted as
// read, the stretch after it would be dealt in among the fixes before it. Both streams keep the
// order they were logged in, the engine readings stay beside their fixes, and the step is named.
TEST(RaceChronoRczParserTest, AClockSetBackKeepsTheOrderLogged)
{
    constexpr int kFixes = 20;
    constexpr int kSetBackAt = 12;
    // Reading 11 is at t0 + 11,000 and reading 12 at t0 + 2,000. From there on the times repeat
    // those of readings 2 to 9, so sorting or merging by time would mix two different parts of the
    // drive.
    const auto read = [](int i) { return t0 + i * 1000 - (i >= kSetBackAt ? 10'000 : 0); };
    Archive a;
    a.add("session.json", "{}");
    QList<qint64> times;
    QList<qint32> positions;
    QList<double> rpm;
    for (int i = 0; i < kFixes; ++i) {
        times.append(read(i));
        // Each fix moves 600 units, 0.0001 degree, and each rpm goes up by one, so every sample
        // can be traced back to the reading it came from.
        positions += {300'000'000 + i * 600, 36'000'000};
        rpm.append(1000 + i);
    }
    a.add("channel_1_0_0_1_1", int64s(times));
    a.add("channel_1_0_0_3_1", int32s(positions));
    a.add("channel_4_5_0_1_1", int64s(times));
    a.add("channel2_4_5_0_10024_3", doubles(rpm));
    const auto session = RaceChronoRczParser::parse("s.rcz", a.members);

    ASSERT_EQ(session.samples.size(), kFixes);
    for (int i = 0; i < kFixes; ++i) {
        ASSERT_NEAR(*session.samples[i].latitude, 50.0 + i * 0.0001, 1e-9) << "fix " << i;
        EXPECT_EQ(session.samples[i].rpm, 1000 + i) << "fix " << i;
        // After the step, time goes on from where it was: reading 12 lands at 12,000 ms, one
        // second after reading 11, not back at 2,000.
        EXPECT_EQ(session.samples[i].elapsedMs, i * 1000) << "fix " << i;
    }
    EXPECT_FALSE(testing::warningKinds(session).contains(ImportWarningKind::overlappingSamplesMerged));
    const auto step = std::find_if(session.warnings.begin(), session.warnings.end(),
                                   [](const ImportWarning &w) { return w.kind == ImportWarningKind::clockSteppedBack; });
    ASSERT_NE(step, session.warnings.end());
    // Both streams step at the same reading, yet it is reported once, with the clock before and
    // after the step counted from the start.
    EXPECT_EQ(step->count, 1);
    EXPECT_EQ(step->clockStepMs, (std::pair<qint64, qint64>{11'000, 2'000}));
}

TEST(RaceChronoChannelUnitsTest, ByBaseChannel)
{
    // Bits 15 and up must not change the unit: 1015 with a 6 above them is 197623 and still a
    // speed. A channel with no known unit gives an empty string, not an error.
    EXPECT_EQ(raceChronoChannelUnit(1015 | (6 << 15)), "m/s");
    EXPECT_EQ(raceChronoChannelUnit(10066), "°C");
    EXPECT_EQ(raceChronoChannelUnit(9999), "");
}

TEST(RaceChronoSessionArchiveTest, RealArchives)
{
    const QByteArray taupoBytes = testing::readBytes(testing::sampleLogPath("racechrono/rc_session_taupo_race2_lap6.rcz"));
    ASSERT_TRUE(RaceChronoSessionArchive::looksLikeZip(taupoBytes));
    const auto taupo = RaceChronoSessionArchive::parse(taupoBytes, "taupo.rcz");
    ASSERT_TRUE(taupo);
    EXPECT_TRUE(taupo->hasGps());
    EXPECT_TRUE(taupo->hasObd());
    EXPECT_EQ(taupo->metadata.trackName, QString("BMW - Taupo"));
    EXPECT_FALSE(taupo->lapBoundariesMs.isEmpty());

    const QByteArray aucklandBytes =
        testing::readBytes(testing::sampleLogPath("racechrono/rc_session_auckland_short.rcz"));
    const auto auckland = RaceChronoSessionArchive::parse(aucklandBytes, "auckland.rcz");
    ASSERT_TRUE(auckland);
    EXPECT_EQ(auckland->metadata.startedAt->toMSecsSinceEpoch(), 1770664802000);
    EXPECT_NEAR(auckland->durationMs(), 20000, 1000);
}

TEST(RaceChronoSessionArchiveTest, FewerLapsThanTheDescriptionListsAreReported)
{
    // Read from the archive's session.json: 11 laps, 10 of them finished ("lapCount": 10); lap 6
    // runs from 1676148524699 to 1676148631147, the only lap inside the recorded data.
    const QByteArray bytes = testing::readBytes(testing::sampleLogPath("racechrono/rc_session_taupo_race2_lap6.rcz"));
    const auto taupo = RaceChronoSessionArchive::parse(bytes, "taupo.rcz");
    ASSERT_TRUE(taupo);
    // Hides the constant of the same name: this is the recording's own start, needed to turn the
    // epoch times of the lap into offsets from it.
    const qint64 t0 = taupo->metadata.startedAt->toMSecsSinceEpoch();
    EXPECT_EQ(taupo->lapBoundariesMs, (QList<qint64>{1676148524699 - t0, 1676148631147 - t0}));
    // One lap lies inside the data out of ten finished ones; the unfinished eleventh is not part
    // of the total.
    ImportWarning heldOfListed{ImportWarningKind::archiveLapsBeyondData, 1};
    heldOfListed.total = 10;
    EXPECT_TRUE(taupo->warnings.contains(heldOfListed));

    const QByteArray aucklandBytes =
        testing::readBytes(testing::sampleLogPath("racechrono/rc_session_auckland_short.rcz"));
    const auto auckland = RaceChronoSessionArchive::parse(aucklandBytes, "auckland.rcz");
    ASSERT_TRUE(auckland);
    EXPECT_FALSE(testing::warningKinds(*auckland).contains(ImportWarningKind::archiveLapsBeyondData));
}

TEST(RaceChronoSessionArchiveTest, DamagedAndHostileArchives)
{
    // Three bytes are one short of the four-byte signature. Passing the signature check does not
    // promise a readable zip, as the garbage below shows.
    EXPECT_FALSE(RaceChronoSessionArchive::looksLikeZip("PK\x03"));
    EXPECT_TRUE(RaceChronoSessionArchive::looksLikeZip(QByteArray("PK\x03\x04", 4)));

    QByteArray bytes = testing::readBytes(testing::sampleLogPath("racechrono/rc_session_auckland_short.rcz"));
    QByteArray damaged = bytes;
    // This is the signature of a central directory entry. Overwriting from the last one to the end
    // also destroys the end record behind it, without which the zip cannot be opened. The result
    // is null, not an exception.
    const qsizetype directory = damaged.lastIndexOf("PK\x01\x02");
    ASSERT_GT(directory, 0);
    for (qsizetype i = directory; i < damaged.size(); ++i)
        damaged[i] = char(0x5A);
    EXPECT_EQ(RaceChronoSessionArchive::parse(damaged, "d.rcz"), nullptr);
    EXPECT_EQ(RaceChronoSessionArchive::parse(QByteArray("PK\x03\x04garbage", 11), "g.rcz"), nullptr);

    // A member that inflates past the limit is a clear failure, not an exhausted machine.
    ArchiveInflateLimits tight;
    // The per-member limit names the member at fault in its message; the archive limit further
    // down applies to the sum of them all.
    tight.maxMemberBytes = 1024;
    try {
        RaceChronoSessionArchive::parse(bytes, "big.rcz", tight);
        FAIL();
    } catch (const ImportTooLargeError &e) {
        EXPECT_TRUE(e.message().startsWith("big.rcz: archive member ")) << e.message().toStdString();
    }
    ArchiveInflateLimits small;
    small.maxArchiveBytes = 100;
    EXPECT_THROW(RaceChronoSessionArchive::parse(bytes, "big.rcz", small), ImportParseException);
}

// Returns the refusal's message, or an empty string when nothing was thrown. A null result also
// gives the empty string, so callers who need a session must check for it separately.
// ImportTooLargeError is caught here too, as a kind of ImportParseException.
QString tooLargeMessage(const QByteArray &zip, const ArchiveInflateLimits &limits)
{
    try {
        RaceChronoSessionArchive::parse(zip, "z.rcz", limits);
    } catch (const ImportParseException &e) {
        return e.message();
    }
    return {};
}

// A zip that holds no session says why, and the import names the reason with the file.
TEST(RaceChronoSessionArchiveTest, AZipThatHoldsNoSessionSaysWhy)
{
    const QByteArray session = testing::readBytes(testing::sampleLogPath("racechrono/rc_session_auckland_short.rcz"));
    Archive nested;
    nested.add("rc_session_auckland_short.rcz", session);
    Archive photos;
    photos.add("lap1.jpg", "not a session");
    QByteArray damaged = session;
    // Cutting at the last directory entry removes the end record as well, so the file still starts
    // like a zip but has no usable directory.
    damaged.truncate(damaged.lastIndexOf("PK\x01\x02"));
    // The nested archive is tried under both extensions with the same bytes, because the reason
    // must not depend on the name. Each reason starts with the name of the picked file.
    const struct {
        const char *name;
        QByteArray bytes;
        const char *reason;
    } cases[] = {
        {"nested.rcz", zipOf(nested.members), "nested.rcz: an archive inside an archive; unpack it and pick the archive it holds"},
        {"nested.zip", zipOf(nested.members), "nested.zip: an archive inside an archive; unpack it and pick the archive it holds"},
        {"photos.zip", zipOf(photos.members), "photos.zip: zip archive without a RaceChrono session"},
        {"cut.rcz", damaged, "cut.rcz: damaged zip archive"},
    };
    const SessionImportFileSource source(SessionImportParserRegistry::standard());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(RaceChronoSessionArchive::looksLikeZip(c.bytes));
        // A null result alone would not tell the user anything; the refusal is filled in alongside
        // it with the format tried and the reason.
        ImportParseRefusal refusal;
        EXPECT_EQ(source.parseFiles({PickedImportBytes {QString::fromLatin1(c.name), c.bytes}}, &refusal), nullptr);
        EXPECT_EQ(refusal.formatsTried, QStringList {QStringLiteral("RaceChrono")});
        EXPECT_EQ(refusal.reason, QString::fromLatin1(c.reason));
    }
    // The session archive itself is read as before.
    EXPECT_TRUE(source.parseFiles({PickedImportBytes {QStringLiteral("auckland.rcz"), session}}));
}

TEST(RaceChronoSessionArchiveTest, RecordsPastTheCapAreRefusedBeforeTheyAreBuilt)
{
    // Channel files of zeros inflate within every limit but would build a fix per 8 bytes.
    Archive a;
    a.add("session.json", "{}");
    a.add("channel_1_100_0_1_1", QByteArray(8 * 5000, '\0'));
    a.add("channel_1_100_0_3_1", QByteArray(8 * 5000, '\0'));
    const QByteArray zip = zipOf(a.members);
    // Zeros compress so well that the size of the zip says nothing about how many records it would
    // build.
    ASSERT_LT(zip.size(), 1000);
    ArchiveInflateLimits limits;
    limits.maxRecords = 4000;
    EXPECT_EQ(tooLargeMessage(zip, limits), "z.rcz: file is too large to import");
    // 5,000 records against a limit of 5,000 pass, so the limit itself is still allowed, while
    // 4,000 refuses the same archive.
    limits.maxRecords = 5000;
    EXPECT_EQ(tooLargeMessage(zip, limits), ""); // zeros are no GPS track: none, not a failure

    // Vehicle channels count towards the same budget.
    Archive b;
    b.add("session.json", "{}");
    b.gps("", 100, 10);
    // The 3,000 vehicle readings exceed the limit of 2,000 by themselves; the ten fixes alone
    // would be far below it.
    b.add("channel_4_200_0_1_1", int64s(QList<qint64>(3000, t0)));
    b.add("channel2_4_200_0_10024_3", doubles(QList<double>(3000, 4000.0)));
    limits.maxRecords = 2000;
    EXPECT_EQ(tooLargeMessage(zipOf(b.members), limits), "z.rcz: file is too large to import");
    // The same archive is accepted under the default limits, so the refusal came from the lowered
    // one.
    EXPECT_TRUE(RaceChronoSessionArchive::parse(zipOf(b.members), "z.rcz"));
}

TEST(RaceChronoSessionArchiveTest, DeclaredSizesRefuseAnArchiveBeforeAnythingIsInflated)
{
    // The members hold a few bytes each; only what the directory declares is over the limits,
    // so a refusal here comes from the declared sizes, not from inflating.
    Archive a;
    a.add("session.json", "{}");
    a.gps("", 100, 3);
    for (int i = 0; i < 16; ++i)
        a.add(QString("channel_4_%1_0_41_0").arg(200 + i), int32s({7}));
    const QByteArray zip = zipOf(a.members);
    // Shows that the archive is fine before its directory is altered, so that each refusal below
    // comes from the altered size.
    ASSERT_TRUE(RaceChronoSessionArchive::parse(zip, "z.rcz"));

    // Two channel files of 256 MiB each: within the total, but more records than an archive takes.
    const QByteArray twoChannels = testing::withDeclaredSize(
        testing::withDeclaredSize(zip, "channel_1_100_0_1_1", 256u << 20), "channel_1_100_0_3_1", 256u << 20);
    // 256 MiB at 8 bytes a time is 33,554,432 readings. The first of the two members is the one
    // named.
    EXPECT_EQ(tooLargeMessage(twoChannels, {}), "z.rcz: archive member channel_1_100_0_1_1 inflates beyond the import limit");
    const QByteArray huge = testing::withDeclaredSize(zip, "session.json", 0xF0000000u);
    EXPECT_EQ(tooLargeMessage(huge, {}), "z.rcz: archive member session.json inflates beyond the import limit");
    // Sixteen members of 65 MiB declare 1,040 MiB together. The message names no member, since it
    // is their sum that goes over the limit.
    QByteArray many = zip;
    for (int i = 0; i < 16; ++i)
        many = testing::withDeclaredSize(many, QString("channel_4_%1_0_41_0").arg(200 + i).toUtf8(), 65u << 20);
    EXPECT_EQ(tooLargeMessage(many, {}), "z.rcz: archive inflates beyond the import limit");
    EXPECT_THROW(RaceChronoSessionArchive::parse(many, "z.rcz"), ImportTooLargeError);

    // A zip that is no session archive is none, whatever its members declare.
    Archive other;
    other.add("video.mp4", "x");
    EXPECT_EQ(RaceChronoSessionArchive::parse(testing::withDeclaredSize(zipOf(other.members), "video.mp4", 0xF0000000u), "v.zip"),
              nullptr);
}

TEST(RaceChronoSessionArchiveTest, AMemberThatInflatesPastItsDeclaredSizeIsStillStopped)
{
    // The directory declares 16 bytes a member, within the limit; inflating shows 4,800.
    Archive a;
    a.add("session.json", "{}");
    a.gps("", 100, 600);
    ArchiveInflateLimits limits;
    // Lies between the 16 bytes declared and the 4,800 held (600 fixes of 8 bytes), so the check
    // on declared sizes lets the members through and only counting during inflation can stop them.
    limits.maxMemberBytes = 4096;
    const QByteArray lying = testing::withDeclaredSize(
        testing::withDeclaredSize(zipOf(a.members), "channel_1_100_0_1_1", 16), "channel_1_100_0_3_1", 16);
    EXPECT_EQ(tooLargeMessage(lying, limits), "z.rcz: archive member channel_1_100_0_1_1 inflates beyond the import limit");
    EXPECT_THROW(RaceChronoSessionArchive::parse(lying, "z.rcz", limits), ImportTooLargeError);
    // Under the default limits the same archive is read: a wrong declared size is no reason to
    // refuse by itself.
    EXPECT_TRUE(RaceChronoSessionArchive::parse(lying, "z.rcz"));
}

TEST(RaceChronoRczParserTest, DeeplyNestedDescriptionIsNoDescription)
{
    Archive a;
    a.gps("", 100, 3);
    // The whole description is dropped, title included, but the fixes come from other members and
    // are still imported.
    a.add("session.json", "{\"title\":\"Race\",\"x\":" + QByteArray(2'000'000, '[') + QByteArray(2'000'000, ']') + "}");
    const auto session = RaceChronoRczParser::parse("a.rcz", a.members);
    EXPECT_EQ(session.samples.size(), 3);
    EXPECT_EQ(session.metadata.title, std::nullopt);

    Archive shallow;
    shallow.gps("", 100, 3);
    // Brackets inside a string are text and add no depth; the real nesting here is three arrays,
    // so the title is kept.
    shallow.add("session.json", "{\"title\":\"Race\",\"x\":[[[\"[[[[\"]]]}");
    EXPECT_EQ(RaceChronoRczParser::parse("a.rcz", shallow.members).metadata.title, QString("Race"));
}

TEST(RaceChronoRczParserTest, ManyMembersAreIndexedOnce)
{
    // 100,000 one-reading streams, each its own device: a search per member would be quadratic.
    Archive a;
    a.add("session.json", "{}");
    a.gps("", 100, 3);
    // Made once and passed to every member, which share its bytes, so the cost lies in the number
    // of names and not in the data.
    const QByteArray reading = int32s({7});
    for (int device = 0; device < 100'000; ++device)
        a.add(QString("channel_4_%1_0_41_0").arg(1000 + device), reading);
    // The added streams have no time file, so they contribute no samples and only the three fixes
    // remain.
    EXPECT_EQ(RaceChronoRczParser::parse("a.rcz", a.members).samples.size(), 3);
}

TEST(RaceChronoRczParserTest, ImplausibleTimestampsAreSkipped)
{
    Archive a;
    a.add("session.json", "{}");
    // Fixes of 1980 and later are kept; one in the year 222 million and one before 1980 are not.
    const qint64 far = 7'000'000'000'000'000'000LL;
    a.add("channel_1_100_0_1_1", int64s({t0, t0 + 1000, far, 1000}));
    a.add("channel_1_100_0_3_1", int32s({300'000'000, 36'000'000, 300'000'000, 36'000'000, 300'000'000, 36'000'000,
                                         300'000'000, 36'000'000}));
    const auto session = RaceChronoRczParser::parse("a.rcz", a.members);
    EXPECT_EQ(session.samples.size(), 2);
    // The skipped times must not move the start or stretch the session: it begins at t0 and lasts
    // one second, and both are counted in the warning.
    EXPECT_EQ(session.metadata.startedAt->toMSecsSinceEpoch(), t0);
    EXPECT_EQ(session.durationMs(), 1000);
    EXPECT_TRUE(session.warnings.contains(ImportWarning::counted(ImportWarningKind::mappedValuesOutOfRange, 2)));
}

TEST(RaceChronoSessionArchiveTest, SymbolicLinksAreSkippedWithAWarning)
{
    Archive a;
    a.add("session.json", "{}");
    a.gps("", 100, 3);
    // The name is that of a valid time file, so only the link attribute keeps it from being read
    // as channel data. The warning gives the name of the skipped member.
    a.add("channel_1_101_0_1_1", "../../../etc/passwd");
    const auto session = RaceChronoSessionArchive::parse(zipOf(a.members, {"channel_1_101_0_1_1"}), "l.rcz");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->samples.size(), 3);
    EXPECT_TRUE(session->warnings.contains(
        ImportWarning{ImportWarningKind::extraFilesIgnored, 1, QString("channel_1_101_0_1_1")}));
}

} // namespace
} // namespace quintrel
