/*
 * Serves audio windows of a clip from samples decoded earlier in the same run. While a scope is
 * open for a path, extract passes the request to that scope's store, which finds the missing gaps,
 * has the inner extractor decode them at the hold rate, joins the pieces and decimates them to the
 * requested rate. Requests the store cannot serve go to the inner extractor unchanged. Closing the
 * scope frees the audio, and a request still waiting for a gap's decode then returns nothing.
 */
#include "quintrel_core/features/video_sync/data/clip_audio_reuse.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quintrel {

QString clipLogName(const QString &path)
{
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

namespace {

// 16 at the 16 kHz hold rate. Spans and gaps count samples, while requests and windows count
// milliseconds.
constexpr qint64 kReuseSamplesPerMs = ReusingVideoAudioExtractor::kHoldRate / 1000;
constexpr qint64 kReuseMarginMs = 50;

AppLogger &clipReuseLog() { return AppLog::of("audio_slate"); }

} // namespace

struct ClipAudioSpan {
    qint64 start = 0; // sample index at 16 kHz from the file's time zero
    SharedAudioSamples samples;
    qint64 end() const { return start + qint64(samples->size()); }
};

struct ClipAudioGap {
    qint64 start = 0;
    qint64 end = 0;
};

// The held audio of one clip in one scope.
class ClipAudioStore {
public:
    // inner is kept by reference, so the extractor must outlive the store and each coroutine that
    // holds the store.
    ClipAudioStore(QString path, const VideoAudioExtractor &inner, qint64 budgetSamples)
        : m_path(std::move(path)), m_inner(inner), m_budgetSamples(budgetSamples)
    {
    }

    qint64 requests = 0;
    qint64 decodes = 0;
    qint64 passThroughs = 0;
    // Includes margins and stretches decoded again, so it can exceed heldSamples, which counts
    // each kept sample once and is compared with the budget.
    qint64 decodedSamples = 0;
    qint64 servedSamples = 0;
    qint64 heldSamples = 0;
    qint64 decodeMs = 0;
    // The earliest point where a decode showed the audio to stop. It only moves down, and later
    // requests are cut there instead of decoding past it.
    std::optional<qint64> audioEndSample;
    // Set when the inner extractor delivers a rate other than the hold rate; from then on new
    // requests to this store pass through.
    bool bypassed = false;
    bool fullLogged = false;

    const QString &path() const { return m_path; }
    const VideoAudioExtractor &inner() const { return m_inner; }
    qint64 budgetSamples() const { return m_budgetSamples; }

    // Relies on m_spans being sorted and free of overlaps. With [0, 1600) and [3200, 4800) held,
    // asking for 800 to 6400 gives [1600, 3200) and [4800, 6400).
    std::vector<ClipAudioGap> gaps(qint64 from, qint64 to) const
    {
        std::vector<ClipAudioGap> found;
        qint64 cursor = from;
        for (const auto &span : m_spans) {
            if (span.end() <= cursor)
                continue;
            if (span.start >= to)
                break;
            if (span.start > cursor)
                found.push_back({cursor, span.start});
            cursor = std::max(cursor, span.end());
            if (cursor >= to)
                break;
        }
        if (cursor < to)
            found.push_back({cursor, to});
        return found;
    }

    void hold(qint64 start, const SharedAudioSamples &samples)
    {
        const qint64 end = start + qint64(samples->size());
        // Adding only what is not yet held keeps the spans free of overlaps and heldSamples exact.
        // gaps returns its own list, so inserting into m_spans does not disturb this loop.
        for (const auto &gap : gaps(start, end)) {
            ClipAudioSpan span;
            span.start = gap.start;
            if (gap.start == start && gap.end == end) {
                span.samples = samples;
            } else {
                span.samples = std::make_shared<const std::vector<float>>(samples->begin() + (gap.start - start),
                                                                          samples->begin() + (gap.end - start));
            }
            auto at = std::find_if(m_spans.begin(), m_spans.end(), [&](const auto &s) { return s.start > span.start; });
            heldSamples += gap.end - gap.start;
            m_spans.insert(at, std::move(span));
        }
    }

    // Copies the range into one new buffer, or gives nullopt at the first hole. Needs from <= to,
    // as the difference becomes the buffer size.
    std::optional<std::vector<float>> assemble(qint64 from, qint64 to) const
    {
        std::vector<float> out(static_cast<size_t>(to - from));
        qint64 next = from;
        for (const auto &span : m_spans) {
            if (next >= to)
                break;
            if (span.end() <= next)
                continue;
            if (span.start > next)
                return std::nullopt;
            const qint64 until = std::min(to, span.end());
            std::copy(span.samples->begin() + (next - span.start), span.samples->begin() + (until - span.start),
                      out.begin() + (next - from));
            next = until;
        }
        if (next < to)
            return std::nullopt;
        return out;
    }

    bool isHeld(qint64 sample) const
    {
        return std::any_of(m_spans.begin(), m_spans.end(),
                           [&](const auto &span) { return span.start <= sample && sample < span.end(); });
    }

    void release()
    {
        m_spans.clear();
        heldSamples = 0;
    }

private:
    QString m_path;
    const VideoAudioExtractor &m_inner;
    qint64 m_budgetSamples;
    std::vector<ClipAudioSpan> m_spans;
};

class ClipAudioScope {
public:
    ClipAudioScope(QString path, bool nested) : m_path(std::move(path)), m_nested(nested) {}

    bool closed() const { return m_closed; }

    std::shared_ptr<ClipAudioStore> storeFor(const VideoAudioExtractor &inner, qint64 budgetSamples)
    {
        // The first call fixes the extractor and the budget; later calls return the same store and
        // ignore their arguments. After close the result is null, so check closed() first.
        if (!m_store && !m_closed)
            m_store = std::make_shared<ClipAudioStore>(m_path, inner, budgetSamples);
        return m_store;
    }

    void close()
    {
        // A coroutine suspended in a decode still owns the store and reads this flag when it
        // resumes. A second close finds no store and does nothing.
        m_closed = true;
        auto store = std::move(m_store);
        m_store.reset();
        if (!store)
            return;
        if (store->requests >= 1) {
            Json fields = {{"clip", clipLogName(m_path)},
                           {"requests", store->requests},
                           {"decodes", store->decodes},
                           {"passThroughs", store->passThroughs},
                           {"servedAudioMs", store->servedSamples / kReuseSamplesPerMs},
                           {"decodedAudioMs", store->decodedSamples / kReuseSamplesPerMs},
                           {"heldAudioMs", store->heldSamples / kReuseSamplesPerMs},
                           {"decodeMs", store->decodeMs}};
            if (store->audioEndSample)
                fields["audioEndMs"] = *store->audioEndSample / kReuseSamplesPerMs;
            const QString message = QStringLiteral("Clip audio reused across the auto-sync run");
            if (m_nested)
                clipReuseLog().trace(message, fields);
            else
                clipReuseLog().debug(message, fields);
        }
        // Frees the samples even if a suspended request keeps the store alive. It has to follow
        // the log, which reads heldSamples.
        store->release();
    }

private:
    QString m_path;
    bool m_nested;
    bool m_closed = false;
    std::shared_ptr<ClipAudioStore> m_store;
};

std::shared_ptr<ClipAudioScope> ClipAudioScopes::scopeFor(const QString &path) const
{
    if (!m_scopes)
        return nullptr;
    auto found = m_scopes->find(path);
    return found == m_scopes->end() ? nullptr : found->second;
}

ClipAudioReuse::Opened ClipAudioReuse::open(const ClipAudioScopes &scopes, const QString &path)
{
    // An open scope for the path is shared: the caller gets the same scopes back and a null scope,
    // as it has nothing to close. close dereferences its argument, so that null must not reach it.
    if (auto existing = scopes.scopeFor(path); existing && !existing->closed())
        return {scopes, nullptr};
    auto scope = std::make_shared<ClipAudioScope>(path, !scopes.isEmpty());
    // The map is copied rather than changed, so scopes already handed out do not see the new
    // entry.
    auto map = scopes.m_scopes ? std::make_shared<ClipAudioScopes::Map>(*scopes.m_scopes)
                               : std::make_shared<ClipAudioScopes::Map>();
    (*map)[path] = scope;
    return {ClipAudioScopes(std::move(map)), scope};
}

void ClipAudioReuse::close(const std::shared_ptr<ClipAudioScope> &scope) { scope->close(); }

namespace {

QCoro::Task<std::optional<VideoAudioWindow>> clipReusePassThrough(std::shared_ptr<ClipAudioStore> store,
                                                                  VideoAudioRequest request)
{
    ++store->passThroughs;
    auto forwarded = store->inner().extract(std::move(request), ClipAudioScopes());
    co_return co_await std::move(forwarded);
}

// Decodes one gap with margins; false when nothing usable came back.
QCoro::Task<bool> clipReuseFill(std::shared_ptr<ClipAudioStore> store, std::shared_ptr<ClipAudioScope> scope,
                                ClipAudioGap gap)
{
    ++store->decodes;
    QElapsedTimer watch;
    watch.start();
    // Start rounds down and end rounds up to whole milliseconds, then each side gets a 50 ms
    // margin, cut at the file's start. A gap of samples 16008 to 32008 is decoded from 950 to 2051
    // ms.
    const qint64 startMs = std::max<qint64>(gap.start / kReuseSamplesPerMs - kReuseMarginMs, 0);
    const qint64 endMs = (gap.end + kReuseSamplesPerMs - 1) / kReuseSamplesPerMs + kReuseMarginMs;
    std::optional<VideoAudioWindow> window;
    try {
        auto decode = store->inner().extract(
            VideoAudioRequest{store->path(), startMs, endMs - startMs, ReusingVideoAudioExtractor::kHoldRate},
            ClipAudioScopes());
        window = co_await std::move(decode);
    } catch (...) {
        store->decodeMs += watch.elapsed();
        throw;
    }
    store->decodeMs += watch.elapsed();
    // The scope may have closed during the decode. Holding samples now would put audio back into a
    // store that was already released.
    if (scope->closed())
        co_return false;
    if (window && !window->isEmpty()) {
        if (window->sampleRate != ReusingVideoAudioExtractor::kHoldRate) {
            store->bypassed = true;
            co_return false;
        }
        store->decodedSamples += window->size();
        const qint64 start = window->startMs * kReuseSamplesPerMs;
        store->hold(start, window->samples);
        const qint64 end = start + window->size();
        // The decode was asked to run past the gap, so a window that ends inside it marks the end
        // of the audio. Returning true means samples came back, not that the gap is filled;
        // assemble finds what is still missing.
        if (end > gap.start && end < gap.end)
            store->audioEndSample = std::min(store->audioEndSample.value_or(end), end);
        co_return true;
    }
    // Nothing came back directly after held audio, so the audio is taken to end here. Without a
    // held neighbour the empty answer says nothing about the end, and none is recorded.
    if (gap.start > 0 && store->isHeld(gap.start - 1)) {
        store->audioEndSample = std::min(store->audioEndSample.value_or(gap.start), gap.start);
        co_return true;
    }
    co_return false;
}

QCoro::Task<std::vector<float>> clipReuseDecimate(std::vector<float> samples, int factor)
{
    DecimationPayload payload{factor, std::make_shared<const std::vector<float>>(std::move(samples))};
    if (qsizetype(payload.samples->size()) < kInlineDecimationLimit)
        co_return decimateAudio(payload);
    auto job = [payload] { return decimateAudio(payload); };
    auto running = runOnWorker(std::move(job));
    co_return co_await std::move(running);
}

QCoro::Task<std::optional<VideoAudioWindow>> clipReuseExtract(std::shared_ptr<ClipAudioStore> store,
                                                              std::shared_ptr<ClipAudioScope> scope,
                                                              VideoAudioRequest request)
{
    ++store->requests;
    const int rate = request.sampleRate;
    // The rate must be in whole kHz and divide 16000: 8000 passes with factor 2, while 12000 and
    // 44100 do not. Testing rate > 0 first avoids a modulo by zero.
    const bool servable = !store->bypassed && request.durationMs > 0 && rate > 0 && rate % 1000 == 0
                          && ReusingVideoAudioExtractor::kHoldRate % rate == 0;
    if (!servable)
        co_return co_await clipReusePassThrough(store, request);

    const qint64 from = kReuseSamplesPerMs * std::max<qint64>(request.startMs, 0);
    // A negative start shortens the window instead of shifting it: start -100 with duration 300
    // covers 0 to 200 ms.
    qint64 to = kReuseSamplesPerMs * (request.startMs + request.durationMs);
    if (store->audioEndSample)
        to = std::min(to, *store->audioEndSample);
    if (from >= to)
        co_return std::nullopt;

    for (const auto &gap : store->gaps(from, to)) {
        // Compares the bare gap, without the margins a fill may keep. Over budget the whole
        // request passes through, even if part of it is held, and the held audio stays usable for
        // others.
        if (store->heldSamples + (gap.end - gap.start) > store->budgetSamples()) {
            if (!store->fullLogged) {
                store->fullLogged = true;
                clipReuseLog().debug(QStringLiteral("Clip audio reuse is full; decoding further windows on their own"),
                                     {{"clip", clipLogName(store->path())},
                                      {"heldAudioMs", store->heldSamples / kReuseSamplesPerMs}});
            }
            co_return co_await clipReusePassThrough(store, request);
        }
        const bool filled = co_await clipReuseFill(store, scope, gap);
        if (scope->closed())
            co_return std::nullopt;
        if (!filled)
            co_return co_await clipReusePassThrough(store, request);
    }
    // A fill may just have found the end of the audio. With the end at 9600 ms, a request for 9000
    // to 10000 ms shrinks to 600 ms.
    if (store->audioEndSample)
        to = std::min(to, *store->audioEndSample);
    if (from >= to)
        co_return std::nullopt;
    auto assembled = store->assemble(from, to);
    if (!assembled)
        co_return co_await clipReusePassThrough(store, request);
    store->servedSamples += to - from;
    const int factor = ReusingVideoAudioExtractor::kHoldRate / rate;
    std::vector<float> samples = std::move(*assembled);
    if (factor != 1)
        samples = co_await clipReuseDecimate(std::move(samples), factor);
    co_return VideoAudioWindow{std::make_shared<const std::vector<float>>(std::move(samples)), rate,
                               from / kReuseSamplesPerMs};
}

} // namespace

QCoro::Task<std::optional<VideoAudioWindow>> ReusingVideoAudioExtractor::extract(VideoAudioRequest request,
                                                                                 ClipAudioScopes scopes) const
{
    auto scope = scopes.scopeFor(request.path);
    if (!scope || scope->closed()) {
        auto forwarded = m_inner.extract(std::move(request), std::move(scopes));
        co_return co_await std::move(forwarded);
    }
    auto store = scope->storeFor(m_inner, m_budgetSamples);
    auto served = clipReuseExtract(std::move(store), std::move(scope), std::move(request));
    co_return co_await std::move(served);
}

// Low-pass taps for keeping one sample in factor: a sinc under a Blackman window, symmetric about
// index 8 * factor. The cutoff is in cycles per input sample. Factor 2 gives 33 taps and 0.225,
// which is 3600 Hz at 16 kHz, below the 4000 Hz limit of 8 kHz output. factor must be at least 1.
std::vector<double> decimationTaps(int factor)
{
    const int count = 16 * factor + 1;
    const double cutoff = 0.45 / factor;
    std::vector<double> taps(static_cast<size_t>(count));
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        const int k = i - 8 * factor;
        const double sinc = k == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * k) / (std::numbers::pi * k);
        const double x = double(i) / (16.0 * factor);
        const double blackman = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * x) + 0.08 * std::cos(4 * std::numbers::pi * x);
        taps[size_t(i)] = sinc * blackman;
        sum += taps[size_t(i)];
    }
    // Scaled to a sum of 1, so a constant signal keeps its level.
    for (auto &tap : taps)
        tap /= sum;
    return taps;
}

std::vector<float> decimateAudio(const DecimationPayload &payload)
{
    if (!payload.samples)
        return {};
    const auto &input = *payload.samples;
    const int f = payload.factor;
    if (f <= 1)
        return input;
    const auto taps = decimationTaps(f);
    const qsizetype length = qsizetype(input.size());
    // A remainder is dropped: 1001 samples at factor 2 give 500. Empty input gives no outputs, so
    // the clamp below never sees an upper bound of -1.
    const qsizetype outputs = length / f;
    std::vector<float> output(static_cast<size_t>(outputs));
    const qsizetype half = 8 * f;
    for (qsizetype i = 0; i < outputs; ++i) {
        // The filter is centred on input sample f * i, so the output is not delayed. For factor 2
        // and i = 0 it spans -16 to 16, and the indices below 0 repeat sample 0.
        const qsizetype base = f * i - half;
        double acc = 0;
        if (base >= 0 && base + qsizetype(taps.size()) <= length) {
            for (size_t j = 0; j < taps.size(); ++j)
                acc += taps[j] * input[size_t(base) + j];
        } else {
            for (size_t j = 0; j < taps.size(); ++j)
                acc += taps[j] * input[size_t(std::clamp<qsizetype>(base + qsizetype(j), 0, length - 1))];
        }
        output[size_t(i)] = float(acc);
    }
    return output;
}

} // namespace quintrel
