#include "quintrel_core/features/session_sync/data/gzip_member_segments.h"

#include <QtCore/QByteArray>
#include <QtCore/QThreadPool>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

namespace quintrel {

namespace {

constexpr qsizetype kGzipHeaderBytes = 10;
constexpr qsizetype kGzipTrailerBytes = 8;
constexpr std::string_view kEmptyStoredBlock("\x00\x00\xFF\xFF", 4);
// A last, empty block with the fixed codes: closes a segment cut at a flush point.
constexpr char kLastEmptyBlock[] = {0x03, 0x00};
// Below this much deflate data a segment is not worth a thread of its own.
constexpr qsizetype kGzipSegmentMinimumBytes = 65'536;
constexpr int kGzipSegmentsPerThread = 3;

quint32 gzipLittleEndian32(const char *p)
{
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    return quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
}

struct GzipSegment {
    qsizetype begin = 0;
    qsizetype end = 0;
    bool last = false;
    // The inflated bytes, one handle until they are in place and one until they are followed.
    QByteArray out;
    QByteArray followed;
    qsizetype produced = 0;
    quint32 crc = 0;
    bool inflated = false;
    qsizetype offset = 0;
};

// Shared with the pool's helpers, of which a late one may start after everything ended: it
// then touches nothing but this state.
struct GzipSegmentsState {
    const char *data = nullptr;
    char *room = nullptr;
    quint32 outputBound = 0;
    double ratio = 1;
    std::vector<GzipSegment> segments;
    std::atomic<int> next {0};
    std::atomic<bool> stop {false};
    const std::function<void(QByteArrayView)> *follow = nullptr;
    std::atomic<bool> followClaimed {false};
    std::mutex mutex;
    std::condition_variable progress;
    // Guarded by mutex, as all below.
    std::vector<char> inflatedEnded;
    std::vector<char> inPlace;
    int chained = 0; // the segments before this one have their offsets
    qsizetype chainedLength = 0;
    bool broken = false; // a segment did not inflate, or the bytes ran past the trailer's length
    bool failed = false; // the caller called the work off
    int tasksEnded = 0;
    bool followEnded = false;
    std::exception_ptr followFailure;
};

void inflateGzipSegment(const GzipSegmentsState &state, GzipSegment &segment)
{
    const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!inflater)
        return;
    const qsizetype length = segment.end - segment.begin;
    QByteArray closed;
    const char *in = state.data + segment.begin;
    qsizetype inLength = length;
    if (!segment.last) {
        closed.reserve(length + qsizetype(sizeof kLastEmptyBlock));
        closed.append(in, length).append(kLastEmptyBlock, qsizetype(sizeof kLastEmptyBlock));
        in = closed.constData();
        inLength = closed.size();
    }
    // Sized from the member's own ratio; a segment that needs more gets the most the whole may hold.
    qsizetype room = std::min<qsizetype>(state.outputBound, qsizetype(double(length) * state.ratio * 1.25) + 65'536);
    QByteArray out;
    for (;;) {
        out = QByteArray(room, Qt::Uninitialized);
        size_t taken = 0;
        size_t produced = 0;
        const libdeflate_result rc
            = libdeflate_deflate_decompress_ex(inflater.get(), in, size_t(inLength), out.data(), size_t(room), &taken, &produced);
        if (rc == LIBDEFLATE_INSUFFICIENT_SPACE && room < qsizetype(state.outputBound)) {
            room = state.outputBound;
            continue;
        }
        segment.inflated = rc == LIBDEFLATE_SUCCESS && qsizetype(taken) == inLength;
        segment.produced = qsizetype(produced);
        break;
    }
    if (!segment.inflated)
        return;
    segment.crc = quint32(libdeflate_crc32(0, out.constData(), size_t(segment.produced)));
    segment.followed = out;
    segment.out = std::move(out);
}

// Claims the next segment not yet taken and inflates it, unless the work was called off; then
// gives offsets to every segment now inflated in order and copies those to their place. False
// when no segment was left.
bool runNextGzipSegment(GzipSegmentsState &state)
{
    const int count = int(state.segments.size());
    const int i = state.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= count)
        return false;
    GzipSegment &segment = state.segments[std::size_t(i)];
    if (!state.stop.load(std::memory_order_relaxed)) {
        try {
            inflateGzipSegment(state, segment);
        } catch (const std::bad_alloc &) {
            segment.inflated = false; // the caller decodes the member another way
            segment.out = segment.followed = QByteArray();
        }
    }
    std::vector<int> placing;
    {
        const std::lock_guard lock(state.mutex);
        state.inflatedEnded[std::size_t(i)] = 1;
        while (!state.broken && state.chained < count && state.inflatedEnded[std::size_t(state.chained)]) {
            GzipSegment &chain = state.segments[std::size_t(state.chained)];
            if (!chain.inflated || state.chainedLength + chain.produced > qsizetype(state.outputBound)) {
                state.broken = true;
                break;
            }
            chain.offset = state.chainedLength;
            state.chainedLength += chain.produced;
            placing.push_back(state.chained++);
        }
        state.progress.notify_all();
    }
    for (const int j : placing) {
        GzipSegment &placed = state.segments[std::size_t(j)];
        std::memcpy(state.room + placed.offset, placed.out.constData(), std::size_t(placed.produced));
        placed.out = QByteArray();
        const std::lock_guard lock(state.mutex);
        state.inPlace[std::size_t(j)] = 1;
        state.progress.notify_all();
    }
    const std::lock_guard lock(state.mutex);
    ++state.tasksEnded;
    state.progress.notify_all();
    return true;
}

// Waits until the segment is in place, inflating unclaimed ones meanwhile; false when it never
// will be.
bool awaitGzipSegmentInPlace(GzipSegmentsState &state, int index)
{
    const auto i = std::size_t(index);
    const auto settled = [&] { return state.inPlace[i] || (state.broken && state.chained <= index); };
    for (;;) {
        {
            std::unique_lock lock(state.mutex);
            if (!settled() && state.next.load(std::memory_order_relaxed) >= int(state.segments.size()))
                state.progress.wait(lock, settled);
            if (settled())
                return state.inPlace[i] != 0;
        }
        runNextGzipSegment(state);
    }
}

// Hands every inflated segment in order to the follower, until one did not inflate or the work
// was called off.
void runGzipFollower(GzipSegmentsState &state)
{
    try {
        for (std::size_t i = 0; i < state.segments.size(); ++i) {
            QByteArray part;
            {
                std::unique_lock lock(state.mutex);
                state.progress.wait(lock, [&] { return state.inflatedEnded[i] || state.failed || state.broken; });
                if (state.failed || state.broken || !state.segments[i].inflated)
                    break;
                part = std::move(state.segments[i].followed);
            }
            (*state.follow)(QByteArrayView(part.constData(), state.segments[i].produced));
        }
    } catch (...) {
        const std::lock_guard lock(state.mutex);
        state.followFailure = std::current_exception();
    }
    const std::lock_guard lock(state.mutex);
    state.followEnded = true;
    state.progress.notify_all();
}

// Calls off what has not started when the work failed, and waits for what has; the follower,
// when it never started, runs here.
void endAllGzipSegments(GzipSegmentsState &state, bool failed)
{
    if (failed) {
        state.stop.store(true, std::memory_order_relaxed);
        const std::lock_guard lock(state.mutex);
        state.failed = true;
        state.progress.notify_all();
    }
    while (runNextGzipSegment(state)) {
    }
    if (state.follow && !state.followClaimed.exchange(true))
        runGzipFollower(state);
    std::unique_lock lock(state.mutex);
    state.progress.wait(lock, [&] {
        return state.tasksEnded == int(state.segments.size()) && (!state.follow || state.followEnded);
    });
}

} // namespace

std::optional<GzipMemberLayout> gzipMemberLayout(QByteArrayView member)
{
    const qsizetype size = member.size();
    const char *b = member.data();
    if (size < kGzipHeaderBytes + kGzipTrailerBytes || static_cast<unsigned char>(b[0]) != 0x1F
        || static_cast<unsigned char>(b[1]) != 0x8B || b[2] != 8)
        return std::nullopt;
    const auto flags = static_cast<unsigned char>(b[3]);
    if (flags & 0xE0)
        return std::nullopt;
    const qsizetype limit = size - kGzipTrailerBytes;
    qsizetype at = kGzipHeaderBytes;
    if (flags & 0x04) { // extra field
        if (at + 2 > limit)
            return std::nullopt;
        at += 2 + (qsizetype(static_cast<unsigned char>(b[at])) | (qsizetype(static_cast<unsigned char>(b[at + 1])) << 8));
    }
    for (const unsigned char text : {0x08, 0x10}) { // name, comment
        if (!(flags & text) || at >= limit)
            continue;
        const void *zero = std::memchr(b + at, 0, std::size_t(limit - at));
        if (!zero)
            return std::nullopt;
        at = static_cast<const char *>(zero) - b + 1;
    }
    if (flags & 0x02) // header CRC
        at += 2;
    if (at > limit)
        return std::nullopt;
    return GzipMemberLayout {at, limit, gzipLittleEndian32(b + limit), gzipLittleEndian32(b + limit + 4)};
}

std::vector<qsizetype> gzipSegmentCuts(QByteArrayView member, const GzipMemberLayout &layout, int segments)
{
    std::vector<qsizetype> cuts;
    const std::string_view data(member.data(), std::size_t(member.size()));
    const qsizetype length = layout.deflateEnd - layout.deflateBegin;
    qsizetype from = layout.deflateBegin;
    for (int i = 1; i < segments; ++i) {
        from = std::max(from, layout.deflateBegin + length * i / segments);
        const qsizetype limit = layout.deflateBegin + length * (i + 1) / segments;
        if (from >= limit)
            continue;
        const std::size_t found = data.substr(0, std::size_t(std::min(layout.deflateEnd, limit + 3))).find(kEmptyStoredBlock, std::size_t(from));
        if (found == std::string_view::npos)
            continue;
        const qsizetype cut = qsizetype(found) + qsizetype(kEmptyStoredBlock.size());
        if (cut >= layout.deflateEnd)
            break;
        cuts.push_back(cut);
        from = cut;
    }
    return cuts;
}

bool inflateGzipMemberInSegments(QByteArrayView member, const GzipSegmentConsumers &consumers)
{
    const std::optional<GzipMemberLayout> layout = gzipMemberLayout(member);
    if (!layout || layout->size == 0)
        return false;
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = std::max(1, pool->maxThreadCount());
    const qsizetype deflateLength = layout->deflateEnd - layout->deflateBegin;
    const int wanted
        = int(std::clamp<qsizetype>(deflateLength / kGzipSegmentMinimumBytes, 1, qsizetype(threads) * kGzipSegmentsPerThread));
    const std::vector<qsizetype> cuts = gzipSegmentCuts(member, *layout, wanted);
    if (cuts.empty())
        return false;
    char *room = consumers.room(qsizetype(layout->size));
    if (!room)
        return false;

    const auto state = std::make_shared<GzipSegmentsState>();
    state->data = member.data();
    state->room = room;
    state->outputBound = layout->size;
    state->ratio = double(layout->size) / double(std::max<qsizetype>(1, deflateLength));
    qsizetype begin = layout->deflateBegin;
    for (const qsizetype cut : cuts) {
        state->segments.push_back(GzipSegment {begin, cut});
        begin = cut;
    }
    state->segments.push_back(GzipSegment {begin, layout->deflateEnd, true});
    const int count = int(state->segments.size());
    state->inflatedEnded.assign(std::size_t(count), 0);
    state->inPlace.assign(std::size_t(count), 0);
    // The follower first: when it hashes it is the longest chain, so it gets a thread first.
    int helpers = std::min(count - 1, threads);
    if (consumers.follow) {
        state->follow = &consumers.follow;
        pool->start(
            [state] {
                if (!state->followClaimed.exchange(true))
                    runGzipFollower(*state);
            },
            consumers.priority);
        helpers = std::min(helpers, std::max(1, threads - 1));
    }
    for (int h = 0; h < helpers; ++h) {
        pool->start(
            [state] {
                while (runNextGzipSegment(*state)) {
                }
            },
            consumers.priority);
    }

    bool whole = true;
    uLong crc = 0;
    qsizetype total = 0;
    try {
        for (int i = 0; i < count && whole; ++i) {
            whole = awaitGzipSegmentInPlace(*state, i);
            if (!whole)
                break;
            const GzipSegment &segment = state->segments[std::size_t(i)];
            crc = i == 0 ? segment.crc : crc32_combine(crc, segment.crc, z_off_t(segment.produced));
            total = segment.offset + segment.produced;
            if (consumers.grew)
                consumers.grew(total);
        }
        whole = whole && total == qsizetype(layout->size) && quint32(crc) == layout->crc;
        if (whole && consumers.placed)
            consumers.placed();
    } catch (...) {
        endAllGzipSegments(*state, true);
        throw;
    }
    endAllGzipSegments(*state, !whole);
    if (state->followFailure)
        std::rethrow_exception(state->followFailure);
    return whole;
}

} // namespace quintrel
