#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace quintrel {

// A sample file that cannot be decoded; names the file (when read from one) and the line.
class SampleFileDecodeError : public std::runtime_error {
public:
    SampleFileDecodeError(const QString &path, qint64 line, const QString &reason);
    const QString &path() const { return path_; }
    qint64 line() const { return line_; }
    const QString &reason() const { return reason_; }
    SampleFileDecodeError withPath(const QString &path) const { return {path, line_, reason_}; }

private:
    QString path_;
    qint64 line_;
    QString reason_;
};

// The cells of one line: byte ranges into the line's buffer, reused for every line.
class CsvCells {
public:
    CsvCells();

    void split(const char *buffer, qsizetype start, qsizetype end, bool terminated, qint64 lineNumber);

    int count() const { return count_; }
    bool terminated() const { return terminated_; }
    // 1-based line of the input, the header being line 1.
    qint64 lineNumber() const { return lineNumber_; }

    std::string_view cell(int index) const
    {
        if (index < 0 || index >= count_)
            return {};
        return std::string_view(buffer_ + starts_[index], static_cast<std::size_t>(ends_[index] - starts_[index]));
    }
    std::optional<qint64> integer(int index) const;
    std::optional<double> decimal(int index) const;
    std::optional<bool> boolean(int index) const;
    QString text(int index) const;

    // Microsecond instants must stay within the representable date range; the error names the line.
    qint64 checkedMicros(qint64 micros) const;
    qint64 checkedLocalMicros(qint64 micros) const;

private:
    const char *buffer_ = nullptr;
    std::vector<qint32> starts_;
    std::vector<qint32> ends_;
    int count_ = 0;
    bool terminated_ = true;
    qint64 lineNumber_ = 0;
};

// Cell parsers, also used on their own (the custom fields of GPS rows).
std::optional<qint64> parseCsvInteger(std::string_view text);
std::optional<double> parseCsvDecimal(std::string_view text);
// The general parses behind the fast paths: whitespace, signs, hex integers, exponents, NaN and Infinity.
std::optional<qint64> parseGeneralInteger(std::string_view text);
std::optional<double> parseGeneralDouble(std::string_view text);

constexpr qint64 kMaxDateMicros = 8'640'000'000'000'000'000LL;

[[noreturn]] void throwUtcMicrosOutOfRange(qint64 micros, qint64 lineNumber);

// The instant itself; SampleFileDecodeError naming the line when it lies outside the date range.
// Inline: the file decoders check every row's instant.
inline qint64 checkedUtcMicros(qint64 micros, qint64 lineNumber)
{
    if (micros < -kMaxDateMicros || micros > kMaxDateMicros) [[unlikely]]
        throwUtcMicrosOutOfRange(micros, lineNumber);
    return micros;
}
qint64 checkedLocalMicros(qint64 micros, qint64 lineNumber);

// Receives the lines of one decode: the header once (when there is one), then every row.
class CsvRowSink {
public:
    virtual ~CsvRowSink() = default;
    virtual void header(const QStringList &names, qint64 expectedRows) = 0;
    virtual void row(const CsvCells &cells) = 0;
    // A sink that cuts its own cells answers true (asked after header()) and gets rowBytes() in
    // place of row().
    virtual bool cutsOwnCells() const { return false; }
    // One row without its terminator; lineNumber is 1-based, the header being line 1.
    virtual void rowBytes(const char *begin, const char *end, bool terminated, qint64 lineNumber)
    {
        (void)begin, (void)end, (void)terminated, (void)lineNumber;
    }
};

// Cuts a byte stream into lines at LF, CR and CR LF, whatever the chunking.
class CsvLineReader {
public:
    CsvLineReader(CsvRowSink &sink, qint64 expectedLines, bool dropLastLine);

    void add(const char *data, qsizetype size);
    void add(const QByteArray &chunk) { add(chunk.constData(), chunk.size()); }
    void close();

private:
    void emitLine(const char *buffer, qsizetype start, qsizetype end, bool terminated);
    void appendToCarry(const char *data, qsizetype size);

    CsvRowSink &sink_;
    qint64 expectedLines_;
    bool dropLastLine_;
    qint64 linesEmitted_ = 0;
    bool headerSeen_ = false;
    bool rawRows_ = false;
    CsvCells cells_;
    std::vector<char> carry_;
    qsizetype carryLength_ = 0;
    bool pendingCarriageReturn_ = false;
};

// Terminators in data: every CR, and every LF not preceded by CR.
qint64 csvTerminatorCount(const char *data, qsizetype size, char previousByte);

constexpr qsizetype kCsvFileChunkBytes = 64 * 1024;
// Files up to this size are read in one pass into memory; larger ones stream in chunks.
constexpr qint64 kCsvWholeFileBytes = 512LL * 1024 * 1024;

// The whole file; std::runtime_error when it cannot be opened or read.
QByteArray readCsvFile(const QString &path);

// Decodes a whole buffer into the sink.
void decodeCsvBytesInto(const QByteArray &bytes, CsvRowSink &sink, bool dropTornLastLine = false);
// Decodes a file (read once into memory, or in two chunked passes when it is very large). Throws SampleFileDecodeError
// naming the file for bad content, std::runtime_error when the file cannot be read.
void decodeCsvFileInto(const QString &path, CsvRowSink &sink, bool dropTornLastLine = false,
                       qint64 wholeFileBytes = kCsvWholeFileBytes);

template <typename Decoder>
auto decodeCsvBytes(const QByteArray &bytes, Decoder &&decoder, bool dropTornLastLine = false)
{
    decodeCsvBytesInto(bytes, decoder, dropTornLastLine);
    return decoder.finish();
}

template <typename Decoder>
auto decodeCsvFile(const QString &path, Decoder &&decoder, bool dropTornLastLine = false)
{
    decodeCsvFileInto(path, decoder, dropTornLastLine);
    return decoder.finish();
}

} // namespace quintrel
