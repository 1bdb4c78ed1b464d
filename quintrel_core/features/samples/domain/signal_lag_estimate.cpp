#include "quintrel_core/features/samples/domain/signal_lag_estimate.h"

#include "quintrel_core/platform/parallel_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>

namespace quintrel {
namespace {

constexpr double kStepMs = 20;
constexpr int kMaxGrid = 1'080'000;
constexpr int kWindow = 3000;
constexpr int kHop = 1500;
constexpr int kLo = -5;
constexpr int kHi = 20;
constexpr int kCandidates = kHi - kLo + 1;
constexpr double kGapMs = 500;
constexpr int kMargin = 150;
// Rows a signal made ahead makes in one chunk on a pool thread: enough that starting a pool
// thread for each is a small part of the chunk's time.
constexpr int kRowsMadeAhead = 16384;

// A pass over a signal's samples, a block at a time: sample s and the one after it at hand.
class SampleBlock {
public:
    SampleBlock(const SignalSamples &samples, bool withValues) : samples_(samples), size_(samples.size()), withValues_(withValues) {}

    std::size_t size() const { return size_; }
    // Makes samples k and k + 1 (when there is one) readable; k never moves back.
    void hold(std::size_t k)
    {
        const std::size_t last = std::min(k + 1, size_ - 1);
        if (k < base_ || last >= base_ + length_) {
            base_ = k;
            length_ = std::min(kBlock, size_ - k);
            samples_.read(k, length_, times_, withValues_ ? values_ : nullptr);
        }
    }
    double time(std::size_t k) const { return times_[k - base_]; }
    double value(std::size_t k) const { return values_[k - base_]; }

private:
    static constexpr std::size_t kBlock = 512;
    const SignalSamples &samples_;
    std::size_t size_;
    bool withValues_;
    std::size_t base_ = 0;
    std::size_t length_ = 0;
    double times_[kBlock];
    double values_[kBlock];
};

// Walks the grid over a signal's samples a run of rows at a time: the rows that fall between
// one pair of samples. A row moves the walk on past each pair whose later sample lies before
// the row's time (never past the last pair), the comparisons of a row-by-row walk.
class GridWalk {
public:
    GridWalk(const SignalSamples &samples, double start, bool withValues) : block_(samples, withValues), start_(start)
    {
        block_.hold(0);
    }

    // The end of the rows from `from` (before `to`) that the current pair holds.
    int runEnd(int from, int to) const
    {
        if (s_ + 2 >= block_.size())
            return to;
        const double later = block_.time(s_ + 1);
        int j = from;
        while (j < to && !(later < timeOf(j)))
            ++j;
        return j;
    }
    // On to the next pair: the row at the end of a run lies past the current one.
    void advance() { block_.hold(++s_); }
    size_t pair() const { return s_; }
    double timeOf(int j) const { return start_ + kStepMs * j; }
    const SampleBlock &samples() const { return block_; }

private:
    SampleBlock block_;
    double start_;
    size_t s_ = 0;
};

// Rows [first, last] of the grid.
struct RowSpan {
    int first;
    int last;
};

// Two adjacent rows' values (or candidates' sums) in one register.
using Pair = double __attribute__((vector_size(16)));

Pair loadPair(const double *at)
{
    Pair out;
    std::memcpy(&out, at, sizeof out);
    return out;
}

constexpr int halfWindow(int window) { return std::max(window, 1) / 2; }

// The running sums of a stream of count values, from the oldest still read to the newest, in
// one block, and the mean of the values within half rows on either side of a row (fewer at
// the ends): the additions and divisions of the whole-row form, without its rows. Means of
// rows away from the ends are divided two to a register, each lane as the one-row division.
class RunningSums {
public:
    explicit RunningSums(int count) : count_(count), sums_(kCapacity) { sums_[0] = 0.0; }

    void push(const double *values, int n)
    {
        makeRoom(n);
        double *at = sums_.data() + (pushed_ - first_);
        double sum = at[0];
        for (int r = 0; r < n; ++r) {
            sum += values[r];
            at[r + 1] = sum;
        }
        pushed_ += n;
    }
    // How many rows from the first have their mean within half rows either side known.
    int known(int half) const { return pushed_ == count_ ? count_ : std::max(pushed_ - half, 0); }
    // The means of rows [from, to) into out; every one must be known.
    void means(int from, int to, int half, double *out) const
    {
        const int inner = std::max(from, half);
        const int innerEnd = std::max(inner, std::min(to, count_ - half));
        int j = from;
        for (; j < std::min(inner, to); ++j)
            out[j - from] = edgeMean(j, half);
        const double span = 2 * half + 1;
        const Pair spans = {span, span};
        const double *sums = sums_.data() - first_;
        for (; j + 1 < innerEnd; j += 2) {
            const Pair mean = (loadPair(sums + j + half + 1) - loadPair(sums + j - half)) / spans;
            std::memcpy(out + (j - from), &mean, sizeof mean);
        }
        for (; j < innerEnd; ++j)
            out[j - from] = (sums[j + half + 1] - sums[j - half]) / span;
        for (; j < to; ++j)
            out[j - from] = edgeMean(j, half);
    }
    // Sums before the kth are no longer read.
    void keepFrom(int k) { keepFrom_ = std::max(keepFrom_, k); }

private:
    double edgeMean(int j, int half) const
    {
        const int from = std::max(j - half, 0);
        const int to = std::min(j + half, count_ - 1);
        return (sums_[static_cast<size_t>(to + 1 - first_)] - sums_[static_cast<size_t>(from - first_)]) / (to - from + 1);
    }
    // Room for n more sums after the newest: the ones no longer read go first.
    void makeRoom(int n)
    {
        const auto needed = static_cast<size_t>(pushed_ - first_ + 1 + n);
        if (needed <= sums_.size())
            return;
        const int dropped = std::min(keepFrom_, pushed_) - first_;
        if (dropped > 0) {
            std::copy(sums_.begin() + dropped, sums_.begin() + (pushed_ - first_ + 1), sums_.begin());
            first_ += dropped;
        }
        if (static_cast<size_t>(pushed_ - first_ + 1 + n) > sums_.size())
            sums_.resize(std::max(sums_.size() * 2, static_cast<size_t>(pushed_ - first_ + 1 + n)));
    }

    static constexpr size_t kCapacity = 2048;
    int count_;
    // sums_[k - first_] is the sum of the first k values, for k from first_ to pushed_.
    std::vector<double> sums_;
    int first_ = 0;
    int pushed_ = 0;
    int keepFrom_ = 0;
};

// The 10-row moving average applied twice minus the 150-row one applied twice, as the grid
// values come in. Both first averages are means over the same running sums.
class BandPass {
public:
    explicit BandPass(int count) : once_(count), fastTwice_(count), slowTwice_(count) {}

    // Takes the next grid values; hands the rows that became known to emit(values, count), a
    // block at a time in row order.
    template <typename Emit>
    void push(const double *values, int n, Emit &&emit)
    {
        once_.push(values, n);
        feed(fastTwice_, fastFed_, kFast);
        feed(slowTwice_, slowFed_, kSlow);
        once_.keepFrom(std::min(fastFed_ - kFast, slowFed_ - kSlow));
        double fast[kBlock], slow[kBlock];
        for (const int known = std::min(fastTwice_.known(kFast), slowTwice_.known(kSlow)); emitted_ < known;) {
            const int m = std::min(kBlock, known - emitted_);
            fastTwice_.means(emitted_, emitted_ + m, kFast, fast);
            slowTwice_.means(emitted_, emitted_ + m, kSlow, slow);
            for (int r = 0; r < m; ++r)
                fast[r] -= slow[r];
            emit(fast, m);
            emitted_ += m;
        }
        fastTwice_.keepFrom(emitted_ - kFast);
        slowTwice_.keepFrom(emitted_ - kSlow);
    }

private:
    static constexpr int kBlock = 512;
    static constexpr int kFast = halfWindow(10);
    static constexpr int kSlow = halfWindow(150);

    // Hands the first averages that became known to the running sums of the second.
    void feed(RunningSums &twice, int &fed, int half)
    {
        double means[kBlock];
        for (const int known = once_.known(half); fed < known;) {
            const int m = std::min(kBlock, known - fed);
            once_.means(fed, fed + m, half, means);
            twice.push(means, m);
            fed += m;
        }
    }

    RunningSums once_, fastTwice_, slowTwice_;
    int fastFed_ = 0;
    int slowFed_ = 0;
    int emitted_ = 0;
};

// The rows of a stream from the oldest still wanted to the newest made, in one block: windows
// read them by pointer while the rows behind them are dropped. A pointer holds until the next push.
class SlidingRow {
public:
    explicit SlidingRow(size_t capacity) : values_(capacity) {}

    // The values in turn, copied as far as the room goes between the moves that make room.
    void push(const double *values, int n)
    {
        while (n > 0) {
            if (size_ == values_.size())
                makeRoom();
            const int m = static_cast<int>(std::min(static_cast<size_t>(n), values_.size() - size_));
            std::copy_n(values, m, values_.begin() + static_cast<std::ptrdiff_t>(size_));
            size_ += static_cast<size_t>(m);
            values += m;
            n -= m;
        }
    }
    // Rows before `row` are no longer read.
    void keepFrom(int row) { keepFrom_ = std::max(keepFrom_, row); }
    int end() const { return first_ + static_cast<int>(size_); }
    const double *at(int row) const { return values_.data() + (row - first_); }

private:
    // Drops the rows no longer read or, when there are none, doubles the room.
    void makeRoom()
    {
        const size_t dropped = std::min(static_cast<size_t>(std::max(keepFrom_ - first_, 0)), size_);
        if (dropped == 0) {
            values_.resize(values_.size() * 2);
        } else {
            std::copy(values_.begin() + static_cast<std::ptrdiff_t>(dropped), values_.begin() + static_cast<std::ptrdiff_t>(size_),
                      values_.begin());
            size_ -= dropped;
            first_ += static_cast<int>(dropped);
        }
    }

    std::vector<double> values_;
    size_t size_ = 0;
    int first_ = 0;
    int keepFrom_ = 0;
};

// One signal on the grid, made on demand: its band-passed rows and, when asked for, its raw ones.
// A signal made ahead makes a chunk of rows past the ones taken on a pool thread, into a stage of
// its own, while this thread works on the other signal and the windows; the chunk is taken when
// its rows are reached and the next one started. Rows are the same whichever thread makes them.
class GridSignal {
public:
    GridSignal(const SignalSamples &samples, int count, double start, bool keepRaw, bool ahead)
        : walk_(samples, start, true)
        , count_(count)
        , keepRaw_(keepRaw)
        , ahead_(ahead)
        , bandPass_(count)
        , filtered_(kHeldRows + (ahead ? kChunkRows : 0))
        , raw_(keepRaw ? kHeldRows + (ahead ? kChunkRows : 0) : 1)
    {
    }

    const double *filtered(int from, int last)
    {
        while (filtered_.end() <= last && taken_ < count_)
            supply();
        return filtered_.at(from);
    }
    const double *raw(int from, int last)
    {
        while (raw_.end() <= last && taken_ < count_)
            supply();
        return raw_.at(from);
    }
    void keepFrom(int row)
    {
        filtered_.keepFrom(row);
        raw_.keepFrom(row);
    }
    // Makes the rows up to `row` (or the last), whatever is asked for later.
    void makeThrough(int row)
    {
        while (taken_ <= row && taken_ < count_)
            supply();
    }
    // The last row in [from, to] at most margin rows from a row of a gap in the samples, or -1;
    // the rows up to to + margin must be made. Gap runs are disjoint and in order, so the last
    // one that starts close enough reaches furthest.
    int lastNearGap(int from, int to, int margin) const
    {
        const auto after = std::upper_bound(gapRuns_.begin(), gapRuns_.end(), to + margin,
                                            [](int row, const RowSpan &run) { return row < run.first; });
        if (after == gapRuns_.begin())
            return -1;
        const int last = std::min(std::prev(after)->last + margin, count_ - 1);
        return last >= from ? std::min(last, to) : -1;
    }

private:
    // More rows taken: a block made here, or the chunk made ahead, with the next one started.
    void supply()
    {
        if (!ahead_) {
            next();
            taken_ = made_;
            return;
        }
        if (!chunk_)
            startChunk();
        chunk_->join();
        chunk_.reset();
        takeStage();
        if (made_ < count_)
            startChunk();
    }
    void startChunk()
    {
        const int through = std::min(made_ + kChunkRows, count_);
        chunk_.emplace([this, through] {
            while (made_ < through)
                next();
        });
    }
    // The rows of a finished chunk, in order after the ones taken.
    void takeStage()
    {
        if (keepRaw_)
            raw_.push(stage_.raw.data(), static_cast<int>(stage_.raw.size()));
        filtered_.push(stage_.filtered.data(), static_cast<int>(stage_.filtered.size()));
        for (const RowSpan &run : stage_.gapRuns)
            addGapRun(gapRuns_, run.first, run.last);
        stage_.raw.clear();
        stage_.filtered.clear();
        stage_.gapRuns.clear();
        taken_ = made_;
    }
    // Runs next to each other are one run.
    static void addGapRun(std::vector<RowSpan> &runs, int first, int last)
    {
        if (!runs.empty() && runs.back().last == first - 1)
            runs.back().last = last;
        else
            runs.push_back({first, last});
    }

    // Makes the next block of grid rows, a run of rows between one pair of samples at a time.
    void next()
    {
        double block[kBlock];
        const int n = std::min(kBlock, count_ - made_);
        const SampleBlock &samples = walk_.samples();
        for (int j = made_; j < made_ + n;) {
            const int end = walk_.runEnd(j, made_ + n);
            const size_t s = walk_.pair();
            const double t0 = samples.time(s), v0 = samples.value(s), v1 = samples.value(s + 1);
            const double interval = samples.time(s + 1) - t0;
            double *out = block + (j - made_);
            if (end > j && interval > kGapMs)
                addGapRun(ahead_ ? stage_.gapRuns : gapRuns_, j, end - 1);
            if (interval <= 0) {
                std::fill(out, out + (end - j), v1);
            } else {
                for (int r = j; r < end; ++r) {
                    const double f = std::clamp((walk_.timeOf(r) - t0) / interval, 0.0, 1.0);
                    out[r - j] = v0 + (v1 - v0) * f;
                }
            }
            if (end < made_ + n)
                walk_.advance();
            j = end;
        }
        made_ += n;
        if (ahead_) {
            if (keepRaw_)
                stage_.raw.insert(stage_.raw.end(), block, block + n);
            bandPass_.push(block, n, [this](const double *filtered, int m) {
                stage_.filtered.insert(stage_.filtered.end(), filtered, filtered + m);
            });
            return;
        }
        if (keepRaw_)
            raw_.push(block, n);
        bandPass_.push(block, n, [this](const double *filtered, int m) { filtered_.push(filtered, m); });
    }

    static constexpr int kBlock = 512;
    static constexpr int kChunkRows = kRowsMadeAhead;
    // Rows a signal made on demand holds at most: a window's, its margins and a block.
    static constexpr size_t kHeldRows = 8192;
    GridWalk walk_;
    int count_;
    bool keepRaw_;
    bool ahead_;
    BandPass bandPass_;
    SlidingRow filtered_, raw_;
    // The runs of rows taken so far that fall in a gap of the samples.
    std::vector<RowSpan> gapRuns_;
    // What a chunk made ahead holds until it is taken; only the chunk's thread touches it meanwhile.
    struct Stage {
        std::vector<double> filtered, raw;
        std::vector<RowSpan> gapRuns;
    } stage_;
    // made_: rows made (by the chunk while one runs); taken_: rows this thread reads.
    int made_ = 0;
    int taken_ = 0;
    std::optional<ParallelPart> chunk_;
};

// The sums of one window of a signal, shared by every candidate lag set against it.
struct WindowSums {
    double sum = 0;
    double squares = 0;
};

WindowSums windowSums(const double *a)
{
    WindowSums out;
    for (int j = 0; j < kWindow; ++j) {
        out.sum += a[j];
        out.squares += a[j] * a[j];
    }
    return out;
}

// The sums for candidates [2 * first, 2 * (first + Pairs)): each sum adds its terms in window
// order, so the results equal one candidate at a time; the candidates share the loads of b and
// their sums run side by side.
template <int Pairs>
void candidateSums(const double *a, const double *b, int first, double *sb, double *sbb, double *sab)
{
    Pair sum[Pairs] = {}, squares[Pairs] = {}, products[Pairs] = {};
    const double *from = b + 2 * first;
    for (int j = 0; j < kWindow; ++j) {
        const double aj = a[j];
        const Pair av = {aj, aj};
        for (int p = 0; p < Pairs; ++p) {
            const Pair v = loadPair(from + j + 2 * p);
            sum[p] += v;
            squares[p] += v * v;
            products[p] += av * v;
        }
    }
    for (int p = 0; p < Pairs; ++p) {
        for (int lane = 0; lane < 2; ++lane) {
            const int k = 2 * (first + p) + lane;
            sb[k] = sum[p][lane];
            sbb[k] = squares[p][lane];
            sab[k] = products[p][lane];
        }
    }
}

// Four adjacent candidates' running sums in one AVX register.
using Quad = double __attribute__((vector_size(32)));

// candidateSums for candidates [first, first + 4 * Quads), four to a register: the same
// additions and products lane by lane (AVX2 brings no fused multiply-add), so the sums equal
// those of the two-lane form.
template <int Quads>
__attribute__((target("avx2"))) void candidateQuadSums(const double *a, const double *b, int first, double *sb, double *sbb,
                                                       double *sab)
{
    Quad sum[Quads] = {}, squares[Quads] = {}, products[Quads] = {};
    const double *from = b + first;
    for (int j = 0; j < kWindow; ++j) {
        const double aj = a[j];
        const Quad av = {aj, aj, aj, aj};
        for (int q = 0; q < Quads; ++q) {
            Quad v;
            std::memcpy(&v, from + j + 4 * q, sizeof v);
            sum[q] += v;
            squares[q] += v * v;
            products[q] += av * v;
        }
    }
    for (int q = 0; q < Quads; ++q) {
        for (int lane = 0; lane < 4; ++lane) {
            const int k = first + 4 * q + lane;
            sb[k] = sum[q][lane];
            sbb[k] = squares[q][lane];
            sab[k] = products[q][lane];
        }
    }
}

// The correlation of window a with the windows of b starting at b, b + 1, ... b + kCandidates - 1.
void correlations(const double *a, const WindowSums &sumsA, const double *b, double (&r)[kCandidates], bool wide)
{
    static_assert(kCandidates == 26);
    double sb[kCandidates], sbb[kCandidates], sab[kCandidates];
    if (wide) {
        for (int first = 0; first < 24; first += 8)
            candidateQuadSums<2>(a, b, first, sb, sbb, sab);
    } else {
        for (int first = 0; first < 12; first += 2)
            candidateSums<2>(a, b, first, sb, sbb, sab);
    }
    candidateSums<1>(a, b, 12, sb, sbb, sab);
    const double sa = sumsA.sum;
    const double va = sumsA.squares - sa * sa / kWindow;
    for (int k = 0; k < kCandidates; ++k) {
        const double vb = sbb[k] - sb[k] * sb[k] / kWindow;
        r[k] = va <= 0 || vb <= 0 ? -1 : (sab[k] - sa * sb[k] / kWindow) / std::sqrt(va * vb);
    }
}

// The lag a window's correlations peak at, in ms, when the peak is confident and inside the
// candidates.
std::optional<double> peakLagMs(const double (&r)[kCandidates])
{
    int best = 0;
    for (int k = 1; k < kCandidates; ++k)
        if (r[k] > r[best])
            best = k;
    if (best == 0 || best == kCandidates - 1 || r[best] < 0.97)
        return std::nullopt;
    const double denominator = r[best - 1] - 2 * r[best] + r[best + 1];
    const double u = denominator == 0 ? 0 : (r[best - 1] - r[best + 1]) * 0.5 / denominator;
    return (kLo + best + u) * kStepMs;
}

// The windows' rows, copied out a batch at a time: a full batch is correlated on a pool thread
// while the next ones fill, and the peaks are read in the order the windows came. Correlating a
// batch takes longer than filling one, so several are under way at once: this thread waits for
// the oldest only when every batch is taken.
class WindowBatches {
public:
    explicit WindowBatches(bool wide) : wide_(wide) {}

    // A window starting at row `at`: a's rows and b's from kLo rows before. found(at, lagMs) hears
    // of each confident peak, in window order.
    template <typename Found>
    void add(int at, const double *a, const double *b, const Found &found)
    {
        Batch &batch = batches_[filling_];
        std::copy_n(a, kWindow, batch.a.begin() + static_cast<std::ptrdiff_t>(batch.count) * kWindow);
        std::copy_n(b, kSpanB, batch.b.begin() + static_cast<std::ptrdiff_t>(batch.count) * kSpanB);
        batch.starts[batch.count++] = at;
        if (batch.count < kBatch)
            return;
        batch.correlating.emplace([this, &batch] { correlate(batch); });
        filling_ = (filling_ + 1) % kBatches;
        read(batches_[filling_], found);
    }
    // The peaks still to read: the batches handed on, oldest first, then the one filling.
    template <typename Found>
    void finish(const Found &found)
    {
        for (int k = 1; k < kBatches; ++k)
            read(batches_[(filling_ + k) % kBatches], found);
        Batch &last = batches_[filling_];
        correlate(last);
        readPeaks(last, found);
    }

private:
    static constexpr int kBatch = 4;
    static constexpr int kBatches = 4;
    static constexpr int kSpanB = kWindow + kCandidates - 1;
    struct Batch {
        std::vector<double> a = std::vector<double>(static_cast<size_t>(kBatch) * kWindow);
        std::vector<double> b = std::vector<double>(static_cast<size_t>(kBatch) * kSpanB);
        int starts[kBatch] = {};
        double peaks[kBatch][kCandidates] = {};
        int count = 0;
        std::optional<ParallelPart> correlating;
    };

    void correlate(Batch &batch) const
    {
        for (int w = 0; w < batch.count; ++w) {
            const double *fa = batch.a.data() + static_cast<size_t>(w) * kWindow;
            correlations(fa, windowSums(fa), batch.b.data() + static_cast<size_t>(w) * kSpanB, batch.peaks[w], wide_);
        }
    }
    // Waits for a batch handed on, reads its peaks and empties it.
    template <typename Found>
    void read(Batch &batch, const Found &found)
    {
        if (!batch.correlating)
            return;
        batch.correlating->join();
        batch.correlating.reset();
        readPeaks(batch, found);
    }
    template <typename Found>
    static void readPeaks(Batch &batch, const Found &found)
    {
        for (int w = 0; w < batch.count; ++w)
            if (const auto lag = peakLagMs(batch.peaks[w]))
                found(batch.starts[w], *lag);
        batch.count = 0;
    }

    bool wide_;
    Batch batches_[kBatches];
    int filling_ = 0;
};

} // namespace

QString toString(SignalLagStatus status)
{
    switch (status) {
    case SignalLagStatus::measured: return QStringLiteral("SignalLagStatus.measured");
    case SignalLagStatus::tooLittleOverlap: return QStringLiteral("SignalLagStatus.tooLittleOverlap");
    case SignalLagStatus::tooFewActiveWindows: return QStringLiteral("SignalLagStatus.tooFewActiveWindows");
    }
    return {};
}

namespace {

class VectorSamples final : public SignalSamples {
public:
    VectorSamples(const std::vector<double> &times, const std::vector<double> &values) : times_(times), values_(values) {}

    std::size_t size() const override { return times_.size(); }
    void read(std::size_t first, std::size_t count, double *times, double *values) const override
    {
        std::copy_n(times_.begin() + static_cast<std::ptrdiff_t>(first), count, times);
        if (values)
            std::copy_n(values_.begin() + static_cast<std::ptrdiff_t>(first), count, values);
    }

private:
    const std::vector<double> &times_;
    const std::vector<double> &values_;
};

double timeAt(const SignalSamples &samples, std::size_t k)
{
    double t;
    samples.read(k, 1, &t, nullptr);
    return t;
}

// The last unusable row in [from, to], or -1 when every row there is usable: a row is unusable
// when it lies at most kMargin rows from a gap of either signal or from either end of the grid.
int lastUnusableIn(GridSignal &a, GridSignal &b, int count, int from, int to)
{
    const int ahead = std::min(to + kMargin, count - 1);
    // The signal made ahead first: its next chunk is then made while this thread makes the other.
    a.makeThrough(ahead);
    b.makeThrough(ahead);
    int last = std::max(a.lastNearGap(from, to, kMargin), b.lastNearGap(from, to, kMargin));
    if (const int firstEnd = std::min(kMargin, count) - 1; from <= firstEnd)
        last = std::max(last, std::min(firstEnd, to));
    if (std::max(count - kMargin, 0) <= to)
        last = std::max(last, to);
    return last;
}

} // namespace

SignalLagEstimate estimateSignalLag(const std::vector<double> &timesA, const std::vector<double> &valuesA,
                                    const std::vector<double> &timesB, const std::vector<double> &valuesB)
{
    if (valuesA.size() != timesA.size() || valuesB.size() != timesB.size())
        return {};
    return estimateSignalLag(VectorSamples(timesA, valuesA), VectorSamples(timesB, valuesB));
}

SignalLagEstimate estimateSignalLag(const SignalSamples &signalA, const SignalSamples &signalB)
{
    const SignalLagEstimate tooLittle{};
    if (signalA.size() <= 1 || signalB.size() <= 1)
        return tooLittle;
    const double start = std::max(timeAt(signalA, 0), timeAt(signalB, 0));
    const double end = std::min(timeAt(signalA, signalA.size() - 1), timeAt(signalB, signalB.size() - 1));
    int length = start < end ? static_cast<int>(std::min<double>(std::trunc((end - start) / kStepMs) + 1, kMaxGrid)) : 0;
    if (length < kWindow)
        return tooLittle;

    // Both signals are made on the grid as the windows reach them: a few blocks of rows in
    // memory instead of whole rows per step, which an hour-long session would fault in page by
    // page. They note their gaps as they are made, a margin ahead of the window. The first is
    // made a chunk ahead on a pool thread while this thread makes the second, which keeps its raw
    // rows too and so takes the longer.
    GridSignal a(signalA, length, start, false, true);
    GridSignal b(signalB, length, start, true, false);

    // The windows to correlate are found in order, as the grid is made; their rows are copied
    // out a batch at a time and correlated on a pool thread while the grid goes on.
    std::vector<SignalLagWindow> lags;
    WindowBatches batches(__builtin_cpu_supports("avx2"));
    const auto found = [&](int at, double lagMs) { lags.push_back({(at + kHop) * kStepMs + start, lagMs}); };
    for (int i = -kLo; i + kHi + kWindow <= length;) {
        const int from = i + kLo;
        const int to = i + kHi + kWindow - 1;
        a.keepFrom(from);
        b.keepFrom(from);
        if (const int u = lastUnusableIn(a, b, length, from, to); u >= 0) {
            i = u + 6;
            continue;
        }
        const double *rawB = b.raw(i, i + kWindow - 1);
        double sum = 0, sumSquares = 0;
        for (int j = 0; j < kWindow; ++j) {
            sum += rawB[j];
            sumSquares += rawB[j] * rawB[j];
        }
        const double mean = sum / kWindow;
        const double variance = sumSquares / kWindow - mean * mean;
        if (mean >= 30 && variance >= 64) {
            const double *fa = a.filtered(i, i + kWindow - 1);
            const double *fb = b.filtered(from, to);
            batches.add(i, fa, fb, found);
        }
        i += kHop;
    }
    batches.finish(found);

    SignalLagEstimate out;
    out.windows = static_cast<int>(lags.size());
    if (lags.size() < 2) {
        out.status = SignalLagStatus::tooFewActiveWindows;
        return out;
    }
    std::vector<double> sorted;
    double total = 0;
    for (const auto &w : lags) {
        sorted.push_back(w.lagMs);
        total += w.lagMs;
    }
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    out.lagMs = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    out.minWindowLagMs = sorted.front();
    out.maxWindowLagMs = sorted.back();
    const double mean = total / static_cast<double>(n);
    double squares = 0;
    for (double lag : sorted)
        squares += (lag - mean) * (lag - mean);
    out.windowLagSpreadMs = std::sqrt(squares / static_cast<double>(n));
    out.status = SignalLagStatus::measured;
    out.windowLags = std::move(lags);
    return out;
}

} // namespace quintrel
