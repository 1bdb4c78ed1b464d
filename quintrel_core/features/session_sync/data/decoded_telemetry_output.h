#pragma once

#include "quintrel_core/features/session/domain/telemetry_bytes_watcher.h"
#include "quintrel_core/platform/sha256.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>

#include <optional>
#include <stdexcept>

namespace quintrel {

// Largest decoded telemetry object we accept, in memory or on disk.
inline constexpr qint64 kDecodedTelemetryCeiling = 268'435'456;

class TelemetryTooLargeError : public std::runtime_error {
public:
    explicit TelemetryTooLargeError(qint64 ceilingBytes);
    qint64 ceilingBytes() const { return m_ceilingBytes; }

private:
    qint64 m_ceilingBytes;
};

// Where a downloaded telemetry object is decoded to. Passing the ceiling throws before any byte
// of the offending chunk is kept.
class TelemetryOutput {
public:
    virtual ~TelemetryOutput() = default;
    virtual void add(QByteArrayView chunk) = 0;
    virtual void addWhole(const QByteArray &bytes) = 0;
    // Discards everything written, for the raw fallback when inflating fails part-way.
    virtual void reset() = 0;
    virtual qint64 length() const = 0;
};

// The watcher, when given, sees the bytes as they are written and is told before they move,
// are reset or end with the buffer; it starts over with each buffer. One that takes unchecked
// bytes whole gets them when they are written, if they fill the buffer exactly.
class DecodedTelemetryBuffer final : public TelemetryOutput {
public:
    explicit DecodedTelemetryBuffer(qint64 initialCapacity = 0, TelemetryBytesWatcher *watcher = nullptr);
    ~DecodedTelemetryBuffer() override;
    DecodedTelemetryBuffer(const DecodedTelemetryBuffer &) = delete;
    DecodedTelemetryBuffer &operator=(const DecodedTelemetryBuffer &) = delete;

    void add(QByteArrayView chunk) override;
    // A whole object written first is adopted without a copy.
    void addWhole(const QByteArray &bytes) override;
    void reset() override;
    qint64 length() const override { return m_length; }

    // Room for exactly length bytes, written in place from any thread until grewTo() says how
    // many from the start are final; none unless nothing is written yet and it fits the ceiling.
    char *roomFor(qint64 length);
    void grewTo(qint64 length);
    // Everything is written and agrees with its container; the checksum is still to come.
    void written();

    // The written bytes; copied into a fresh array only when much of the capacity is unused.
    QByteArray takeBytes();

private:
    qint64 m_initialCapacity;
    TelemetryBytesWatcher *m_watcher;
    QByteArray m_bytes;
    bool m_allocated = false;
    qint64 m_length = 0;
};

// Gathers small chunks into one buffer so inflating makes few writes; the file is opened by
// the caller and stays owned by it.
class DecodedTelemetryFileWriter final : public TelemetryOutput {
public:
    static constexpr qint64 kBufferBytes = 1'048'576;

    explicit DecodedTelemetryFileWriter(QFile &target);

    void add(QByteArrayView chunk) override;
    void addWhole(const QByteArray &bytes) override { add(bytes); }
    void reset() override;
    qint64 length() const override { return m_total; }
    // Throws std::runtime_error when the file refuses the bytes.
    void flush();

private:
    void writeToFile(QByteArrayView bytes);

    QFile &m_target;
    QByteArray m_buffer;
    qint64 m_buffered = 0;
    qint64 m_total = 0;
};

// Hashes exactly the decoded bytes on their way to the wrapped output.
class HashingTelemetryOutput final : public TelemetryOutput {
public:
    HashingTelemetryOutput(TelemetryOutput &inner, bool hashing);

    void add(QByteArrayView chunk) override;
    void addWhole(const QByteArray &bytes) override;
    void reset() override;
    qint64 length() const override { return m_inner.length(); }

    // Lowercase hex SHA-256 of what was written, or none when not hashing.
    std::optional<QString> finish();

private:
    TelemetryOutput &m_inner;
    std::optional<Sha256> m_hash;
};

} // namespace quintrel
