/*
 * Decodes MP4 boxes in two settings: ranges of a shared in-memory buffer, and top-level boxes of a
 * seekable device. The device readers walk from box to box by size, load the `moov` payload whole
 * or thinned out, and wrap it in a buffered atom. From there children are listed lazily by
 * mp4Atoms, and every child atom shares ownership of the same bytes, so it can outlive the atom it
 * came from. Malformed data ends a walk quietly, while a failing device throws Mp4ReadError.
 */
#include "quintrel_core/features/session_video/data/mp4_boxes.h"

#include <QtCore/QIODevice>

#include <algorithm>

#include <limits>

namespace quintrel {

namespace {

constexpr quint64 kMp4BoxesMaxSize = static_cast<quint64>(std::numeric_limits<qint64>::max());

// Big-endian, and the caller guarantees four readable bytes. Going through unsigned char matters
// because plain char may be signed, and a byte such as 0x80 would then smear sign bits over the
// higher bytes. 00 00 01 10 gives 272.
quint32 mp4BoxesU32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

quint64 mp4BoxesU64(const char *p) { return (quint64(mp4BoxesU32(p)) << 32) | mp4BoxesU32(p + 4); }

// Offsets are never negative and end never lies past the buffer, so `width > end - offset`
// cannot overflow.
bool mp4BoxesFieldInside(const QByteArray &buffer, qint64 begin, qint64 end, qint64 offset, qint64 width)
{
    if (begin < 0 || end > buffer.size() || begin > end || offset < begin)
        return false;
    // With end 20 and offset 17, a width of 4 fails because only 3 bytes are left. An offset past
    // end makes the difference negative, which fails too.
    return width <= end - offset;
}

} // namespace

// The offset counts from the start of the buffer, not from begin; the atom's own accessors add the
// payload start before calling.
std::optional<quint32> mp4ReadU32(const QByteArray &buffer, qint64 begin, qint64 end, qint64 offset)
{
    if (!mp4BoxesFieldInside(buffer, begin, end, offset, 4))
        return std::nullopt;
    return mp4BoxesU32(buffer.constData() + offset);
}

std::optional<quint64> mp4ReadU64(const QByteArray &buffer, qint64 begin, qint64 end, qint64 offset)
{
    if (!mp4BoxesFieldInside(buffer, begin, end, offset, 8))
        return std::nullopt;
    return mp4BoxesU64(buffer.constData() + offset);
}

Mp4Atom::Mp4Atom(QString type, std::shared_ptr<const QByteArray> buffer, qint64 payloadStart, qint64 end)
    : m_type(std::move(type)), m_buffer(std::move(buffer)), m_payloadStart(payloadStart), m_end(end),
      m_children(std::make_shared<detail::Mp4ChildCache>())
{
}

// Parsing needs a separate flag because a payload without boxes gives an empty list, which must
// count as parsed too. The cache sits behind a shared pointer, so copies of an atom parse only
// once between them.
const std::vector<Mp4Atom> &Mp4Atom::children() const
{
    if (!m_children->parsed) {
        m_children->atoms = mp4Atoms(m_buffer, m_payloadStart, m_end);
        m_children->parsed = true;
    }
    return m_children->atoms;
}

// Answers the first match only; where a type repeats, as `trak` does, walk children() instead. The
// pointer refers into the child cache, so it must not be used after the last atom sharing that
// cache is gone.
const Mp4Atom *Mp4Atom::child(QStringView type) const
{
    for (const auto &atom : children()) {
        if (atom.type() == type)
            return &atom;
    }
    return nullptr;
}

std::optional<quint8> Mp4Atom::u8At(qint64 offset) const
{
    if (offset < 0 || offset >= payloadSize())
        return std::nullopt;
    return static_cast<quint8>(m_buffer->at(m_payloadStart + offset));
}

std::optional<quint32> Mp4Atom::u32At(qint64 offset) const
{
    if (offset < 0)
        return std::nullopt;
    return mp4ReadU32(*m_buffer, m_payloadStart, m_end, m_payloadStart + offset);
}

std::optional<quint64> Mp4Atom::u64At(qint64 offset) const
{
    if (offset < 0)
        return std::nullopt;
    return mp4ReadU64(*m_buffer, m_payloadStart, m_end, m_payloadStart + offset);
}

// A copy, independent of the shared buffer.
QByteArray Mp4Atom::payloadBytes() const { return m_buffer->mid(m_payloadStart, payloadSize()); }

Mp4BufferedAtom::Mp4BufferedAtom(QString type, QByteArray payload)
    : m_type(std::move(type)), m_buffer(std::make_shared<const QByteArray>(std::move(payload))),
      m_children(std::make_shared<detail::Mp4ChildCache>())
{
}

const std::vector<Mp4Atom> &Mp4BufferedAtom::children() const
{
    if (!m_children->parsed) {
        // The buffer holds the payload without the box's own header, so the first child starts at
        // 0.
        m_children->atoms = mp4Atoms(m_buffer, 0, m_buffer->size());
        m_children->parsed = true;
    }
    return m_children->atoms;
}

const Mp4Atom *Mp4BufferedAtom::child(QStringView type) const
{
    for (const auto &atom : children()) {
        if (atom.type() == type)
            return &atom;
    }
    return nullptr;
}

// Malformed input keeps the boxes found before it, and a tail shorter than 8 bytes is ignored. A
// null buffer or a range outside it gives an empty list.
std::vector<Mp4Atom> mp4Atoms(const std::shared_ptr<const QByteArray> &buffer, qint64 start, qint64 end)
{
    std::vector<Mp4Atom> atoms;
    if (!buffer || start < 0 || end > buffer->size())
        return atoms;
    const char *data = buffer->constData();
    while (start <= end - 8) {
        const quint32 size32 = mp4BoxesU32(data + start);
        const QString type = QString::fromLatin1(data + start + 4, 4);
        quint64 size = size32;
        qint64 header = 8;
        // Size 1 announces a 64-bit size after the type. When fewer than 16 bytes are left, size
        // stays 1, falls below the 8-byte header and ends the loop at the check below.
        if (size32 == 1 && start <= end - 16) {
            size = mp4BoxesU64(data + start + 8);
            header = 16;
        } else if (size32 == 0) {
            // Size 0 means the box runs to the end of the enclosing range, so it is the last one
            // listed.
            size = static_cast<quint64>(end - start);
        }
        // Compared against the room left, never as start + size, so huge sizes cannot wrap.
        if (size > kMp4BoxesMaxSize || size < static_cast<quint64>(header)
            || size > static_cast<quint64>(end - start))
            break;
        // The size is at least the header here, so each round moves forward by 8 bytes or more and
        // the loop must end. A size of exactly 8 gives a box with an empty payload.
        const qint64 boxEnd = start + static_cast<qint64>(size);
        atoms.emplace_back(type, buffer, start + header, boxEnd);
        start = boxEnd;
    }
    return atoms;
}

std::optional<Mp4BufferedAtom> readTopLevelMp4Atom(QIODevice &device, qint64 length, qint64 payloadLimit,
                                                   const std::function<void(qint64)> &onOversized)
{
    if (length < 0)
        return std::nullopt;
    qint64 position = 0;
    char head[16];
    while (position <= length - 8) {
        if (!device.seek(position))
            throw Mp4ReadError("seek failed");
        // Sixteen bytes cover both header forms in one read. A box in the last 8 bytes of the file
        // legitimately yields only 8, so only the 64-bit form insists on all 16.
        const qint64 got = device.read(head, sizeof head);
        if (got < 0)
            throw Mp4ReadError("read failed");
        if (got < 8)
            return std::nullopt;
        const quint32 size32 = mp4BoxesU32(head);
        // Only "moov" matters here; a byte above 127 can never match it.
        const bool isMoov = head[4] == 'm' && head[5] == 'o' && head[6] == 'o' && head[7] == 'v';
        quint64 size = size32;
        qint64 header = 8;
        if (size32 == 1) {
            if (got < 16)
                return std::nullopt;
            size = mp4BoxesU64(head + 8);
            header = 16;
        } else if (size32 == 0) {
            size = static_cast<quint64>(length - position);
        }
        if (size > kMp4BoxesMaxSize || size < static_cast<quint64>(header)
            || size > static_cast<quint64>(length - position))
            return std::nullopt;
        if (isMoov) {
            const qint64 payload = static_cast<qint64>(size) - header;
            // Reporting the size lets the caller tell a `moov` that is too large from one that is
            // absent, since both answer none.
            if (payload > payloadLimit) {
                if (onOversized)
                    onOversized(payload);
                return std::nullopt;
            }
            // The header read went up to 16 bytes ahead, so with an 8-byte header the device
            // already stands inside the payload and has to be moved back.
            if (!device.seek(position + header))
                throw Mp4ReadError("seek failed");
            // The size was checked against the file's length, so this allocation is bounded
            // by both the limit and the file.
            QByteArray bytes(payload, Qt::Uninitialized);
            qint64 filled = 0;
            // A device may hand over fewer bytes than asked for, so reading goes on until the
            // payload is full. Zero bytes before that means the data ends earlier than the stated
            // length.
            while (filled < payload) {
                const qint64 n = device.read(bytes.data() + filled, payload - filled);
                if (n < 0)
                    throw Mp4ReadError("read failed");
                if (n == 0)
                    return std::nullopt;
                filled += n;
            }
            return Mp4BufferedAtom(QStringLiteral("moov"), std::move(bytes));
        }
        position += static_cast<qint64>(size);
    }
    return std::nullopt;
}

namespace {

// Applies to each leaf separately, and a leaf of exactly this size is kept.
constexpr qint64 kMp4HeaderLeafLimitBytes = 1024 * 1024;

struct Mp4BoxHead {
    QByteArray type;
    qint64 header = 8;
    // Counts the header as well, so position + size is where the next box starts.
    qint64 size = 0;
};

// The box at position inside [position, end), none when it is malformed or runs past end.
std::optional<Mp4BoxHead> mp4BoxHeadAt(QIODevice &device, qint64 position, qint64 end)
{
    if (end - position < 8)
        return std::nullopt;
    if (!device.seek(position))
        throw Mp4ReadError("seek failed");
    char head[16];
    // Capped at end so that a box near the end of its container cannot take its 64-bit size from
    // the bytes of whatever follows the container.
    const qint64 got = device.read(head, std::min<qint64>(sizeof head, end - position));
    if (got < 0)
        throw Mp4ReadError("read failed");
    if (got < 8)
        return std::nullopt;
    Mp4BoxHead box;
    box.type = QByteArray(head + 4, 4);
    quint64 size = mp4BoxesU32(head);
    if (size == 1) {
        if (got < 16)
            return std::nullopt;
        size = mp4BoxesU64(head + 8);
        box.header = 16;
    } else if (size == 0) {
        size = static_cast<quint64>(end - position);
    }
    if (size < static_cast<quint64>(box.header) || size > static_cast<quint64>(end - position))
        return std::nullopt;
    box.size = static_cast<qint64>(size);
    return box;
}

// Unlike the box walk, a short read throws here: the range was already checked against the
// enclosing box, and a partial leaf would be rebuilt with wrong contents.
QByteArray mp4ReadRange(QIODevice &device, qint64 position, qint64 bytes)
{
    if (!device.seek(position))
        throw Mp4ReadError("seek failed");
    QByteArray read = device.read(bytes);
    if (read.size() != bytes)
        throw Mp4ReadError("read failed");
    return read;
}

// The payload [start, end) rebuilt without sample tables and large leaves; each kept box gets
// a 32-bit size again, which what is left always fits.
QByteArray mp4HeaderPayload(QIODevice &device, qint64 start, qint64 end, int depth)
{
    QByteArray out;
    qint64 position = start;
    while (const std::optional<Mp4BoxHead> box = mp4BoxHeadAt(device, position, end)) {
        const qint64 payloadStart = position + box->header;
        const qint64 payloadEnd = position + box->size;
        const bool container = box->type == "trak" || box->type == "mdia" || box->type == "minf" || box->type == "edts";
        // Absent means the box is dropped, while an empty payload is kept as a bare 8-byte box.
        std::optional<QByteArray> payload;
        // The depth bound keeps crafted nesting from exhausting the stack; trak, mdia and minf
        // normally reach only depth 3. A container met at depth 8 is treated as a leaf, copied
        // whole or dropped by size.
        if (container && depth < 8)
            payload = mp4HeaderPayload(device, payloadStart, payloadEnd, depth + 1);
        else if (box->type != "stbl" && payloadEnd - payloadStart <= kMp4HeaderLeafLimitBytes)
            payload = mp4ReadRange(device, payloadStart, payloadEnd - payloadStart);
        if (payload) {
            // The size is recomputed because dropped children shrink their container and a 16-byte
            // header becomes 8 bytes. A 100-byte payload is written with size 108, bytes 00 00 00
            // 6C.
            const quint32 size = quint32(8 + payload->size());
            const char sizeBytes[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
            out += QByteArray(sizeBytes, 4) + box->type + *payload;
        }
        position = payloadEnd;
    }
    return out;
}

} // namespace

// Takes no payload limit, because the bulk of a long recording's `moov` is skipped by seeking and
// never loaded.
std::optional<Mp4BufferedAtom> readTopLevelMp4Headers(QIODevice &device, qint64 length)
{
    qint64 position = 0;
    while (const std::optional<Mp4BoxHead> box = mp4BoxHeadAt(device, position, length)) {
        if (box->type == "moov")
            return Mp4BufferedAtom(QStringLiteral("moov"),
                mp4HeaderPayload(device, position + box->header, position + box->size, 0));
        position += box->size;
    }
    return std::nullopt;
}

} // namespace quintrel
