/*
 * Judges a video file by its first bytes and, for the MP4 family, by walking its top-level boxes.
 * videoContainerFaultOf tries the MP4 walk first; only when that does not recognise the start does
 * it go on to Matroska, AVI and transport stream signatures. The helpers share the device and move
 * its position, so each one seeks before it reads.
 */
#include "quintrel_core/features/session_video/data/video_container_check.h"

#include <QtCore/QByteArray>
#include <QtCore/QtEndian>

#include <array>
#include <optional>
#include <utility>

namespace quintrel {

namespace {

// Box types a QuickTime-family file may start with.
bool startsMp4Family(const QByteArray &type)
{
    static const std::array<const char *, 8> first = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "uuid"};
    for (const char *known : first) {
        if (type == known)
            return true;
    }
    return false;
}

bool printableType(const QByteArray &type)
{
    for (const char c : type) {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

// Walks the top-level boxes; answers none when the file does not start like an MP4.
std::optional<VideoContainerFault> mp4FaultOf(QIODevice &device, qint64 length)
{
    // A bound on the walk: a real file has a handful of top-level boxes.
    constexpr int kMaxBoxes = 100'000;
    qint64 at = 0;
    bool moov = false;
    for (int count = 0; at < length; ++count) {
        // Failing on the first box means the file is no MP4 and lets the caller try other formats;
        // failing later means an MP4 that broke off. A remainder under 8 bytes cannot hold a box
        // header.
        if (count >= kMaxBoxes || length - at < 8 || !device.seek(at))
            return count == 0 ? std::nullopt : std::optional(VideoContainerFault::truncated);
        const QByteArray header = device.read(8);
        if (header.size() < 8)
            return count == 0 ? std::nullopt : std::optional(VideoContainerFault::truncated);
        const QByteArray type = header.mid(4, 4);
        if (count == 0 && !startsMp4Family(type))
            return std::nullopt;
        // A tail filled with zeros, for instance, ends the walk here.
        if (!printableType(type))
            return VideoContainerFault::truncated;
        quint64 size = qFromBigEndian<quint32>(header.constData());
        qint64 headerBytes = 8;
        // A size of 1 announces a 64-bit size after the type, which makes the header 16 bytes; a
        // size of 0 means the box runs to the end of the file.
        if (size == 1) {
            const QByteArray large = device.read(8);
            if (large.size() < 8)
                return VideoContainerFault::truncated;
            size = qFromBigEndian<quint64>(large.constData());
            headerBytes = 16;
        } else if (size == 0) {
            size = quint64(length - at);
        }
        // The lower bound guarantees that the walk advances. The upper one is compared unsigned
        // before the cast below, so `at` never passes `length`: at 32 in a 1,000-byte file, a size
        // of 2,000 exceeds the remaining 968.
        if (size < quint64(headerBytes) || size > quint64(length - at))
            return VideoContainerFault::truncated;
        if (type == "moov")
            moov = true;
        at += qint64(size);
    }
    return moov ? VideoContainerFault::none : VideoContainerFault::truncated;
}

bool isTransportStream(QIODevice &device, qint64 length)
{
    // 188-byte packets, or 192-byte ones with a 4-byte time code first (.m2ts, .mts).
    for (const auto &[first, packet] : {std::pair<qint64, qint64> {0, 188}, std::pair<qint64, qint64> {4, 192}}) {
        // The second sync byte lies at first + packet, so the file must be longer than that:
        // offsets 0 and 188, or 4 and 196. One match alone would be weak evidence, since any file
        // may hold 0x47 there.
        if (length <= first + packet || !device.seek(first))
            continue;
        const QByteArray a = device.read(1);
        if (!device.seek(first + packet))
            continue;
        const QByteArray b = device.read(1);
        if (a == "\x47" && b == "\x47")
            return true;
    }
    return false;
}

} // namespace

VideoContainerFault videoContainerFaultOf(QIODevice &device, qint64 length)
{
    if (length <= 0)
        return VideoContainerFault::empty;
    if (const auto mp4 = mp4FaultOf(device, length))
        return *mp4;
    // The MP4 walk has moved the position, so the signatures need a fresh seek.
    if (!device.seek(0))
        return VideoContainerFault::notVideo;
    const QByteArray head = device.read(12);
    if (head.startsWith("\x1a\x45\xdf\xa3")) // Matroska and WebM
        return VideoContainerFault::none;
    // RIFF also wraps other formats such as WAV, so the form type at offset 8 has to match too.
    if (head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "AVI ")
        return VideoContainerFault::none;
    if (isTransportStream(device, length))
        return VideoContainerFault::none;
    return VideoContainerFault::notVideo;
}

} // namespace quintrel
