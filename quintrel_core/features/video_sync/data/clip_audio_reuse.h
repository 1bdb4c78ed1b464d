#pragma once

// Clip audio reuse across one sync run. ClipAudioReuse::run opens a scope for a clip and hands
// the body the scopes it runs in; a ReusingVideoAudioExtractor given those scopes decodes each
// stretch of that clip once (at 16 kHz, within a budget), cuts later windows from held audio
// and decimates them for lower rates. Outside an open scope it forwards to the real extractor.
// A scope closes when its body ends; decodes still in flight then complete with none and add
// nothing.

#include "quintrel_core/features/video_sync/data/video_audio_extractor.h"

#include <QtCore/QStringList>

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

class ClipAudioReuse {
public:
    // Runs body(scopes) with a scope open for path (or in the one already open for it).
    template <typename Body>
    static auto run(ClipAudioScopes scopes, QString path, Body body) -> std::invoke_result_t<Body &, ClipAudioScopes>
    {
        using Value = typename std::invoke_result_t<Body &, ClipAudioScopes>::value_type;
        auto opened = open(scopes, path);
        if (!opened.scope) {
            auto direct = body(scopes);
            co_return co_await std::move(direct);
        }
        std::optional<Value> result;
        std::exception_ptr failure;
        try {
            auto inside = body(opened.scopes);
            result.emplace(co_await std::move(inside));
        } catch (...) {
            failure = std::current_exception();
        }
        close(opened.scope);
        if (failure)
            std::rethrow_exception(failure);
        co_return std::move(*result);
    }

    // One scope per path, the first outermost; all are open while body runs.
    template <typename Body>
    static auto runAll(ClipAudioScopes scopes, QStringList paths, Body body) -> std::invoke_result_t<Body &, ClipAudioScopes>
    {
        if (paths.isEmpty()) {
            auto direct = body(scopes);
            co_return co_await std::move(direct);
        }
        const QString first = paths.takeFirst();
        auto nested = [rest = paths, body](ClipAudioScopes inner) { return runAll(inner, rest, body); };
        auto running = run(scopes, first, std::move(nested));
        co_return co_await std::move(running);
    }

private:
    struct Opened {
        ClipAudioScopes scopes;
        std::shared_ptr<ClipAudioScope> scope; // none when one was open already
    };
    static Opened open(const ClipAudioScopes &scopes, const QString &path);
    static void close(const std::shared_ptr<ClipAudioScope> &scope);
};

class ReusingVideoAudioExtractor final : public VideoAudioExtractor {
public:
    static constexpr int kHoldRate = 16000;
    static constexpr qint64 kBudgetSeconds = 1800;

    // inner must outlive this extractor and every request made through it.
    explicit ReusingVideoAudioExtractor(const VideoAudioExtractor &inner, qint64 budgetSeconds = kBudgetSeconds)
        : m_inner(inner), m_budgetSamples(qint64(kHoldRate) * budgetSeconds)
    {
    }

    QCoro::Task<std::optional<VideoAudioWindow>> extract(VideoAudioRequest request, ClipAudioScopes scopes) const override;

    const VideoAudioExtractor &inner() const { return m_inner; }

private:
    const VideoAudioExtractor &m_inner;
    qint64 m_budgetSamples;
};

// 16 f + 1 low-pass taps (Blackman-windowed sinc, cutoff 0.45 / f), unit gain at 0 Hz.
std::vector<double> decimationTaps(int factor);

struct DecimationPayload {
    int factor = 1;
    SharedAudioSamples samples;
};
// Every factor-th sample of the filtered input; the input itself for a factor of 1 or less.
std::vector<float> decimateAudio(const DecimationPayload &payload);

inline constexpr qsizetype kInlineDecimationLimit = 200'000;

} // namespace quintrel
