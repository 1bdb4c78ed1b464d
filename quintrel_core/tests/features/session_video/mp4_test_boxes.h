/*
 * Assembles byte strings from the inside out: a box's size comes from its finished payload, so
 * children are encoded before their parent. The integer helpers feed the box wrappers, and these
 * feed the header and track builders. No state is shared.
 */
#pragma once

// Builds MP4 boxes in memory for the probe tests.

#include <QtCore/QByteArray>

#include <cstdint>
#include <initializer_list>

namespace quintrel::testing {

inline QByteArray mp4U32(quint32 v)
{
    QByteArray b(4, '\0');
    // Most significant byte first: 0x01020304 is shifted by 24, 16, 8 and 0 and yields 01 02 03
    // 04.
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (24 - 8 * i)) & 0xFF);
    return b;
}

inline QByteArray mp4U64(quint64 v) { return mp4U32(quint32(v >> 32)) + mp4U32(quint32(v)); }

inline QByteArray mp4Box(const char *type, const QByteArray &payload)
{
    // The size counts its own 8 header bytes, so an empty payload gives 8. Exactly four characters
    // of type are read.
    return mp4U32(quint32(8 + payload.size())) + QByteArray(type, 4) + payload;
}

inline QByteArray mp4Box64(const char *type, const QByteArray &payload)
{
    // A 32-bit size of 1 says that the real size follows the type as 64 bits, which makes the
    // header 16 bytes.
    return mp4U32(1) + QByteArray(type, 4) + mp4U64(quint64(16 + payload.size())) + payload;
}

inline QByteArray mp4Join(std::initializer_list<QByteArray> parts)
{
    QByteArray out;
    for (const auto &p : parts)
        out += p;
    return out;
}

// A version 0 or 1 movie header.
inline QByteArray mp4Mvhd(int version, quint64 creationSeconds, quint32 timescale, quint64 duration)
{
    // The version takes the top byte; the 24 flag bits stay zero.
    QByteArray p = mp4U32(quint32(version) << 24);
    if (version == 1)
        p += mp4U64(creationSeconds) + mp4U64(0) + mp4U32(timescale) + mp4U64(duration);
    else
        p += mp4U32(quint32(creationSeconds)) + mp4U32(0) + mp4U32(timescale) + mp4U32(quint32(duration));
    p += QByteArray(80, '\0');
    return mp4Box("mvhd", p);
}

// A track header with the first two matrix entries a and b, and width and height in pixels.
inline QByteArray mp4Tkhd(int version, quint32 width, quint32 height, qint32 a = 0x10000, qint32 b = 0,
                          quint64 duration = 1000)
{
    QByteArray p = mp4U32(quint32(version) << 24);
    if (version == 1)
        p += mp4U64(0) + mp4U64(0) + mp4U32(1) + mp4U32(0) + mp4U64(duration);
    else
        p += mp4U32(0) + mp4U32(0) + mp4U32(1) + mp4U32(0) + mp4U32(quint32(duration));
    p += QByteArray(16, '\0');
    p += mp4U32(quint32(a)) + mp4U32(quint32(b)) + QByteArray(28, '\0');
    // Sizes are 16.16 fixed point: 1920 becomes 0x07800000.
    p += mp4U32(width << 16) + mp4U32(height << 16);
    return mp4Box("tkhd", p);
}

inline QByteArray mp4Hdlr(const char *handler)
{
    return mp4Box("hdlr", mp4U32(0) + mp4U32(0) + QByteArray(handler, 4) + QByteArray(13, '\0'));
}

inline QByteArray mp4Trak(const QByteArray &tkhd, const char *handler = nullptr)
{
    return mp4Box("trak", handler ? tkhd + mp4Box("mdia", mp4Hdlr(handler)) : tkhd);
}

} // namespace quintrel::testing
