/*
 * Feeds hand-built box layouts to the MP4 readers and checks what they find, what they refuse and
 * how much they read. Tests join bytes with the mp4 helper functions into a whole file or a bare
 * moov payload. scanMoov runs the top-level scan over an in-memory device, while moovOf skips that
 * scan and hands a payload straight to the readers of tracks, dates and firmware. SparseDevice
 * stands in for a file too large to hold in memory. Several tests are tables whose rows carry a
 * name that is printed on failure, so a new layout usually needs just one more row.
 */
#include "quintrel_core/features/session_video/data/mp4_boxes.h"
#include "quintrel_core/features/session_video/data/mp4_moov_fields.h"
#include "quintrel_core/tests/features/session_video/mp4_test_boxes.h"

#include <QtCore/QBuffer>
#include <QtCore/QIODevice>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace quintrel {
namespace {

using namespace quintrel::testing;

// A device of any length that is zero everywhere except where bytes were placed; it counts
// the bytes read, so a test can tell that media data was skipped rather than read.
class SparseDevice : public QIODevice {
public:
    // Unbuffered stops QIODevice from reading ahead into a buffer of its own; with read-ahead,
    // m_bytesRead would count bytes the scan did not ask for.
    explicit SparseDevice(qint64 length) : m_length(length) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    // Keyed by start offset, so placing twice at the same offset replaces the earlier bytes.
    void place(qint64 at, const QByteArray &bytes) { m_parts[at] = bytes; }
    qint64 size() const override { return m_length; }
    bool isSequential() const override { return false; }
    qint64 bytesRead() const { return m_bytesRead; }

protected:
    // Answers from zeros first and then lays the placed parts over them, so a device of several
    // GiB costs no more memory than its parts.
    qint64 readData(char *data, qint64 max) override
    {
        const qint64 at = pos();
        // Clamped at both ends: a read that crosses the end is cut short, and one that starts at
        // or past the end gives 0 bytes instead of a negative count.
        const qint64 n = std::max<qint64>(0, std::min(max, m_length - at));
        std::memset(data, 0, size_t(n));
        for (const auto &[start, bytes] : m_parts) {
            // The overlap of the read and the part, in device offsets. A 16-byte read at 100 and
            // an 8-byte part at 104 give from 104 and to 112, so 8 bytes land at data + 4. When
            // the two do not meet, from is not below to and nothing is copied.
            const qint64 from = std::max(at, start);
            const qint64 to = std::min(at + n, start + qint64(bytes.size()));
            if (from < to)
                std::memcpy(data + (from - at), bytes.constData() + (from - start), size_t(to - from));
        }
        // Counts what was handed out after clamping, zeros included, so reading through unplaced
        // media shows up in the total.
        m_bytesRead += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_length;
    std::map<qint64, QByteArray> m_parts;
    qint64 m_bytesRead = 0;
};

// Runs the top-level scan over bytes in memory and gives the moov payload, or none. The value
// behind oversized is written just when the scan reports a moov over the limit, so a caller can
// set a marker first and see whether that happened.
std::optional<QByteArray> scanMoov(const QByteArray &file, qint64 limit = 1 << 20, qint64 *oversized = nullptr)
{
    // QBuffer works on a pointer to a byte array it may change, so it gets a local copy, declared
    // first so that it outlives the buffer.
    QByteArray copy = file;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    auto moov = readTopLevelMp4Atom(buffer, copy.size(), limit, [&](qint64 n) {
        if (oversized)
            *oversized = n;
    });
    if (!moov)
        return std::nullopt;
    // The atom's buffer holds the payload without the box header, which is why callers compare it
    // with kMoovPayload and not with the whole box.
    return *moov->buffer();
}

// One movie header: created at the start of 2000, counted in seconds since 1904, with 5000 units
// at 1000 per second, which is 5 s.
const QByteArray kMoovPayload = mp4Mvhd(0, 3'029'529'600u, 1000, 5000);

TEST(Mp4TopLevelScan, FindsMoovOrGivesNoneForEveryHostileLayout)
{
    // A leading ftyp makes the scan step over at least one box before it meets the layout under
    // test.
    const QByteArray ftyp = mp4Box("ftyp", "isom\0\0\0\0isom");
    const QByteArray moov = mp4Box("moov", kMoovPayload);
    struct Case {
        const char *name;
        QByteArray file;
        bool found;
    };
    // A size counts its own header, so 7 is too small for an 8-byte header and 15 too small for a
    // 16-byte one. Size 0 means up to the end of the file: that makes a last moov readable but
    // lets an mdat hide whatever follows. The huge 64-bit sizes guard the arithmetic: 2^64 - 16 is
    // -16 as a signed number, so adding it unchecked would move the position backwards. Several
    // refused rows still have a good moov after the bad box, which proves that the scan stops
    // there and does not search on.
    const Case cases[] = {
        {"moov after ftyp and mdat", ftyp + mp4Box("mdat", QByteArray(100, 'x')) + moov, true},
        {"moov first", moov + mp4Box("mdat", QByteArray(10, 'x')), true},
        {"64-bit mdat before moov", ftyp + mp4Box64("mdat", QByteArray(40, 'x')) + moov, true},
        {"64-bit moov", ftyp + mp4Box64("moov", kMoovPayload), true},
        {"size-0 moov runs to the end", ftyp + mp4U32(0) + "moov" + kMoovPayload, true},
        {"size-0 mdat ends the scan", ftyp + mp4U32(0) + "mdat" + QByteArray(50, 'x'), false},
        {"box past the end hides a later moov", ftyp + mp4U32(4096) + "free" + moov, false},
        {"size below the header", ftyp + mp4U32(7) + "free" + moov, false},
        {"64-bit size below its header", ftyp + mp4U32(1) + "free" + mp4U64(15) + moov, false},
        {"64-bit size of 2^63", ftyp + mp4U32(1) + "mdat" + mp4U64(1ULL << 63) + moov, false},
        {"64-bit size of 2^64 - 1", ftyp + mp4U32(1) + "mdat" + mp4U64(~0ULL) + moov, false},
        {"64-bit size that wraps the position", ftyp + mp4U32(1) + "mdat" + mp4U64(~0ULL - 15) + moov, false},
        {"largest signed 64-bit size", ftyp + mp4U32(1) + "mdat" + mp4U64((1ULL << 63) - 1) + moov, false},
        {"size 1 without room for the 64-bit size", ftyp + mp4U32(1) + "moov" + "abc", false},
        {"moov larger than the file", ftyp + mp4U32(1000) + "moov" + kMoovPayload, false},
        {"type with a byte above 127", mp4U32(8 + kMoovPayload.size()) + "mo\xefv" + kMoovPayload, false},
        {"no moov at all", ftyp + mp4Box("free", "abcd"), false},
        {"fewer than 8 bytes", "\0\0\0\x08mo", false},
        {"empty", QByteArray(), false},
    };
    for (const auto &c : cases) {
        const auto payload = scanMoov(c.file);
        EXPECT_EQ(payload.has_value(), c.found) << c.name;
        // Guards the dereference; when the outcome is not the expected one, the check above has
        // already reported it.
        if (payload && c.found) {
            EXPECT_EQ(*payload, kMoovPayload) << c.name;
        }
    }
}

// The limit applies to the payload, not to the whole box: a payload of exactly the limit passes
// although its header makes the box larger.
TEST(Mp4TopLevelScan, ReadsMoovOfExactlyTheLimitAndRefusesOneByteMore)
{
    const QByteArray atLimit = mp4Box("moov", QByteArray(kMp4ProbeMoovLimitBytes, '\0'));
    qint64 oversized = -1;
    ASSERT_TRUE(scanMoov(atLimit, kMp4ProbeMoovLimitBytes, &oversized));
    // Still the starting marker, so the oversize callback did not run for a moov at the limit.
    EXPECT_EQ(oversized, -1);
    const QByteArray above = mp4Box("moov", QByteArray(kMp4ProbeMoovLimitBytes + 1, '\0'));
    EXPECT_FALSE(scanMoov(above, kMp4ProbeMoovLimitBytes, &oversized));
    // The callback is given the payload size, again without the header.
    EXPECT_EQ(oversized, kMp4ProbeMoovLimitBytes + 1);
}

TEST(Mp4TopLevelScan, SkipsMultiGigabyteMediaByReadingOnlyHeaders)
{
    // ftyp, a 64-bit mdat of 6 GiB, then moov: three headers and the moov payload are read.
    const qint64 mdatSize = 6LL << 30;
    // The media is larger than a 32-bit size can state (6 GiB is 6'442'450'944 bytes), so its box
    // uses size 1 and a 64-bit field.
    const QByteArray ftyp = mp4Box("ftyp", "isom\0\0\0\0");
    const QByteArray moov = mp4Box("moov", kMoovPayload);
    SparseDevice device(ftyp.size() + mdatSize + moov.size());
    device.place(0, ftyp);
    // Just the 16-byte header is placed. The stated size includes that header, so the next box
    // begins at ftyp.size() + mdatSize, where moov is placed below.
    device.place(ftyp.size(), mp4U32(1) + "mdat" + mp4U64(quint64(mdatSize)));
    device.place(ftyp.size() + mdatSize, moov);
    const auto found = readTopLevelMp4Atom(device, device.size(), kMp4ProbeMoovLimitBytes);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found->buffer(), kMoovPayload);
    // Allows 16 bytes of header for each of the three boxes, 48 in all, plus the moov payload.
    // Reading any sizeable piece of the media would break the bound.
    EXPECT_LE(device.bytesRead(), 3 * 16 + kMoovPayload.size());
}

TEST(Mp4TopLevelScan, AMoovClaimingMoreThanTheDeviceHoldsAllocatesNothingLarge)
{
    // The size fits the stated length but the device ends early: the read stops short.
    const QByteArray head = mp4U32(1) + "moov" + mp4U64(16 + 4096);
    // The device holds 26 bytes, a 16-byte header and 10 of payload, while the call below states a
    // length of 4112. The size check therefore passes, and it is the short read of the 4096-byte
    // payload that has to end in none.
    QByteArray bytes = head + QByteArray(10, 'x');
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_FALSE(readTopLevelMp4Atom(buffer, 16 + 4096, kMp4ProbeMoovLimitBytes));
}

// A malformed box ends the list but does not spoil it: the boxes before it are kept, and lastEnd
// shows where the last good one stops.
TEST(Mp4Atoms, ListsChildrenUpToTheFirstMalformedBox)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QStringList types;
        qint64 lastEnd;
    };
    // 12 bytes, an 8-byte header and 4 of payload, so the rows that stop at once end at 12.
    const QByteArray a = mp4Box("aaaa", "1234");
    // The ends follow from the sizes: 12 + 8 is 20 for an empty box, 12 + 8 + 3 is 23 for one that
    // takes the rest, and 12 + 16 + 2 is 30 with a 64-bit header. A size of 2^64 - 8 would wrap to
    // an end of 4, before the box itself, so it must be refused.
    const Case cases[] = {
        {"two boxes", a + mp4Box("bbbb", ""), {"aaaa", "bbbb"}, 20},
        {"size 0 takes the rest", a + mp4U32(0) + "cccc" + "xyz", {"aaaa", "cccc"}, 23},
        {"64-bit size", a + mp4Box64("dddd", "zz"), {"aaaa", "dddd"}, 30},
        {"size 1 without room stops", a + mp4U32(1) + "eeee" + "abc", {"aaaa"}, 12},
        {"64-bit size of 2^63 stops", a + mp4U32(1) + "ffff" + mp4U64(1ULL << 63), {"aaaa"}, 12},
        {"64-bit size of 2^64 - 8 stops", a + mp4U32(1) + "ffff" + mp4U64(~0ULL - 7), {"aaaa"}, 12},
        {"past the end stops", a + mp4U32(9) + "gggg", {"aaaa"}, 12},
        {"below the header stops", a + mp4U32(3) + "hhhh" + a, {"aaaa"}, 12},
        {"trailing bytes ignored", a + "abcdefg", {"aaaa"}, 12},
    };
    for (const auto &c : cases) {
        auto buffer = std::make_shared<const QByteArray>(c.bytes);
        const auto atoms = mp4Atoms(buffer, 0, buffer->size());
        QStringList types;
        for (const auto &atom : atoms)
            types.append(atom.type());
        EXPECT_EQ(types, c.types) << c.name;
        // back() on an empty list is undefined; a wrong empty list is already reported by the
        // comparison of types.
        if (!atoms.empty()) {
            EXPECT_EQ(atoms.back().end(), c.lastEnd) << c.name;
        }
    }
}

TEST(Mp4Atoms, FieldReadsStayInsideTheirBoxAndChildrenAreKept)
{
    // The outer box is 20 bytes and the inner payload is its last 4, so the next byte in the
    // buffer is the "t" of "tail". A reader that checked against the buffer instead of the box
    // would find bytes there. The 4 trailing bytes are too few for a header and add no atom.
    auto buffer = std::make_shared<const QByteArray>(mp4Box("outr", mp4Box("innr", "\x01\x02\x03\x04")) + "tail");
    const auto atoms = mp4Atoms(buffer, 0, buffer->size());
    ASSERT_EQ(atoms.size(), 1u);
    const Mp4Atom *inner = atoms[0].child(u"innr");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner, atoms[0].child(u"innr")); // parsed once, the same list afterwards
    EXPECT_EQ(inner->u32At(0), 0x01020304u);
    EXPECT_FALSE(inner->u32At(1)); // would reach into "tail"
    // Eight bytes are wanted and the payload has four, so a read that fits in part gives none
    // rather than a partial value.
    EXPECT_FALSE(inner->u64At(0));
    // Offsets 0 to 3 are valid; 4 is the first one past the payload.
    EXPECT_FALSE(inner->u8At(4));
    EXPECT_FALSE(inner->u32At(-1));
    EXPECT_FALSE(atoms[0].child(u"none"));
    // Adding the 4 bytes of the field to this offset would overflow a signed 64-bit number, so the
    // bounds check has to hold without that sum.
    EXPECT_FALSE(mp4ReadU32(*buffer, 0, buffer->size(), std::numeric_limits<qint64>::max() - 2));
}

// Wraps joined child boxes as a moov that has already been read, without a box header.
Mp4BufferedAtom moovOf(std::initializer_list<QByteArray> children)
{
    return Mp4BufferedAtom(QStringLiteral("moov"), mp4Join(children));
}

TEST(Mp4MoovFields, TrackHeaderFramesFollowTheMatrix)
{
    struct Case {
        const char *name;
        int version;
        quint32 width, height;
        qint32 a, b;
        std::optional<Mp4DisplayFrame> frame;
    };
    // The a and b terms are 16.16 fixed point, so 0x10000 is 1.0. Width and height swap when a is
    // 0 and b is 1 or -1, and stay put for a half turn, where a is -1. Version 1 has 64-bit times,
    // which moves the size fields 12 bytes further on, so it needs rows of its own. A zero side
    // means no frame rather than an empty one.
    const Case cases[] = {
        {"identity", 0, 1920, 1080, 0x10000, 0, Mp4DisplayFrame{1920, 1080}},
        {"quarter turn", 0, 1920, 1080, 0, 0x10000, Mp4DisplayFrame{1080, 1920}},
        {"three quarters", 0, 1920, 1080, 0, -0x10000, Mp4DisplayFrame{1080, 1920}},
        {"half turn", 0, 1920, 1080, -0x10000, 0, Mp4DisplayFrame{1920, 1080}},
        {"version 1 quarter turn", 1, 3840, 2160, 0, 0x10000, Mp4DisplayFrame{2160, 3840}},
        {"zero width", 0, 0, 1080, 0x10000, 0, std::nullopt},
        {"zero height", 1, 1920, 0, 0x10000, 0, std::nullopt},
        {"largest width", 0, 0xFFFF, 1, 0x10000, 0, Mp4DisplayFrame{65535, 1}},
    };
    for (const auto &c : cases) {
        const auto moov = moovOf({mp4Trak(mp4Tkhd(c.version, c.width, c.height, c.a, c.b))});
        EXPECT_EQ(mp4LargestTrackFrame(moov), c.frame) << c.name;
    }
    // Cut one byte short of the height field: no frame, and no read past the box.
    for (int version : {0, 1}) {
        QByteArray tkhd = mp4Tkhd(version, 1920, 1080);
        tkhd.chop(1);
        // The box has to state its new length. With the old one it would take in the first filler
        // byte as the missing last byte of the height. The filler is 0x7f, not zero, so a read
        // past the box would give a height instead of looking like none.
        tkhd.replace(0, 4, mp4U32(quint32(tkhd.size())));
        EXPECT_FALSE(mp4LargestTrackFrame(moovOf({mp4Trak(tkhd + QByteArray(8, '\x7f'))}))) << version;
    }
}

TEST(Mp4MoovFields, LargestFrameWinsAndTheFirstOfEqualAreas)
{
    const auto hd = mp4Trak(mp4Tkhd(0, 1920, 1080));
    const auto uhd = mp4Trak(mp4Tkhd(0, 3840, 2160));
    // Both orders are tried, so that neither taking the first track nor taking the last one can
    // pass.
    EXPECT_EQ(mp4LargestTrackFrame(moovOf({hd, uhd})), (Mp4DisplayFrame{3840, 2160}));
    EXPECT_EQ(mp4LargestTrackFrame(moovOf({uhd, hd})), (Mp4DisplayFrame{3840, 2160}));
    // Both areas are 20'000, so the tie must go to the track that comes first, here the tall one.
    const auto wide = mp4Trak(mp4Tkhd(0, 200, 100));
    const auto tall = mp4Trak(mp4Tkhd(0, 100, 200));
    EXPECT_EQ(mp4LargestTrackFrame(moovOf({tall, wide})), (Mp4DisplayFrame{100, 200}));
    EXPECT_FALSE(mp4LargestTrackFrame(moovOf({mp4Mvhd(0, 0, 1000, 1)})));
}

// An edit list of (segment duration, media time) entries, version 0 or 1.
QByteArray mp4Edts(int version, std::initializer_list<std::pair<quint64, qint64>> edits)
{
    // The version sits in the top byte of the first word, with the flags below it left at zero;
    // the entry count follows.
    QByteArray p = mp4U32(quint32(version) << 24) + mp4U32(quint32(edits.size()));
    for (const auto &[duration, mediaTime] : edits) {
        // Version 1 entries are 8 + 8 bytes and version 0 entries 4 + 4. A media time of -1, which
        // marks an empty edit, turns into all one bits in either width.
        p += version == 1 ? mp4U64(duration) + mp4U64(quint64(mediaTime)) : mp4U32(quint32(duration)) + mp4U32(quint32(mediaTime));
        // The media rate, 1.0 in fixed point.
        p += mp4U32(0x10000);
    }
    return mp4Box("edts", mp4Box("elst", p));
}

// A video track of the stated length with an edit list.
QByteArray mp4EditedTrak(quint64 units, const QByteArray &edts)
{
    return mp4Box("trak", mp4Tkhd(0, 640, 480, 0x10000, 0, units) + edts + mp4Box("mdia", mp4Hdlr("vide")));
}

TEST(Mp4MoovFields, VideoTrackDurationComesFromTheFirstVideoTrack)
{
    // The movie length differs from the track lengths in the rows, so an answer taken from the
    // movie header would be noticed.
    const auto mvhd = mp4Mvhd(0, 0, 1000, 99'999);
    using O = Mp4VideoDurationOutcome;
    struct Case {
        const char *name;
        Mp4BufferedAtom moov;
        O outcome;
        std::optional<qint64> micros;
    };
    // Track lengths count in movie units, here 1000 per second, so 2500 gives 2'500'000
    // microseconds. Empty edits are taken off: 6067 - 3066 is 3001, and 6067 - 3000 - 66 is 3001
    // as well. If they cover the whole track, the stated length stays, since the difference would
    // be 0. The list cut short states 5 entries but holds one of 400, so 2000 - 400 leaves 1600.
    // The first video track decides even when it has no usable length; a later one is not tried.
    const Case cases[] = {
        {"sound track is skipped", moovOf({mvhd, mp4Trak(mp4Tkhd(0, 640, 480, 0x10000, 0, 111), "soun"),
                                           mp4Trak(mp4Tkhd(0, 640, 480, 0x10000, 0, 2500), "vide")}),
         O::found, 2'500'000},
        {"track without mdia counts when sized", moovOf({mvhd, mp4Trak(mp4Tkhd(0, 640, 480, 0x10000, 0, 61'234))}),
         O::found, 61'234'000},
        {"unsized track without mdia is no video", moovOf({mvhd, mp4Trak(mp4Tkhd(0, 0, 0))}), O::noVideoTrack,
         std::nullopt},
        {"only sound", moovOf({mvhd, mp4Trak(mp4Tkhd(0, 640, 480), "soun")}), O::noVideoTrack, std::nullopt},
        {"indeterminate first track decides",
         moovOf({mvhd, mp4Trak(mp4Tkhd(0, 640, 480, 0x10000, 0, 0xFFFFFFFFu), "vide"),
                 mp4Trak(mp4Tkhd(0, 640, 480, 0x10000, 0, 500), "vide")}),
         O::firstVideoTrackHasNoLength, std::nullopt},
        {"zero length", moovOf({mvhd, mp4Trak(mp4Tkhd(0, 640, 480, 0x10000, 0, 0), "vide")}),
         O::firstVideoTrackHasNoLength, std::nullopt},
        {"version 1 length of 2^63 is none",
         moovOf({mvhd, mp4Trak(mp4Tkhd(1, 640, 480, 0x10000, 0, 1ULL << 63), "vide")}),
         O::firstVideoTrackHasNoLength, std::nullopt},
        {"version 1 length that overflows microseconds",
         moovOf({mvhd, mp4Trak(mp4Tkhd(1, 640, 480, 0x10000, 0, (1ULL << 62)), "vide")}),
         O::firstVideoTrackHasNoLength, std::nullopt},
        // A later chapter of a recording cut without resetting its timestamps.
        {"leading empty edit is no picture", moovOf({mvhd, mp4EditedTrak(6'067, mp4Edts(0, {{3'066, -1}, {3'000, 1'024}}))}),
         O::found, 3'001'000},
        {"version 1 edit list", moovOf({mvhd, mp4EditedTrak(6'067, mp4Edts(1, {{3'000, -1}, {66, -1}, {3'000, 0}}))}),
         O::found, 3'001'000},
        {"an edit that shows media keeps the length", moovOf({mvhd, mp4EditedTrak(3'000, mp4Edts(0, {{3'000, 1'024}}))}),
         O::found, 3'000'000},
        {"empty edits throughout keep the stated length", moovOf({mvhd, mp4EditedTrak(500, mp4Edts(0, {{500, -1}}))}),
         O::found, 500'000},
        {"an edit list cut short counts what it holds",
         moovOf({mvhd, mp4EditedTrak(2'000, mp4Box("edts", mp4Box("elst", mp4U32(0) + mp4U32(5) + mp4U32(400) + mp4U32(0xFFFFFFFFu) + mp4U32(0x10000))))}),
         O::found, 1'600'000},
        {"no movie header", moovOf({mp4Trak(mp4Tkhd(0, 640, 480), "vide")}), O::noMovieHeader, std::nullopt},
        {"zero timescale", moovOf({mp4Mvhd(0, 0, 0, 5), mp4Trak(mp4Tkhd(0, 640, 480), "vide")}), O::noMovieHeader,
         std::nullopt},
    };
    for (const auto &c : cases) {
        const auto result = mp4VideoTrackDuration(c.moov);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(result.micros, c.micros) << c.name;
    }
}

TEST(Mp4MoovFields, MovieDurationAndCreationTime)
{
    struct Case {
        const char *name;
        QByteArray mvhd;
        std::optional<qint64> micros;
        std::optional<qint64> createdMs;
    };
    // The start of 2000 in seconds since 1904. Less the 2'082'844'800 seconds from 1904 to 1970 it
    // is 946'684'800, the figure seen in milliseconds in the rows.
    const quint64 y2000 = 3'029'529'600u;
    // Length and date are judged apart, so one can be none while the other stands. One tick at 90
    // kHz is 11.1 microseconds and is cut to 11. A date one second before 2000 is refused, and so
    // is a 1970-based stamp, which lands before 1970 when counted from 1904. Version 0 needs 20
    // bytes to reach the end of its duration, so 19 give nothing, while the short version 1 header
    // still holds its full creation field.
    const Case cases[] = {
        {"61.234 s", mp4Mvhd(0, y2000, 1000, 61'234), 61'234'000, 946'684'800'000},
        {"one 90 kHz tick", mp4Mvhd(0, y2000 - 1, 90'000, 1), 11, std::nullopt},
        {"zero creation", mp4Mvhd(0, 0, 600, 600), 1'000'000, std::nullopt},
        {"seconds since 1970 in the field", mp4Mvhd(0, 1'700'000'000u, 1000, 0), std::nullopt, std::nullopt},
        {"version 1", mp4Mvhd(1, y2000 + 86'400, 48'000, 48'000ULL * 3600), 3'600'000'000, 946'771'200'000},
        {"version 1 duration overflowing", mp4Mvhd(1, y2000, 1, ~0ULL), std::nullopt, 946'684'800'000},
        {"version 1 duration of 2^63 at 1 MHz", mp4Mvhd(1, y2000, 1'000'000, 1ULL << 63), std::nullopt,
         946'684'800'000},
        {"version 1 creation of 2^63", mp4Mvhd(1, 1ULL << 63, 1000, 1), 1000, std::nullopt},
        {"version 1 creation of 2^64 - 1", mp4Mvhd(1, ~0ULL, 1000, 1), 1000, std::nullopt},
        {"version 1 creation past any date", mp4Mvhd(1, 1ULL << 50, 1000, 1), 1000, std::nullopt},
        {"version 1 creation at the last date", mp4Mvhd(1, 8'640'000'000'000ULL + 2'082'844'800ULL, 1000, 1), 1000,
         8'640'000'000'000'000},
        {"short header", mp4Box("mvhd", QByteArray(19, '\0')), std::nullopt, std::nullopt},
        {"short version 1 header keeps the stamp",
         mp4Box("mvhd", mp4U32(1u << 24) + mp4U64(y2000) + QByteArray(12, '\0')), std::nullopt, 946'684'800'000},
    };
    for (const auto &c : cases) {
        const auto moov = moovOf({c.mvhd});
        EXPECT_EQ(mp4MovieDurationMicros(moov), c.micros) << c.name;
        EXPECT_EQ(mp4CreationTimeMs(moov), c.createdMs) << c.name;
    }
    // The earliest plausible time is itself accepted; one millisecond less is not.
    EXPECT_EQ(plausibleVideoCreationTime(kEarliestPlausibleCaptureTimeMs), kEarliestPlausibleCaptureTimeMs);
    EXPECT_FALSE(plausibleVideoCreationTime(kEarliestPlausibleCaptureTimeMs - 1));
}

TEST(Mp4MoovFields, FirmwareKeepsPrintableTextOfShortPayloads)
{
    struct Case {
        const char *name;
        QByteArray payload;
        std::optional<QString> firmware;
    };
    // The explicit lengths keep the zero bytes, since a QByteArray made from a plain literal ends
    // at the first one. Control bytes and bytes above 127 are dropped and the text around them
    // closes up, so "H21.01", 0x01 and ".01" become "H21.01.01". The limit of 64 applies to the
    // raw payload before trimming: 64 spaces and an X are refused although one letter would
    // remain.
    const Case cases[] = {
        {"trailing zeros", QByteArray("HD8.01.02.51.00\0\0\0\0", 19), QStringLiteral("HD8.01.02.51.00")},
        {"padded and with control bytes", QByteArray("  H21.01\x01.01\xff ", 14), QStringLiteral("H21.01.01")},
        {"64 bytes", QByteArray(63, ' ') + "X", QStringLiteral("X")},
        {"65 bytes", QByteArray(64, ' ') + "X", std::nullopt},
        {"only zeros", QByteArray(8, '\0'), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const auto &c : cases) {
        const auto moov = moovOf({mp4Box("udta", mp4Box("FIRM", c.payload))});
        EXPECT_EQ(mp4FirmwareOf(moov), c.firmware) << c.name;
    }
    // The same box directly under moov does not count; it is looked for inside udta.
    EXPECT_FALSE(mp4FirmwareOf(moovOf({mp4Box("FIRM", "HD8.01")})));
}

} // namespace
} // namespace quintrel
