#pragma once

#include "quintrel_overlay/features/video_export/data/ffmpeg_export_driver.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_video_encoder.h"

#include "quintrel_core/platform/cancel_token.h"
#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace quintrel {

// An encoder passed over, and why; no failure means this ffmpeg does not list it.
struct FfmpegEncoderSkip {
    FfmpegVideoEncoder encoder = FfmpegVideoEncoder::x264;
    std::optional<QString> failure;

    QString toString() const;
    bool operator==(const FfmpegEncoderSkip &) const = default;
};

struct FfmpegEncoderSelection {
    FfmpegVideoEncoder encoder = FfmpegVideoEncoder::x264;
    QList<FfmpegEncoderSkip> skipped;
    bool resumed = false;

    bool operator==(const FfmpegEncoderSelection &) const = default;
};

// No encoder of the candidates runs here.
class FfmpegNoEncoderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The encoders to try, best first; the software encoders of this platform close each list.
QList<FfmpegVideoEncoder> ffmpegHevcCandidates();
QList<FfmpegVideoEncoder> ffmpegH264Candidates();
QList<FfmpegVideoEncoder> encoderCandidates(bool preferHevc);

// Which encoders ffmpeg lists and which of them really run at a size. One listing and one trial
// per (encoder, size) for the life of the selector, shared by every caller; a caller's cancel
// stops only the trial it started.
class FfmpegEncoderSelector {
public:
    explicit FfmpegEncoderSelector(FfmpegEncoderProbe &probe);

    QCoro::Task<FfmpegEncoderSelection> select(CancelToken cancel, int height, bool preferHevc,
                                               std::optional<FfmpegVideoEncoder> checkpoint, int width);
    QCoro::Task<bool> runsAt(FfmpegVideoEncoder encoder, CancelToken cancel, int height, int width);
    // Never throws; any problem answers false.
    QCoro::Task<bool> supportsHevc();
    void forgetTrials();
    // The quit's stop: every trial's child is killed, none starts after it (a caller then hears
    // FfmpegExportAborted, the HEVC check false), and it completes once every trial and every
    // caller has ended, the children reaped.
    QCoro::Task<> stop();

    // Throws FfmpegExportAborted when the caller's own cancel fired.
    QCoro::Task<FfmpegEncoderTrial> trial(FfmpegVideoEncoder encoder, int width, int height, CancelToken cancel);

private:
    using TrialKey = std::tuple<FfmpegVideoEncoder, int, int>;
    // A call under way, for stop() to wait for.
    class Call {
    public:
        explicit Call(int &calls) : m_calls(calls) { ++m_calls; }
        ~Call() { --m_calls; }
        Call(const Call &) = delete;
        Call &operator=(const Call &) = delete;

    private:
        int &m_calls;
    };

    QCoro::Task<QSet<QString>> builtEncoders();
    QCoro::Task<FfmpegEncoderTrial> runTrial(FfmpegVideoEncoder encoder, int width, int height, CancelToken cancel);

    FfmpegEncoderProbe &m_probe;
    SharedFuture<QSet<QString>> m_built;
    std::map<TrialKey, SharedFuture<FfmpegEncoderTrial>> m_trials;
    // Trials still running, forgotten or not, and the calls still under way.
    std::vector<SharedFuture<FfmpegEncoderTrial>> m_running;
    int m_calls = 0;
    CancelSource m_stop;
    std::optional<bool> m_lastHevcAnswer;
};

} // namespace quintrel
