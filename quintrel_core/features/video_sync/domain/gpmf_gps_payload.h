#pragma once

// Camera GPS fixes out of one GPMF payload (a sample of an MP4's `gpmd` track): a big-endian
// key-length-value walk over a read-only view that never reads outside the payload.

#include <QtCore/QByteArrayView>
#include <QtCore/QString>

#include <optional>
#include <vector>

namespace quintrel {

enum class GoProGpsUtcSource { payload, perFix };

QString goProGpsUtcSourceName(GoProGpsUtcSource source);

struct GoProGpsSample {
    double videoTimeMs = 0;
    double latitude = 0;
    double longitude = 0;
    double speedMetresPerSecond = 0;
    // Microseconds since 1970 (UTC); present exactly when utcSource is.
    std::optional<qint64> utcMicros;
    std::optional<GoProGpsUtcSource> utcSource;
    std::optional<int> fix;
    std::optional<double> dilutionOfPrecision;

    bool operator==(const GoProGpsSample &) const = default;
};

// One record of a payload: where its data lies in the buffer.
struct GpmfRecord {
    char key[4] = {};
    quint8 type = 0;
    quint8 structSize = 0;
    quint16 repeat = 0;
    qsizetype dataStart = 0;
    qsizetype dataEnd = 0;

    bool isNested() const { return type == 0; }
    bool hasKey(const char (&name)[5]) const;
};

// Nested containers deeper than this are skipped: real files nest a few levels, and a crafted
// payload must not exhaust the stack.
inline constexpr int kGpmfMaxNestingDepth = 16;

class GpmfGpsParser {
public:
    // The view must outlive the parser; nothing is copied.
    GpmfGpsParser(QByteArrayView bytes, double payloadStartMs, double payloadDurationMs);

    // Appends the fixes of GPS5 records to gps5 and those of GPS9 records to gps9.
    void walk(std::vector<GoProGpsSample> &gps5, std::vector<GoProGpsSample> &gps9);
    // The date-time of the first locked GPS stream in document order, as µs since 1970.
    std::optional<qint64> fixedUtcIn() const;
    // Streams whose GPSU was dropped because their fix was not locked.
    int unlockedGpsuStreams() const { return m_unlockedGpsuStreams; }

    // The records of [start, end) in order, up to one whose data would pass the end.
    std::vector<GpmfRecord> entries(qsizetype start, qsizetype end) const;
    // Every element of a record read by its type; empty for a type without a size.
    std::vector<double> decodeFlatNumbers(const GpmfRecord &record) const;

private:
    struct StreamClock {
        std::optional<int> fix;
        std::optional<qint64> utcMicros;
    };

    void walkRange(qsizetype start, qsizetype end, int depth, std::vector<GoProGpsSample> &gps5,
                   std::vector<GoProGpsSample> &gps9);
    void parseStream(qsizetype start, qsizetype end, int depth, std::vector<GoProGpsSample> &gps5,
                     std::vector<GoProGpsSample> &gps9);
    StreamClock streamFixAndUtc(const std::vector<GpmfRecord> &records);
    std::optional<qint64> fixedUtcInRange(qsizetype start, qsizetype end, int depth) const;
    void parseGps5(const GpmfRecord &record, const std::optional<double> &precision, const StreamClock &clock,
                   const std::vector<double> &scales, std::vector<GoProGpsSample> &out) const;
    void parseGps9(const GpmfRecord &record, const std::optional<double> &precision, const std::vector<double> &scales,
                   const QString &typeText, std::vector<GoProGpsSample> &out) const;
    double readNumber(char type, qsizetype offset) const;
    QString recordText(const GpmfRecord &record) const;
    double fixTimeMs(int index, int count) const;

    QByteArrayView m_bytes;
    double m_payloadStartMs;
    double m_payloadDurationMs;
    int m_unlockedGpsuStreams = 0;
};

// Bytes per element of a GPMF number type; 0 for a type outside the table.
int gpmfPrimitiveSize(char type);
// A GPSU date-time text ("yymmddhhmmss.sss") as µs since 1970, none when it names no real instant.
std::optional<qint64> gpmfGpsuMicros(const QString &text);

} // namespace quintrel
