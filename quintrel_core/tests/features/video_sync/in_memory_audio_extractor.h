/*
 * Cuts the requested window out of a clip registered by path and returns it at the requested rate,
 * or answers with the fault a test has set up. Each call is recorded first, then runs the hook,
 * waits at the gate, and checks for a throw and then for a null before the clip is looked up.
 */
#pragma once

// Clip audio served from memory, with the faults a real decoder shows: a wrong rate, null,
// a throw, and decodes held until a gate opens.

#include "quintrel_core/features/video_sync/data/clip_audio_reuse.h"
#include "quintrel_core/platform/shared_future.h"

#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

namespace quintrel::testing {

class InMemoryAudioExtractor final : public VideoAudioExtractor {
public:
    static constexpr int kRate = 16000;

    void addClip(const QString &path, std::vector<float> samples)
    {
        // Samples are taken to be at kRate already. Adding the same path again replaces the clip.
        m_clips[path] = std::make_shared<const std::vector<float>>(std::move(samples));
    }

    QCoro::Task<std::optional<VideoAudioWindow>> extract(VideoAudioRequest request, ClipAudioScopes) const override
    {
        // Recorded before anything can fail, so retries and failed decodes are counted too.
        requests.push_back(request);
        // The hook runs before the faults are checked, so it can change answerRate or a fault for
        // this very request.
        if (onRequest)
            onRequest(request);
        if (gate.isValid())
            co_await gate;
        if (throwWhen && throwWhen(request))
            throw std::runtime_error(("decoder crashed on " + request.path).toStdString());
        if (nullWhen && nullWhen(request))
            co_return std::nullopt;
        if (request.durationMs < 1 || request.sampleRate < 1)
            co_return std::nullopt;
        auto found = m_clips.find(request.path);
        if (found == m_clips.end())
            co_return std::nullopt;
        const auto &clip = *found->second;
        const qint64 startMs = std::max<qint64>(request.startMs, 0);
        const qint64 from = startMs * kRate / 1000;
        // The end is computed from the start before clamping: a request for 3,000 ms from -1,000
        // covers 0 to 2,000 ms, samples 0 to 32,000. A window reaching past the clip is cut short.
        const qint64 to = std::min<qint64>(qint64(clip.size()), (request.startMs + request.durationMs) * kRate / 1000);
        if (from >= to)
            co_return std::nullopt;
        std::vector<float> samples(clip.begin() + from, clip.begin() + to);
        int rate = kRate;
        if (answerRate) {
            rate = *answerRate; // labelled, not resampled: a decoder that ignored the request
        } else if (request.sampleRate != kRate) {
            // The factor is an integer, 2 for 8,000 Hz, so a requested rate has to divide kRate.
            samples = decimateAudio({kRate / request.sampleRate, std::make_shared<const std::vector<float>>(samples)});
            rate = request.sampleRate;
        }
        co_return VideoAudioWindow{std::make_shared<const std::vector<float>>(std::move(samples)), rate, startMs};
    }

    // Mutable because extract is const.
    mutable std::vector<VideoAudioRequest> requests;
    std::function<void(const VideoAudioRequest &)> onRequest;
    std::function<bool(const VideoAudioRequest &)> throwWhen;
    std::function<bool(const VideoAudioRequest &)> nullWhen;
    std::optional<int> answerRate;
    SharedFuture<> gate;

private:
    std::map<QString, SharedAudioSamples> m_clips;
};

} // namespace quintrel::testing
