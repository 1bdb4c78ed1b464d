/*
 * Reads GPS fixes from a nested big-endian key-length-value buffer that it does not copy. The walk
 * descends through containers to the STRM records; for each of these it first collects lock state
 * and UTC, then goes through the records in order and passes GPS5 and GPS9 data to their decoders.
 * Scale, type and precision apply only to the data records that follow them in the stream, so
 * record order matters. A separate search returns just a locked date-time. Both paths rely on the
 * same record splitting for their bounds and on the same nesting limit.
 */
#include "quintrel_core/features/video_sync/domain/gpmf_gps_payload.h"

#include <QtCore/QDate>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace quintrel {
namespace {

constexpr double kGpmfNaN = std::numeric_limits<double>::quiet_NaN();
// 2000-01-01T00:00:00Z in µs since 1970.
constexpr qint64 kGpmfEpoch2000Micros = 946'684'800'000'000LL;
constexpr qint64 kGpmfMicrosPerDay = 86'400'000'000LL;

// Copies the bytes out because payload offsets need not be aligned for T; the caller must have
// checked that sizeof(T) bytes are there. On a little-endian host the bytes 01 02 load as 0x0201
// and are swapped to 0x0102, in an unsigned type so that the shifts never meet a sign bit.
template <typename T>
T gpmfBigEndian(const char *data)
{
    T value{};
    std::memcpy(&value, data, sizeof(T));
    if constexpr (std::endian::native == std::endian::little && sizeof(T) > 1) {
        using U = std::make_unsigned_t<T>;
        U raw = std::bit_cast<U>(value);
        U swapped = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            swapped = U((swapped << 8) | ((raw >> (8 * i)) & 0xFF));
        value = std::bit_cast<T>(swapped);
    }
    return value;
}

// Zero bytes are dropped, so padding does not count towards the text length. A byte above 127
// becomes the replacement character, which matches neither a digit nor a type letter.
QString gpmfAsciiDecode(const char *data, qsizetype size)
{
    QString text;
    text.reserve(size);
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte == 0)
            continue;
        text.append(byte > 127 ? QChar(QChar::ReplacementCharacter) : QChar(byte));
    }
    return text;
}

// Exactly 0, 0 counts as no position. Unreadable numbers arrive as NaN and fail here too, so the
// decoders need no check of their own for them.
bool gpmfUsablePosition(double latitude, double longitude)
{
    return std::isfinite(latitude) && std::isfinite(longitude) && std::abs(latitude) <= 90
        && std::abs(longitude) <= 180 && !(latitude == 0 && longitude == 0);
}

// A missing or zero divisor leaves the raw value unscaled. With a scale of 10,000,000, the raw
// value 525,000,000 becomes 52.5.
double gpmfScaled(double value, const std::vector<double> &scales, size_t index)
{
    if (index < scales.size() && scales[index] != 0)
        return value / scales[index];
    return value;
}

// The range test comes before the cast because converting a NaN or an oversized value to int is
// not defined.
std::optional<int> gpmfRoundedInt(double value)
{
    if (!std::isfinite(value) || std::abs(value) > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(std::lround(value));
}

// The caller must make sure that at + 1 is inside the text. A result of -1 marks a non-digit,
// which no valid pair can produce.
int gpmfDigits(const QString &text, qsizetype at)
{
    const QChar a = text.at(at);
    const QChar b = text.at(at + 1);
    if (a < u'0' || a > u'9' || b < u'0' || b > u'9')
        return -1;
    return (a.unicode() - u'0') * 10 + (b.unicode() - u'0');
}

} // namespace

QString goProGpsUtcSourceName(GoProGpsUtcSource source)
{
    return source == GoProGpsUtcSource::payload ? QStringLiteral("payload") : QStringLiteral("perFix");
}

// The key has no terminating zero, so exactly four bytes are compared.
bool GpmfRecord::hasKey(const char (&name)[5]) const { return std::memcmp(key, name, 4) == 0; }

int gpmfPrimitiveSize(char type)
{
    switch (type) {
    case 'b':
    case 'B':
    case 'c':
    case '?':
        return 1;
    case 's':
    case 'S':
        return 2;
    case 'l':
    case 'L':
    case 'f':
    case 'q':
        return 4;
    case 'j':
    case 'J':
    case 'd':
    case 'Q':
        return 8;
    default:
        return 0;
    }
}

// Takes six two-digit fields and an optional fraction. For example, "230415123045.5" gives
// 2023-04-15 12:30:45.500.
std::optional<qint64> gpmfGpsuMicros(const QString &raw)
{
    const QString text = raw.trimmed();
    if (text.size() < 12)
        return std::nullopt;
    int parts[6];
    for (int i = 0; i < 6; ++i) {
        parts[i] = gpmfDigits(text, i * 2);
        if (parts[i] < 0)
            return std::nullopt;
    }
    int millis = 0;
    if (text.size() > 13 && text.at(12) == u'.' && text.at(13) >= u'0' && text.at(13) <= u'9') {
        int digits = 0;
        for (qsizetype i = 13; i < text.size() && digits < 3 && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
            millis = millis * 10 + (text.at(i).unicode() - u'0');
            ++digits;
        }
        // Short fractions are padded to milliseconds, so ".5" becomes 500; digits after the third
        // are cut off, so ".1239" becomes 123.
        for (; digits < 3; ++digits)
            millis *= 10;
    }
    const auto [yy, month, day, hour, minute, second] = parts;
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // The two-digit year always falls in 2000 to 2099. The date class rejects impossible days such
    // as 30 February.
    const QDate date(2000 + yy, month, day);
    if (!date.isValid())
        return std::nullopt;
    const qint64 days = date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    const qint64 seconds = days * 86'400 + hour * 3'600 + minute * 60 + second;
    return (seconds * 1'000 + millis) * 1'000;
}

GpmfGpsParser::GpmfGpsParser(QByteArrayView bytes, double payloadStartMs, double payloadDurationMs)
    : m_bytes(bytes), m_payloadStartMs(payloadStartMs), m_payloadDurationMs(payloadDurationMs)
{
}

// Splits one level only; nested data is returned as a plain record for the caller to descend into.
// Both limits are clamped to the payload, so the data range of each returned record can be read
// without further checks.
std::vector<GpmfRecord> GpmfGpsParser::entries(qsizetype start, qsizetype end) const
{
    std::vector<GpmfRecord> records;
    end = std::min(end, m_bytes.size());
    qsizetype p = std::max<qsizetype>(start, 0);
    while (p + 8 <= end) {
        const char *at = m_bytes.data() + p;
        GpmfRecord record;
        std::memcpy(record.key, at, 4);
        record.type = static_cast<quint8>(at[4]);
        record.structSize = static_cast<quint8>(at[5]);
        record.repeat = gpmfBigEndian<quint16>(at + 6);
        const qsizetype length = qsizetype(record.structSize) * record.repeat;
        record.dataStart = p + 8;
        record.dataEnd = record.dataStart + length;
        if (record.dataEnd > end)
            break;
        records.push_back(record);
        // Data is padded to four bytes: a length of 6 moves on by 8. The header alone advances p
        // by 8, so records with no data cannot stall the loop.
        p = record.dataStart + ((length + 3) & ~qsizetype(3));
    }
    return records;
}

// Returns NaN instead of failing when the type has no size or the element would pass the end of
// the payload; callers filter it out with finite checks.
double GpmfGpsParser::readNumber(char type, qsizetype offset) const
{
    const int size = gpmfPrimitiveSize(type);
    if (size == 0 || offset < 0 || offset + size > m_bytes.size())
        return kGpmfNaN;
    const char *at = m_bytes.data() + offset;
    switch (type) {
    case 'b':
        return static_cast<qint8>(at[0]);
    case 'B':
        return static_cast<quint8>(at[0]);
    case 's':
        return gpmfBigEndian<qint16>(at);
    case 'S':
        return gpmfBigEndian<quint16>(at);
    case 'l':
        return gpmfBigEndian<qint32>(at);
    case 'L':
        return gpmfBigEndian<quint32>(at);
    case 'f':
        return std::bit_cast<float>(gpmfBigEndian<quint32>(at));
    case 'q':
        // Fixed point with 16 fraction bits: a raw 98,304 reads as 1.5. The 'Q' case does the same
        // with 32 fraction bits.
        return gpmfBigEndian<qint32>(at) / 65536.0;
    case 'j':
    case 'J':
        return static_cast<double>(gpmfBigEndian<qint64>(at));
    case 'd':
        return std::bit_cast<double>(gpmfBigEndian<quint64>(at));
    case 'Q':
        return static_cast<double>(gpmfBigEndian<qint64>(at)) / 4294967296.0;
    default:
        return kGpmfNaN;
    }
}

std::vector<double> GpmfGpsParser::decodeFlatNumbers(const GpmfRecord &record) const
{
    const char type = static_cast<char>(record.type);
    const int size = gpmfPrimitiveSize(type);
    std::vector<double> values;
    if (size == 0)
        return values;
    // The division drops trailing bytes that do not fill a whole element.
    const qsizetype count = (record.dataEnd - record.dataStart) / size;
    values.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        values.push_back(readNumber(type, record.dataStart + i * size));
    return values;
}

QString GpmfGpsParser::recordText(const GpmfRecord &record) const
{
    return gpmfAsciiDecode(m_bytes.data() + record.dataStart, record.dataEnd - record.dataStart);
}

// Spreads the fixes evenly and puts each in the middle of its share: four fixes in a payload from
// 1,000 ms lasting 1,000 ms fall at 1,125, 1,375, 1,625 and 1,875. The count must not be 0, which
// holds as the callers ask only from inside a loop over it.
double GpmfGpsParser::fixTimeMs(int index, int count) const
{
    return m_payloadStartMs + (index + 0.5) * m_payloadDurationMs / count;
}

void GpmfGpsParser::walk(std::vector<GoProGpsSample> &gps5, std::vector<GoProGpsSample> &gps9)
{
    walkRange(0, m_bytes.size(), 0, gps5, gps9);
}

void GpmfGpsParser::walkRange(qsizetype start, qsizetype end, int depth, std::vector<GoProGpsSample> &gps5,
                              std::vector<GoProGpsSample> &gps9)
{
    if (depth >= kGpmfMaxNestingDepth)
        return;
    for (const GpmfRecord &record : entries(start, end)) {
        if (!record.isNested())
            continue;
        if (record.hasKey("STRM"))
            parseStream(record.dataStart, record.dataEnd, depth + 1, gps5, gps9);
        else
            walkRange(record.dataStart, record.dataEnd, depth + 1, gps5, gps9);
    }
}

// Runs over the whole stream before any data is decoded, so the lock state and date-time count
// even if they come after the fixes. If a key repeats, the last readable fix and the last
// date-time text win.
GpmfGpsParser::StreamClock GpmfGpsParser::streamFixAndUtc(const std::vector<GpmfRecord> &records)
{
    StreamClock clock;
    for (const GpmfRecord &record : records) {
        if (record.hasKey("GPSF")) {
            const std::vector<double> values = decodeFlatNumbers(record);
            if (!values.empty())
                if (const auto fix = gpmfRoundedInt(values.front()))
                    clock.fix = fix;
        } else if (record.hasKey("GPSU")) {
            clock.utcMicros = gpmfGpsuMicros(recordText(record));
        }
    }
    // A stream that has a date-time but no fix record is treated as unlocked too: its UTC is
    // dropped and counted.
    const bool locked = clock.fix && *clock.fix > 1;
    if (clock.utcMicros && !locked) {
        ++m_unlockedGpsuStreams;
        clock.utcMicros.reset();
    }
    return clock;
}

// The settings are local to the call, so a nested stream starts without its parent's scales, type
// or precision.
void GpmfGpsParser::parseStream(qsizetype start, qsizetype end, int depth, std::vector<GoProGpsSample> &gps5,
                                std::vector<GoProGpsSample> &gps9)
{
    const std::vector<GpmfRecord> records = entries(start, end);
    const StreamClock clock = streamFixAndUtc(records);
    std::vector<double> scales;
    QString typeText;
    std::optional<double> precision;
    for (const GpmfRecord &record : records) {
        if (record.hasKey("SCAL")) {
            scales = decodeFlatNumbers(record);
        } else if (record.hasKey("TYPE")) {
            typeText = recordText(record);
        } else if (record.hasKey("GPSP")) {
            const std::vector<double> values = decodeFlatNumbers(record);
            // Values above 50 are taken as hundredths: 215 becomes 2.15, while 3.2 stays as it is.
            if (!values.empty())
                precision = values.front() > 50 ? values.front() / 100 : values.front();
        } else if (record.hasKey("GPS5")) {
            parseGps5(record, precision, clock, scales, gps5);
        } else if (record.hasKey("GPS9")) {
            // This function has no depth check on entry, so this condition is what bounds a STRM
            // nested in a STRM.
            parseGps9(record, precision, scales, typeText, gps9);
        } else if (record.isNested() && depth < kGpmfMaxNestingDepth) {
            if (record.hasKey("STRM"))
                parseStream(record.dataStart, record.dataEnd, depth + 1, gps5, gps9);
            else
                walkRange(record.dataStart, record.dataEnd, depth + 1, gps5, gps9);
        }
    }
}

void GpmfGpsParser::parseGps5(const GpmfRecord &record, const std::optional<double> &precision,
                              const StreamClock &clock, const std::vector<double> &scales,
                              std::vector<GoProGpsSample> &out) const
{
    const char type = static_cast<char>(record.type);
    const int size = gpmfPrimitiveSize(type);
    // An element may be longer than five numbers; the loop steps by the full element size and
    // ignores the rest.
    if (size == 0 || record.structSize < 5 * size)
        return;
    const int count = record.repeat;
    for (int i = 0; i < count; ++i) {
        const qsizetype base = record.dataStart + qsizetype(record.structSize) * i;
        double values[5];
        for (int j = 0; j < 5; ++j)
            values[j] = gpmfScaled(readNumber(type, base + qsizetype(size) * j), scales, j);
        // A skipped fix still uses up its index, so the times of the later ones do not shift.
        if (!gpmfUsablePosition(values[0], values[1]))
            continue;
        GoProGpsSample fix;
        fix.videoTimeMs = fixTimeMs(i, count);
        fix.latitude = values[0];
        fix.longitude = values[1];
        fix.speedMetresPerSecond = values[3];
        fix.fix = clock.fix;
        fix.dilutionOfPrecision = precision;
        if (clock.utcMicros) {
            // The stream has one date-time for the whole payload, so each fix adds its own share:
            // the first of four in 1,000 ms adds 125,000 µs.
            fix.utcMicros = *clock.utcMicros + std::llround((i + 0.5) * m_payloadDurationMs / count * 1000);
            fix.utcSource = GoProGpsUtcSource::payload;
        }
        out.push_back(fix);
    }
}

// Elements mix number types, so the stream's type text gives the width of each field and the
// offset is summed field by field. With "lllllllSS" the eighth field starts at byte 28. If no type
// text came before the record, it yields nothing.
void GpmfGpsParser::parseGps9(const GpmfRecord &record, const std::optional<double> &precision,
                              const std::vector<double> &scales, const QString &typeText,
                              std::vector<GoProGpsSample> &out) const
{
    if (typeText.size() < 9)
        return;
    const int count = record.repeat;
    std::vector<double> fields;
    fields.reserve(typeText.size());
    for (int i = 0; i < count; ++i) {
        qsizetype at = record.dataStart + qsizetype(record.structSize) * i;
        const qsizetype elementEnd = at + record.structSize;
        fields.clear();
        for (qsizetype j = 0; j < typeText.size(); ++j) {
            const QChar c = typeText.at(j);
            const int size = c.unicode() < 128 ? gpmfPrimitiveSize(char(c.unicode())) : 0;
            // Stopping at the element's end keeps a type text that is too long from reading into
            // the next fix; the size test below then drops the incomplete element.
            if (size == 0 || at + size > elementEnd)
                break;
            fields.push_back(gpmfScaled(readNumber(char(c.unicode()), at), scales, size_t(j)));
            at += size;
        }
        if (fields.size() < 9 || !gpmfUsablePosition(fields[0], fields[1]))
            continue;
        // Days and seconds past what any clock could mean would overflow the instant.
        if (!std::isfinite(fields[5]) || !std::isfinite(fields[6]) || std::abs(fields[5]) > 1e6
            || std::abs(fields[6]) > 1e9)
            continue;
        GoProGpsSample fix;
        fix.videoTimeMs = fixTimeMs(i, count);
        fix.latitude = fields[0];
        fix.longitude = fields[1];
        fix.speedMetresPerSecond = fields[3];
        // Field 5 holds whole days since 2000 and field 6 the seconds in the day: 1 and 1.5 give
        // 2000-01-02 00:00:01.5.
        fix.utcMicros = kGpmfEpoch2000Micros + std::llround(fields[5]) * kGpmfMicrosPerDay
            + std::llround(fields[6] * 1'000'000);
        fix.utcSource = GoProGpsUtcSource::perFix;
        // The fix's own value comes before the stream's, which only fills in when the own one is
        // not finite.
        fix.dilutionOfPrecision = std::isfinite(fields[7]) ? std::optional<double>(fields[7]) : precision;
        fix.fix = gpmfRoundedInt(fields[8]);
        out.push_back(fix);
    }
}

std::optional<qint64> GpmfGpsParser::fixedUtcIn() const { return fixedUtcInRange(0, m_bytes.size(), 0); }

// Pairs a fix with a date-time only inside the same container, so a lock in a parent does not
// vouch for a child's time. A hit in a nested container returns at once, even if this level
// already holds a locked pair.
std::optional<qint64> GpmfGpsParser::fixedUtcInRange(qsizetype start, qsizetype end, int depth) const
{
    if (depth >= kGpmfMaxNestingDepth)
        return std::nullopt;
    std::optional<int> fix;
    std::optional<qint64> utc;
    for (const GpmfRecord &record : entries(start, end)) {
        if (record.isNested()) {
            if (auto found = fixedUtcInRange(record.dataStart, record.dataEnd, depth + 1))
                return found;
        } else if (record.hasKey("GPSF")) {
            const std::vector<double> values = decodeFlatNumbers(record);
            if (!values.empty())
                if (const auto value = gpmfRoundedInt(values.front()))
                    fix = value;
        } else if (record.hasKey("GPSU")) {
            utc = gpmfGpsuMicros(recordText(record));
        }
    }
    if (utc && fix && *fix > 1)
        return utc;
    return std::nullopt;
}

} // namespace quintrel
