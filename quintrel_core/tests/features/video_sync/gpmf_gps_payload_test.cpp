/*
 * Builds GPMF telemetry byte by byte and checks which GPS fixes and clock times GpmfGpsParser
 * reads from it. The helpers nest from the inside out: integers become data, data becomes records,
 * and records become containers, which gpmfWalk hands to the parser to collect the fixes. The
 * synthetic payloads cover timing, scaling, missing locks, damaged records and deep nesting, each
 * with values that can be worked out by hand. The last test runs the same parser over raw camera
 * payloads.
 */
#include "quintrel_core/features/video_sync/domain/gpmf_gps_payload.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>

#include <cstring>

using namespace quintrel;

namespace {

// GPMF records written the way cameras write them: big-endian, data padded to 4 bytes.
QByteArray gpmfRecord(const char *key, char type, int structSize, int repeat, const QByteArray &data)
{
    // The header is 8 bytes: key, type, struct size and a big-endian 16-bit repeat count. Because
    // 8 is a multiple of 4, padding the whole record pads the data as well, and the padding is not
    // counted in the header. The caller has to keep structSize * repeat equal to the data length,
    // as in 20 * 5 = 100 bytes for five GPS5 elements; nothing here checks it.
    QByteArray out(key, 4);
    out.append(type);
    out.append(char(structSize));
    out.append(char((repeat >> 8) & 0xFF));
    out.append(char(repeat & 0xFF));
    out.append(data);
    while (out.size() % 4 != 0)
        out.append('\0');
    return out;
}

QByteArray gpmfNested(const char *key, const QByteArray &children)
{
    // Children are whole 4-byte words, so a struct size of 4 reaches 256 KiB per container.
    const qsizetype words = children.size() / 4;
    // A zero type byte marks a container. The count has 16 bits, so more than 65,535 words of
    // children would wrap; the deepest payload built below, about 240,000 bytes, stays under that.
    QByteArray out(key, 4);
    out.append('\0');
    out.append(char(4));
    out.append(char((words >> 8) & 0xFF));
    out.append(char(words & 0xFF));
    return out + children;
}

QByteArray gpmfBe32(qint64 value)
{
    // Going through an unsigned type keeps the two's complement bits, so negative coordinates are
    // written correctly. For example, 500,000,000 is 0x1DCD6500 and becomes 1D CD 65 00.
    const auto v = static_cast<quint32>(value);
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((v >> (24 - 8 * i)) & 0xFF);
    return out;
}

QByteArray gpmfBe16(int value)
{
    QByteArray out(2, '\0');
    out[0] = char((value >> 8) & 0xFF);
    out[1] = char(value & 0xFF);
    return out;
}

QByteArray gpmfLongs(std::initializer_list<qint64> values)
{
    QByteArray out;
    for (qint64 v : values)
        out += gpmfBe32(v);
    return out;
}

QByteArray gpmfText(const char *text) { return QByteArray(text); }

// One GPS5 element in the usual units: 1e7 degrees, mm, mm/s.
QByteArray gpmfGps5Element(double lat, double lon, double speed)
{
    // Altitude is fixed at 100 m. The second speed is written in cm/s, so 20 m/s becomes 20,000
    // and 2,000. The conversion to qint64 truncates, which can cost a coordinate one unit of 1e-7
    // degrees.
    return gpmfLongs({qint64(lat * 1e7), qint64(lon * 1e7), 100'000, qint64(speed * 1000), qint64(speed * 100)});
}

QByteArray gpmfGpsStream(const QByteArray &gps5Elements, int count, int fix, const char *gpsu = "240229123456.700")
{
    // The SCAL values undo the factors of gpmfGps5Element. GPSF, GPSU, GPSP and SCAL stand before
    // the GPS5 record they describe. The GPSU header declares 16 bytes, so a text passed in must
    // have exactly 16 characters, as yyMMddHHmmss.zzz has.
    return gpmfNested("STRM", gpmfRecord("GPSF", 'L', 4, 1, gpmfBe32(fix))
                                  + gpmfRecord("GPSU", 'U', 16, 1, gpmfText(gpsu))
                                  + gpmfRecord("GPSP", 'S', 2, 1, gpmfBe16(150))
                                  + gpmfRecord("SCAL", 'l', 4, 5, gpmfLongs({10'000'000, 10'000'000, 1000, 1000, 100}))
                                  + gpmfRecord("GPS5", 'l', 20, count, gps5Elements));
}

struct GpmfWalked {
    std::vector<GoProGpsSample> gps5;
    std::vector<GoProGpsSample> gps9;
    int unlocked = 0;
};

// By default the payload starts at 2,000 ms and not at 0, so a fix time that left out the
// payload's start would show up.
GpmfWalked gpmfWalk(const QByteArray &bytes, double startMs = 2000, double durationMs = 1000)
{
    GpmfWalked walked;
    GpmfGpsParser parser(bytes, startMs, durationMs);
    parser.walk(walked.gps5, walked.gps9);
    // Read after the walk, since it is the walk that visits the streams and meets the missing
    // locks.
    walked.unlocked = parser.unlockedGpsuStreams();
    return walked;
}

qint64 gpmfUtcMicros(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC).toMSecsSinceEpoch() * 1000;
}

} // namespace

TEST(GpmfGpsPayload, LockedGps5StreamGivesTimedScaledFixesWithThePayloadClock)
{
    QByteArray elements;
    for (int i = 0; i < 5; ++i)
        elements += gpmfGps5Element(50.0 + i * 0.001, 6.0, 20.0);
    const auto walked = gpmfWalk(gpmfNested("DEVC", gpmfGpsStream(elements, 5, 3)));
    ASSERT_EQ(walked.gps5.size(), 5u);
    EXPECT_TRUE(walked.gps9.empty());
    EXPECT_EQ(walked.unlocked, 0);
    // Five fixes share 1,000 ms, and each sits in the middle of its 200 ms slot: 2000 + 100, 2000
    // + 300 and so on.
    const double expectedTimes[] = {2100, 2300, 2500, 2700, 2900};
    const qint64 gpsu = gpmfUtcMicros(2024, 2, 29, 12, 34, 56, 700);
    for (int i = 0; i < 5; ++i) {
        const GoProGpsSample &fix = walked.gps5[size_t(i)];
        EXPECT_DOUBLE_EQ(fix.videoTimeMs, expectedTimes[i]);
        // The tolerance allows for the truncation in gpmfGps5Element.
        EXPECT_NEAR(fix.latitude, 50.0 + i * 0.001, 1e-7);
        EXPECT_DOUBLE_EQ(fix.longitude, 6.0);
        EXPECT_DOUBLE_EQ(fix.speedMetresPerSecond, 20.0);
        EXPECT_EQ(fix.fix, 3);
        EXPECT_EQ(fix.dilutionOfPrecision, 1.5); // GPSP 150 is in hundredths
        EXPECT_EQ(fix.utcSource, GoProGpsUtcSource::payload);
        // GPSU is taken as the time at the payload's start, so the fixes fall 100, 300, 500, 700
        // and 900 ms after it. The payload's place in the video, 2,000 ms, plays no part in UTC.
        EXPECT_EQ(fix.utcMicros, gpsu + (i * 200 + 100) * 1000);
    }
}

TEST(GpmfGpsPayload, StreamRulesAsTableOfCases)
{
    const QByteArray one = gpmfGps5Element(50, 6, 1);
    struct Case {
        const char *name;
        QByteArray payload;
        size_t fixes;
        int unlocked;
    };
    // Streams without SCAL are read unscaled, so a raw 10 is 10 degrees. Sixteen bytes hold only
    // four of the five longs. A missing lock costs the stream its clock but not its position,
    // hence one fix and one unlocked stream. The damaged record claims 9 * 20 = 180 bytes where 20
    // remain; its literal is given a length because it contains a zero byte.
    const Case cases[] = {
        {"struct size 16 is fewer than five fields", gpmfNested("STRM", gpmfRecord("GPS5", 'l', 16, 1, one.left(16))), 0, 0},
        {"(0, 0) is no fix", gpmfNested("STRM", gpmfRecord("GPS5", 'l', 20, 1, gpmfLongs({0, 0, 0, 0, 0}))), 0, 0},
        {"latitude 0 with longitude 10 is a fix",
         gpmfNested("STRM", gpmfRecord("GPS5", 'l', 20, 1, gpmfLongs({0, 10, 0, 0, 0}))), 1, 0},
        {"a latitude past 90 is dropped", gpmfNested("STRM", gpmfRecord("GPS5", 'l', 20, 1, gpmfLongs({91, 10, 0, 0, 0}))), 0, 0},
        {"GPSU without a lock is dropped and counted", gpmfGpsStream(one, 1, 1), 1, 1},
        {"an unknown type reads nothing", gpmfNested("STRM", gpmfRecord("GPS5", 'x', 20, 1, one)), 0, 0},
        {"a record past its container ends the level but keeps what came before",
         gpmfNested("STRM", gpmfRecord("SCAL", 'l', 4, 2, gpmfLongs({10'000'000, 10'000'000}))
                                + gpmfRecord("GPS5", 'l', 20, 1, one) + QByteArray("GPS5l\x14\x00\x09", 8) + one),
         1, 0},
    };
    for (const Case &c : cases) {
        const auto walked = gpmfWalk(c.payload);
        EXPECT_EQ(walked.gps5.size(), c.fixes) << c.name;
        EXPECT_EQ(walked.unlocked, c.unlocked) << c.name;
    }
    // Unlocked and without GPSF: no UTC, and the fix keeps what the stream said.
    const auto unlocked = gpmfWalk(gpmfGpsStream(one, 1, 1));
    EXPECT_FALSE(unlocked.gps5.front().utcMicros);
    EXPECT_FALSE(unlocked.gps5.front().utcSource);
    EXPECT_EQ(unlocked.gps5.front().fix, 1);
}

TEST(GpmfGpsPayload, ScalesApplyPerFieldAndPrecisionReadsHundredthsAboveFifty)
{
    // Two scales for five fields: altitude and speeds stay as read; a zero scale leaves its field.
    const QByteArray element = gpmfLongs({500'000'000, 60, 7, 8, 9});
    // Latitude is 500,000,000 / 10,000,000 = 50. The longitude's scale is 0, so it stays 60 and no
    // division by zero takes place. The speed has no scale and stays 8. GPSP 3 is not above fifty
    // and is read as 3.0, whereas 150 in the first test became 1.5. With no GPSF in the stream,
    // the fix value stays empty.
    const auto walked = gpmfWalk(gpmfNested(
        "STRM", gpmfRecord("SCAL", 'l', 4, 2, gpmfLongs({10'000'000, 0})) + gpmfRecord("GPSP", 'S', 2, 1, gpmfBe16(3))
                    + gpmfRecord("GPS5", 'l', 20, 1, element)));
    ASSERT_EQ(walked.gps5.size(), 1u);
    EXPECT_DOUBLE_EQ(walked.gps5[0].latitude, 50.0);
    EXPECT_DOUBLE_EQ(walked.gps5[0].longitude, 60.0);
    EXPECT_DOUBLE_EQ(walked.gps5[0].speedMetresPerSecond, 8.0);
    EXPECT_EQ(walked.gps5[0].dilutionOfPrecision, 3.0);
    EXPECT_FALSE(walked.gps5[0].fix);
}

TEST(GpmfGpsPayload, Gps9CarriesItsOwnClockAndNeedsNineFields)
{
    // lat, lon, alt, speed2d, speed3d, days since 2000, seconds of day, dop, fix
    const QByteArray type = "lllllllSS";
    const QByteArray scal = gpmfLongs({10'000'000, 10'000'000, 1000, 1000, 100, 1, 1000, 100, 1});
    // Seven longs and two shorts make 28 + 4 = 32 bytes, the struct size that the valid case
    // declares.
    QByteArray element = gpmfLongs({500'000'000, 60'000'000, 1000, 12'000, 1200, 8825, 45'296'500});
    element += gpmfBe16(120) + gpmfBe16(3);
    // The '?' type says nothing about the fields, so the TYPE text has to describe them, one
    // character per field. Type text, struct size and data are parameters so that each can be made
    // wrong separately.
    const auto stream = [&](const QByteArray &typeText, int structSize, const QByteArray &data) {
        return gpmfNested("STRM", gpmfRecord("TYPE", 'c', 1, typeText.size(), typeText)
                                      + gpmfRecord("SCAL", 'l', 4, 9, scal)
                                      + gpmfRecord("GPS9", '?', structSize, 1, data));
    };
    const auto walked = gpmfWalk(stream(type, 32, element));
    ASSERT_EQ(walked.gps9.size(), 1u);
    const GoProGpsSample &fix = walked.gps9[0];
    EXPECT_DOUBLE_EQ(fix.latitude, 50.0);
    EXPECT_DOUBLE_EQ(fix.speedMetresPerSecond, 12.0);
    // This stream has no GPSU; the time comes from the element's own day and second fields.
    EXPECT_EQ(fix.utcSource, GoProGpsUtcSource::perFix);
    // Day 8825 after 2000-01-01 is 2024-02-29; 45,296.5 s is 12:34:56.5.
    EXPECT_EQ(fix.utcMicros, gpmfUtcMicros(2024, 2, 29, 12, 34, 56, 500));
    EXPECT_EQ(fix.dilutionOfPrecision, 1.2);
    EXPECT_EQ(fix.fix, 3);
    // A single fix takes the whole payload as its slot and sits in the middle: 2000 + 500.
    EXPECT_DOUBLE_EQ(fix.videoTimeMs, 2500);

    // The 32 bytes are intact here, but eight type characters describe only eight fields. In the
    // second case the type is complete, and 30 bytes end after the eighth field, 28 + 2.
    EXPECT_TRUE(gpmfWalk(stream(type.left(8), 32, element)).gps9.empty()) << "type text of 8 characters";
    EXPECT_TRUE(gpmfWalk(stream(type, 30, element.left(30))).gps9.empty()) << "nine fields do not fit";
}

TEST(GpmfGpsPayload, GpsuTextsAsTableOfCases)
{
    struct Case {
        const char *text;
        std::optional<qint64> micros;
    };
    // The digits are yyMMddHHmmss with an optional fraction, and blanks around them are ignored.
    // The fraction is read as a decimal: .7 is 700 ms and .05 is 50 ms. Dates and times that do
    // not exist are refused and not rolled over: 29 February 2023, month 13, day 0, hour 24. A
    // text that is too short or holds a letter gives nothing either.
    const Case cases[] = {
        {"240229123456.7", gpmfUtcMicros(2024, 2, 29, 12, 34, 56, 700)},
        {"  240229123456.700  ", gpmfUtcMicros(2024, 2, 29, 12, 34, 56, 700)},
        {"240229123456", gpmfUtcMicros(2024, 2, 29, 12, 34, 56, 0)},
        {"240229123456.05", gpmfUtcMicros(2024, 2, 29, 12, 34, 56, 50)},
        {"230229123456.000", std::nullopt},
        {"241301123456.000", std::nullopt},
        {"240100123456.000", std::nullopt},
        {"240229243456.000", std::nullopt},
        {"2402291234", std::nullopt},
        {"24022912345x", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gpmfGpsuMicros(QString::fromLatin1(c.text)), c.micros) << c.text;
}

TEST(GpmfGpsPayload, FirstLockedStreamGivesTheDateTime)
{
    const QByteArray one = gpmfGps5Element(50, 6, 1);
    // The first stream has fix 0, so its date of 1 January must be passed over for the locked
    // stream's 2 January.
    const QByteArray payload = gpmfNested(
        "DEVC", gpmfGpsStream(one, 1, 0, "240101000000.000") + gpmfGpsStream(one, 1, 3, "240102000000.000"));
    // fixedUtcIn is asked of a fresh parser: it needs no walk beforehand.
    EXPECT_EQ(GpmfGpsParser(payload, 0, 1000).fixedUtcIn(), gpmfUtcMicros(2024, 1, 2, 0, 0, 0, 0));
    EXPECT_FALSE(GpmfGpsParser(gpmfGpsStream(one, 1, 1), 0, 1000).fixedUtcIn());
}

TEST(GpmfGpsPayload, DeepNestingIsSkippedWithoutExhaustingTheStack)
{
    QByteArray payload = gpmfGpsStream(gpmfGps5Element(50, 6, 1), 1, 3);
    // 30,000 levels of 8-byte headers: a walk that followed them all would recurse as deep.
    for (int depth = 0; depth < 30'000; ++depth)
        payload = gpmfNested("DEVC", payload);
    // The innermost stream is valid, so finding nothing shows that the walk stopped before
    // reaching it. fixedUtcIn has to keep to the same depth limit as walk.
    const auto walked = gpmfWalk(payload);
    EXPECT_TRUE(walked.gps5.empty());
    EXPECT_FALSE(GpmfGpsParser(payload, 0, 1000).fixedUtcIn());

    QByteArray shallow = gpmfGpsStream(gpmfGps5Element(50, 6, 1), 1, 3);
    // These DEVC levels and the STRM inside them make one container fewer than the constant, and
    // the stream is still read. Together with the case above, this shows that the limit cuts off
    // excessive nesting and not ordinary nesting.
    for (int depth = 0; depth < kGpmfMaxNestingDepth - 2; ++depth)
        shallow = gpmfNested("DEVC", shallow);
    EXPECT_EQ(gpmfWalk(shallow).gps5.size(), 1u);
}

TEST(GpmfGpsPayload, CameraPayloadsDecodeAsTheirBytesSay)
{
    // Expected values read from each file with a few lines of Python walking the records by
    // hand: the GPS stream's GPSF, GPSU and the first GPS5 element divided by its SCAL.
    struct Case {
        const char *file;
        size_t fixes;
        int unlocked;
        double firstLatitude;
        double firstLongitude;
        double firstSpeed;
        std::optional<qint64> fixedUtc;
    };
    // The two files with an unlocked stream keep all their positions but give no date and time.
    const Case cases[] = {
        {"hero5.raw", 18, 0, 33.1264969, -117.3273542, 0.167, gpmfUtcMicros(2017, 4, 17, 17, 31, 3, 0)},
        {"hero6.raw", 17, 1, 33.1265542, -117.3271299, 1.573, std::nullopt},
        {"Fusion.raw", 19, 0, 33.1266299, -117.3274386, 0.710, gpmfUtcMicros(2018, 3, 23, 17, 25, 37, 375)},
        {"hero6+ble.raw", 18, 1, 33.1267334, -117.3274448, 0.0, std::nullopt},
        {"karma.raw", 0, 0, 0, 0, 0, std::nullopt}, // its GPS is a drone stream, not GPS5 or GPS9
    };
    for (const Case &c : cases) {
        QFile file(QString(QUINTREL_SAMPLES_DIR) + "/gopro/" + c.file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.file;
        const QByteArray bytes = file.readAll();
        const auto walked = gpmfWalk(bytes, 0, 1000);
        EXPECT_EQ(walked.gps5.size(), c.fixes) << c.file;
        EXPECT_EQ(walked.unlocked, c.unlocked) << c.file;
        EXPECT_EQ(GpmfGpsParser(bytes, 0, 1000).fixedUtcIn(), c.fixedUtc) << c.file;
        // Without fixes there is no first element, and calling front() on an empty vector is
        // undefined.
        if (c.fixes == 0)
            continue;
        const GoProGpsSample &first = walked.gps5.front();
        EXPECT_NEAR(first.latitude, c.firstLatitude, 1e-9) << c.file;
        EXPECT_NEAR(first.longitude, c.firstLongitude, 1e-9) << c.file;
        EXPECT_NEAR(first.speedMetresPerSecond, c.firstSpeed, 1e-9) << c.file;
        // The first fix sits in the middle of its slot: 1000 / n / 2, about 27.8 ms for 18 fixes.
        EXPECT_DOUBLE_EQ(first.videoTimeMs, 500.0 / double(c.fixes)) << c.file;
        EXPECT_EQ(first.utcMicros.has_value(), c.fixedUtc.has_value()) << c.file;
    }
}
