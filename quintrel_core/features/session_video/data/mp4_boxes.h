#pragma once

// The box layer of MP4 and MOV files (ISO base media format): finding the top-level `moov`
// by seeking over the boxes before it, and listing the boxes of an in-memory range. Every
// size is checked against the room left in its enclosing range before it is used, so a
// crafted file can neither make a read go out of range nor ask for a large allocation.

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QIODevice;

namespace quintrel {

inline constexpr qint64 kMp4ProbeMoovLimitBytes = 8LL * 1024 * 1024;
inline constexpr qint64 kMp4GpsMoovLimitBytes = 64LL * 1024 * 1024;

class Mp4Atom;

namespace detail {
struct Mp4ChildCache {
    bool parsed = false;
    std::vector<Mp4Atom> atoms;
};
} // namespace detail

// Big-endian field reads that answer none unless [offset, offset + width) lies inside [begin, end).
std::optional<quint32> mp4ReadU32(const QByteArray &buffer, qint64 begin, qint64 end, qint64 offset);
std::optional<quint64> mp4ReadU64(const QByteArray &buffer, qint64 begin, qint64 end, qint64 offset);

// One box inside a buffer: its type and the range of its payload.
class Mp4Atom {
public:
    Mp4Atom(QString type, std::shared_ptr<const QByteArray> buffer, qint64 payloadStart, qint64 end);

    const QString &type() const { return m_type; }
    const std::shared_ptr<const QByteArray> &buffer() const { return m_buffer; }
    qint64 payloadStart() const { return m_payloadStart; }
    qint64 end() const { return m_end; }
    qint64 payloadSize() const { return m_end - m_payloadStart; }

    // The boxes of the payload, parsed on first use and kept.
    const std::vector<Mp4Atom> &children() const;
    const Mp4Atom *child(QStringView type) const;

    // A field at an offset from the payload start, none when it does not lie inside the payload.
    std::optional<quint8> u8At(qint64 offset) const;
    std::optional<quint32> u32At(qint64 offset) const;
    std::optional<quint64> u64At(qint64 offset) const;
    QByteArray payloadBytes() const;

private:
    QString m_type;
    std::shared_ptr<const QByteArray> m_buffer;
    qint64 m_payloadStart;
    qint64 m_end;
    std::shared_ptr<detail::Mp4ChildCache> m_children;
};

// The payload of one top-level box, read into memory.
class Mp4BufferedAtom {
public:
    Mp4BufferedAtom(QString type, QByteArray payload);

    const QString &type() const { return m_type; }
    const std::shared_ptr<const QByteArray> &buffer() const { return m_buffer; }
    qint64 size() const { return m_buffer->size(); }

    // The boxes of the whole buffer, parsed on first use and kept.
    const std::vector<Mp4Atom> &children() const;
    const Mp4Atom *child(QStringView type) const;

private:
    QString m_type;
    std::shared_ptr<const QByteArray> m_buffer;
    std::shared_ptr<detail::Mp4ChildCache> m_children;
};

// The boxes of buffer[start, end) in order, up to the first malformed one.
std::vector<Mp4Atom> mp4Atoms(const std::shared_ptr<const QByteArray> &buffer, qint64 start, qint64 end);

// Scans the top-level boxes of an open, seekable device of `length` bytes for `moov` and reads
// its payload when it is at most `payloadLimit` bytes (otherwise `onOversized` gets its size).
// None for no `moov` before the end or a malformed box before it. A failed seek or read of the
// device throws Mp4ReadError; a device that ends early gives none.
struct Mp4ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::optional<Mp4BufferedAtom> readTopLevelMp4Atom(QIODevice &device, qint64 length, qint64 payloadLimit,
                                                   const std::function<void(qint64)> &onOversized = {});

// The top-level `moov` of any size with its sample tables ("stbl", which grow with the length
// of the recording) and any other box over 1 MiB left out: the movie and track headers, edit
// lists and handlers stay, so lengths read from it as from the whole box. Errors as above.
std::optional<Mp4BufferedAtom> readTopLevelMp4Headers(QIODevice &device, qint64 length);

} // namespace quintrel
