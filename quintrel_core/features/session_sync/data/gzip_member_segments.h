#pragma once

#include <QtCore/QByteArrayView>

#include <functional>
#include <optional>
#include <vector>

namespace quintrel {

// The parts of one gzip member (RFC 1952): the raw deflate data between header and trailer,
// and the trailer's CRC-32 and length (modulo 2^32).
struct GzipMemberLayout {
    qsizetype deflateBegin = 0;
    qsizetype deflateEnd = 0;
    quint32 crc = 0;
    quint32 size = 0;
};
// None when the bytes do not start with a deflate gzip header without reserved flags, or are
// too short for that header and a trailer.
std::optional<GzipMemberLayout> gzipMemberLayout(QByteArrayView member);

// Where the deflate data may be cut into about `segments` parts of similar size: just after an
// empty stored block at a byte boundary (00 00 FF FF), as a full flush leaves it. Candidates
// only: a sync flush, which keeps the dictionary, or a chance match look the same.
std::vector<qsizetype> gzipSegmentCuts(QByteArrayView member, const GzipMemberLayout &layout, int segments);

// Where the inflated bytes of a member go, and who follows them.
struct GzipSegmentConsumers {
    // Room for the trailer's length of bytes, asked for once on the calling thread; the
    // inflating threads copy each segment into it as soon as its offset is known. None declines.
    std::function<char *(qsizetype length)> room;
    // On the calling thread, in order: the first `length` bytes of the room are in place.
    std::function<void(qsizetype length)> grew;
    // The bytes in order, on a thread of its own beside the placing and possibly behind it; none
    // to skip.
    std::function<void(QByteArrayView)> follow;
    // Once all is in place and agrees with the trailer, while follow may still be at work.
    std::function<void()> placed;
    // The pool priority of the inflating and following, above others' work when someone is
    // waiting on these bytes first.
    int priority = 0;
};

// Inflates a whole member cut at its full flush points, the segments on the worker pool. False
// when the member has no cut, a segment does not inflate on its own, or the whole disagrees
// with the trailer's length or CRC; the room may then hold a part of the bytes. The calling
// thread inflates and follows too when the pool is busy; all work has ended on return.
bool inflateGzipMemberInSegments(QByteArrayView member, const GzipSegmentConsumers &consumers);

} // namespace quintrel
