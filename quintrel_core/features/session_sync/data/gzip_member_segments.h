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

// Who takes the inflated bytes of a member; each sees them whole and in order.
struct GzipSegmentConsumers {
    // On the calling thread, as soon as a segment and all before it are inflated.
    std::function<void(QByteArrayView)> place;
    // On a thread of its own beside place, and possibly behind it; none to skip.
    std::function<void(QByteArrayView)> follow;
    // Once all is placed and agrees with the trailer, while follow may still be at work.
    std::function<void()> placed;
};

// Inflates a whole member cut at its full flush points, the segments on the worker pool. False
// when the member has no cut, a segment does not inflate on its own, or the whole disagrees
// with the trailer's length or CRC; the consumers may then have seen a part of the bytes. The
// calling thread inflates and follows too when the pool is busy; all work has ended on return.
bool inflateGzipMemberInSegments(QByteArrayView member, const GzipSegmentConsumers &consumers);

} // namespace quintrel
