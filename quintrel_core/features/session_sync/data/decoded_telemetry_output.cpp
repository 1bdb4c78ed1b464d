/*
 * Receives decoded telemetry chunks and puts them in memory or in a file, with an optional hash
 * taken on the way. One interface covers all three outputs, so the hashing one can wrap either of
 * the others and pass each call on. The memory buffer keeps a watcher informed through its
 * pointers: it reports growth after bytes are final and announces a move before storage is
 * replaced. Both storing outputs check the size ceiling before they change their state. The file
 * writer holds bytes back, so flush() has to follow the last add(); its destructor does not write
 * them.
 */
#include "quintrel_core/features/session_sync/data/decoded_telemetry_output.h"

#include <algorithm>
#include <cstring>

namespace quintrel {

TelemetryTooLargeError::TelemetryTooLargeError(qint64 ceilingBytes)
    : std::runtime_error("TelemetryTooLargeException: decodes past " + std::to_string(ceilingBytes) + " bytes"),
      m_ceilingBytes(ceilingBytes)
{
}

// The clamp keeps a wrong size hint from reserving more than the ceiling; a negative hint becomes
// 0.
DecodedTelemetryBuffer::DecodedTelemetryBuffer(qint64 initialCapacity, TelemetryBytesWatcher *watcher)
    : m_initialCapacity(std::clamp<qint64>(initialCapacity, 0, kDecodedTelemetryCeiling))
    , m_watcher(watcher)
{
    if (m_watcher)
        m_watcher->discarded();
}

DecodedTelemetryBuffer::~DecodedTelemetryBuffer()
{
    if (m_watcher)
        m_watcher->moving();
}

// The storage is kept, so writing starts again at offset 0 in memory already reserved.
void DecodedTelemetryBuffer::reset()
{
    m_length = 0;
    if (m_watcher)
        m_watcher->discarded();
}

void DecodedTelemetryBuffer::add(QByteArrayView chunk)
{
    const qint64 newLength = m_length + chunk.size();
    // Nothing has changed yet when this throws. With 268,435,450 bytes held, a chunk of 6 still
    // fits and one of 7 is refused.
    if (newLength > kDecodedTelemetryCeiling) {
        throw TelemetryTooLargeError(kDecodedTelemetryCeiling);
    }
    // Reserving waits for the first chunk, because addWhole() and roomFor() bring their own
    // storage and would waste it.
    if (!m_allocated) {
        m_bytes = QByteArray(m_initialCapacity, Qt::Uninitialized);
        m_allocated = true;
    }
    if (m_bytes.size() < newLength) {
        // Doubling keeps the number of moves low. With 1000 bytes reserved and 900 used, a chunk
        // of 300 grows it to 2000, while one of 5000 needs 5900 and gets just that.
        const qint64 grown = std::min<qint64>(std::max<qint64>(m_bytes.size() * 2, newLength), kDecodedTelemetryCeiling);
        if (m_watcher)
            m_watcher->moving();
        m_bytes.resize(grown);
    }
    if (!chunk.isEmpty()) {
        std::memcpy(m_bytes.data() + m_length, chunk.data(), size_t(chunk.size()));
    }
    m_length = newLength;
    if (m_watcher && !chunk.isEmpty())
        m_watcher->grew(m_bytes.constData(), m_length);
}

void DecodedTelemetryBuffer::addWhole(const QByteArray &bytes)
{
    // Adoption would drop earlier bytes, so it needs an empty buffer. An oversized object falls
    // through to add(), which throws.
    if (m_length == 0 && bytes.size() <= kDecodedTelemetryCeiling) {
        if (m_watcher)
            m_watcher->moving();
        m_bytes = bytes;
        m_allocated = true;
        m_length = bytes.size();
        if (m_watcher && m_length > 0)
            m_watcher->grew(m_bytes.constData(), m_length);
        return;
    }
    add(bytes);
}

char *DecodedTelemetryBuffer::roomFor(qint64 length)
{
    if (m_length != 0 || length <= 0 || length > kDecodedTelemetryCeiling)
        return nullptr;
    if (m_watcher)
        m_watcher->moving();
    m_bytes = QByteArray(length, Qt::Uninitialized);
    m_allocated = true;
    return m_bytes.data();
}

void DecodedTelemetryBuffer::grewTo(qint64 length)
{
    // Progress never goes backwards or past the storage: with 40 of 100 bytes final, 30 leaves 40
    // and 120 gives 100.
    m_length = std::clamp<qint64>(length, m_length, m_bytes.size());
    if (m_watcher)
        m_watcher->grew(m_bytes.constData(), m_length);
}

void DecodedTelemetryBuffer::written()
{
    // Shared as they are: a later write detaches the buffer from them.
    if (m_watcher && m_allocated && m_length > 0 && m_length == m_bytes.size())
        m_watcher->writtenUnchecked(m_bytes);
}

QByteArray DecodedTelemetryBuffer::takeBytes()
{
    if (m_length == m_bytes.size()) {
        return m_bytes;
    }
    // With 1000 reserved, 900 used leaves 100 spare against a limit of 112 and keeps the shared
    // handle; 800 used leaves 200 against 100 and copies.
    if (m_bytes.size() - m_length > m_length / 8) {
        return QByteArray(m_bytes.constData(), m_length);
    }
    QByteArray view = m_bytes;
    view.truncate(m_length);
    return view;
}

DecodedTelemetryFileWriter::DecodedTelemetryFileWriter(QFile &target) : m_target(target) {}

void DecodedTelemetryFileWriter::add(QByteArrayView chunk)
{
    const qint64 n = chunk.size();
    if (m_total + n > kDecodedTelemetryCeiling) {
        throw TelemetryTooLargeError(kDecodedTelemetryCeiling);
    }
    m_total += n;
    // Earlier bytes go out first, which also keeps the file in order when a large chunk skips the
    // buffer below.
    if (m_buffered + n > kBufferBytes) {
        flush();
    }
    if (n > kBufferBytes) {
        writeToFile(chunk);
        return;
    }
    if (m_buffer.isEmpty()) {
        m_buffer = QByteArray(kBufferBytes, Qt::Uninitialized);
    }
    std::memcpy(m_buffer.data() + m_buffered, chunk.data(), size_t(n));
    m_buffered += n;
}

void DecodedTelemetryFileWriter::flush()
{
    if (m_buffered == 0) {
        return;
    }
    writeToFile(QByteArrayView(m_buffer.constData(), m_buffered));
    m_buffered = 0;
}

void DecodedTelemetryFileWriter::reset()
{
    m_buffered = 0;
    m_total = 0;
    // The rewind makes the next write start at the beginning of the emptied file.
    if (!m_target.resize(0) || !m_target.seek(0)) {
        throw std::runtime_error("Could not truncate " + m_target.fileName().toStdString() + ": " +
                                 m_target.errorString().toStdString());
    }
}

void DecodedTelemetryFileWriter::writeToFile(QByteArrayView bytes)
{
    if (m_target.write(bytes.data(), bytes.size()) != bytes.size()) {
        throw std::runtime_error("Could not write " + m_target.fileName().toStdString() + ": " +
                                 m_target.errorString().toStdString());
    }
}

HashingTelemetryOutput::HashingTelemetryOutput(TelemetryOutput &inner, bool hashing) : m_inner(inner)
{
    if (hashing) {
        m_hash.emplace();
    }
}

void HashingTelemetryOutput::add(QByteArrayView chunk)
{
    // The inner output goes first: if it throws, the refused chunk has not entered the hash.
    m_inner.add(chunk);
    if (m_hash) {
        m_hash->addData(chunk);
    }
}

void HashingTelemetryOutput::addWhole(const QByteArray &bytes)
{
    m_inner.addWhole(bytes);
    if (m_hash) {
        m_hash->addData(bytes);
    }
}

void HashingTelemetryOutput::reset()
{
    m_inner.reset();
    if (m_hash) {
        m_hash->reset();
    }
}

std::optional<QString> HashingTelemetryOutput::finish()
{
    if (!m_hash) {
        return std::nullopt;
    }
    return QString::fromLatin1(m_hash->result().toHex());
}

} // namespace quintrel
