/*
 * Drives the encoder selector and the frame-size helpers against a scripted probe that stands in
 * for real encoder trials. A test fills the probe's listing and its failures by encoder name,
 * hands the probe to a selector, runs the selector's coroutines to their end, then checks both the
 * answer and how many trials it cost. The selector remembers trial results, so a test that changes
 * the script midway calls forgetTrials before the new answers can show. The concurrency test also
 * holds trials open, which lets it decide in which order they end.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_encoder_selector.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_export_frame_fit.h"

#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/post_to_loop.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace quintrel {
namespace {

using testing::runTask;

// Trials answer from a script per encoder name; a trial waits for a release when asked to,
// and answers cancelled when its own cancel fires.
class ScriptedEncoderProbe final : public FfmpegEncoderProbe {
public:
    QSet<QString> listed;
    QMap<QString, std::optional<QString>> failures; // absent: success
    int listings = 0;
    int trials = 0;
    // While set, each new trial parks on its own gate in held until releaseAll or its own cancel
    // opens that gate.
    bool hold = false;
    std::deque<std::shared_ptr<SharedPromise<>>> held;

    QCoro::Task<QSet<QString>> probeEncoders() override
    {
        ++listings;
        co_return copyOf(listed);
    }

    // The two size arguments are ignored, so a scripted failure applies to its encoder at whatever
    // size is asked. The listing is not consulted either: an unlisted encoder with no scripted
    // failure succeeds if it is tried.
    QCoro::Task<FfmpegEncoderTrial> tryEncoder(FfmpegVideoEncoder encoder, CancelToken cancel, int, int) override
    {
        ++trials;
        if (hold) {
            auto gate = std::make_shared<SharedPromise<>>();
            held.push_back(gate);
            // Cancel and release open the same gate, so the token has to be checked after the wait
            // to tell which one happened.
            const Subscription stop = cancel.onCancel([gate] { gate->setValue(); });
            auto wait = gate->future();
            co_await wait;
            if (cancel.isCancelled())
                co_return FfmpegEncoderTrial{true, std::nullopt};
        }
        // Suspends even when nothing is held, so callers get their answer in a later loop turn and
        // not inline.
        co_await nextLoopTurn();
        co_return FfmpegEncoderTrial{false, failures.value(ffmpegEncoderName(encoder), std::nullopt)};
    }

    void releaseAll()
    {
        // Cleared before the gates open: a trial started by a woken caller then neither parks nor
        // adds to held while the loop walks it.
        hold = false;
        for (auto &gate : held)
            gate->setValue();
        held.clear();
    }
};

TEST(FfmpegEncoderSelector, PicksTheFirstListedEncoderThatRunsAndExplainsTheRest)
{
    ScriptedEncoderProbe probe;
    probe.listed = {"h264_nvenc", "h264_qsv", "libx264", "libx265", "hevc_nvenc"};
    probe.failures["h264_nvenc"] = QStringLiteral("Cannot load libcuda.so.1");
    probe.failures["hevc_nvenc"] = QStringLiteral("Cannot load libcuda.so.1");
    probe.failures["h264_qsv"] = QStringLiteral("Error creating a MFX session");
    FfmpegEncoderSelector selector(probe);

    // Four candidates are passed over before x264. nvenc and qsv fail their trials, while amf is
    // ruled out by the listing alone and costs no trial.
    const auto plain = runTask(selector.select({}, 1080, false, std::nullopt, 1920));
    EXPECT_EQ(plain.encoder, FfmpegVideoEncoder::x264);
    EXPECT_FALSE(plain.resumed);
    EXPECT_EQ(plain.skipped.size(), 4);
    EXPECT_EQ(plain.skipped[1].toString(), QStringLiteral("h264_amf: not in this ffmpeg build"));

    // Asking for HEVC adds two trials, hevc_nvenc and x265, because the h264 failures are
    // remembered. The resumed run adds none, since x265 has already been proven.
    EXPECT_EQ(runTask(selector.select({}, 1080, true, std::nullopt, 1920)).encoder, FfmpegVideoEncoder::x265);
    const auto resumed = runTask(selector.select({}, 1080, false, FfmpegVideoEncoder::x265, 1920));
    EXPECT_EQ(resumed.encoder, FfmpegVideoEncoder::x265);
    EXPECT_TRUE(resumed.resumed);
    EXPECT_EQ(probe.listings, 1);
    EXPECT_EQ(probe.trials, 5); // nvenc and qsv h264 and x264, then hevc_nvenc and x265, each once
    // Software x265 alone is no HEVC support: the choice is offered where hardware encodes it.
    EXPECT_FALSE(runTask(selector.supportsHevc()));

    // Both software encoders ran earlier and those successes are remembered, so the new failures
    // count only once forgetTrials has been called.
    probe.failures["libx264"] = QStringLiteral("broken");
    probe.failures["libx265"] = QStringLiteral("broken");
    selector.forgetTrials();
    try {
        runTask(selector.select({}, 1080, false, std::nullopt, 1920));
        FAIL() << "expected no encoder";
    } catch (const FfmpegNoEncoderError &e) {
        // The message lists the candidates in the order they were considered, each with its
        // reason, so it opens with h264_nvenc and closes with mpeg4 as the last resort.
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("No usable video encoder at 1920x1080. h264_nvenc: ")));
        EXPECT_TRUE(QString::fromUtf8(e.what()).endsWith(QStringLiteral("mpeg4: not in this ffmpeg build.")));
    }
    EXPECT_FALSE(runTask(selector.supportsHevc()));
}

TEST(FfmpegEncoderSelector, HevcPreferredTakesHardwareH264BeforeSoftwareX265AndSaysSo)
{
    testing::LoggingTestScope logging;
    ScriptedEncoderProbe probe;
    probe.listed = {"hevc_nvenc", "h264_qsv", "libx264", "libx265"};
    probe.failures["hevc_nvenc"] = QStringLiteral("Cannot load libcuda.so.1");
    FfmpegEncoderSelector selector(probe);

    // The checkpoint's encoder is considered ahead of the HEVC candidates, which is why mpeg4
    // heads the skipped list below although it is otherwise tried last.
    const auto chosen = runTask(selector.select({}, 1080, true, FfmpegVideoEncoder::mpeg4, 1920));
    EXPECT_EQ(chosen.encoder, FfmpegVideoEncoder::h264Qsv);
    // Kept in a local because logged is an iterator into it and fields refers to data reached
    // through that iterator.
    const auto entries = logging.entries();
    const auto logged = std::find_if(entries.begin(), entries.end(),
                                     [](const DiagnosticLogEntry &e) { return e.message == "Export encoder chosen."; });
    ASSERT_NE(logged, entries.end());
    ASSERT_TRUE(logged->fields);
    const Json &fields = *logged->fields;
    EXPECT_EQ(fields.value("encoder", Json()), "h264_qsv");
    EXPECT_EQ(fields.value("requested", Json()), "hevc");
    EXPECT_EQ(fields.value("resumed", Json()), false);
    EXPECT_EQ(fields.value("checkpointEncoder", Json()), "mpeg4");
    EXPECT_EQ(fields.value("hevcUnavailable", Json()), true);
    EXPECT_EQ(fields.value("skipped", Json()), "mpeg4: not in this ffmpeg build; hevc_nvenc: Cannot load libcuda.so.1; "
                                 "hevc_amf: not in this ffmpeg build; hevc_qsv: not in this ffmpeg build; "
                                 "hevc_mf: not in this ffmpeg build; h264_nvenc: not in this ffmpeg build; "
                                 "h264_amf: not in this ffmpeg build");

    // With a hardware HEVC encoder that runs, HEVC is on offer and chosen.
    probe.failures.clear();
    // The failed hevc_nvenc trial is still remembered from the first selection and would go on
    // deciding the answer without this call.
    selector.forgetTrials();
    EXPECT_TRUE(runTask(selector.supportsHevc()));
    EXPECT_EQ(runTask(selector.select({}, 1080, true, std::nullopt, 1920)).encoder, FfmpegVideoEncoder::hevcNvenc);
}

TEST(FfmpegEncoderSelector, NoHevcListedAnswersFalseWithoutTrials)
{
    ScriptedEncoderProbe probe;
    probe.listed = {"libx264"};
    FfmpegEncoderSelector selector(probe);
    EXPECT_FALSE(runTask(selector.supportsHevc()));
    EXPECT_EQ(probe.trials, 0);
}

TEST(FfmpegEncoderSelector, ConcurrentCallersShareOneTrialAndACancelSpoilsOnlyItsOwn)
{
    ScriptedEncoderProbe probe;
    probe.listed = {"libx264"};
    probe.hold = true;
    FfmpegEncoderSelector selector(probe);

    CancelSource callerA;
    std::optional<FfmpegEncoderTrial> answerB;
    bool abortedA = false;
    // A coroutine lambda keeps its captures in the lambda object, not in the coroutine frame, so
    // a, b and both are named locals that outlive the runTask call below.
    auto a = [&]() -> QCoro::Task<> {
        try {
            co_await selector.trial(FfmpegVideoEncoder::x264, 1920, 1080, callerA.token());
        } catch (const FfmpegExportAborted &) {
            abortedA = true;
        }
    };
    auto b = [&]() -> QCoro::Task<> { answerB = co_await selector.trial(FfmpegVideoEncoder::x264, 1920, 1080, {}); };
    auto both = [&]() -> QCoro::Task<> {
        // QCoro tasks start running when called, so A reaches the selector first and owns the
        // trial that B then finds in progress.
        auto runA = a();
        auto runB = b();
        co_await nextLoopTurn();
        co_await nextLoopTurn();
        EXPECT_EQ(probe.trials, 1); // B waits on A's trial
        callerA.cancel();           // A's trial ends cancelled; B starts its own
        // B needs a few loop turns to see that the shared trial was cancelled and to start its
        // own. The cap of four makes a missing retry fail on the trial count instead of looping
        // forever.
        for (int i = 0; i < 4 && probe.trials < 2; ++i)
            co_await nextLoopTurn();
        probe.releaseAll();
        co_await runA;
        co_await runB;
    };
    runTask(both());
    EXPECT_TRUE(abortedA);
    ASSERT_TRUE(answerB);
    EXPECT_TRUE(answerB->succeeded());
    EXPECT_EQ(probe.trials, 2);
    // B's success is cached; A's cancelled trial was not kept
    EXPECT_TRUE(runTask(selector.runsAt(FfmpegVideoEncoder::x264, {}, 1080, 1920)));
    EXPECT_EQ(probe.trials, 2);
}

TEST(FfmpegExportFrameFit, SizesAreEvenCappedAndTurned)
{
    struct Case {
        int width, height;
        bool turn;
        FfmpegExportFrameSize expected;
    };
    // Width comes first in the table but second in the call. With turning allowed the caps follow
    // the orientation: 3000x5000 shrinks by 2160/3000 to 2160x3600. Without it the height is
    // capped at 2160, so 2160x3840 gives a width of 1215, taken down to the even 1214. Odd sides
    // round down, but never below 2.
    for (const Case &c : QList<Case>{{1920, 1080, true, {1920, 1080}},
                                     {5312, 2988, true, {3840, 2160}},
                                     {2160, 3840, true, {2160, 3840}},
                                     {3000, 5000, true, {2160, 3600}},
                                     {2160, 3840, false, {1214, 2160}},
                                     {1279, 719, true, {1278, 718}},
                                     {1, 1, true, {2, 2}}})
        EXPECT_EQ(encodableRenderSize(c.height, c.width, c.turn), c.expected) << c.width << "x" << c.height;

    // One quarter turn swaps the source's sides. With no source size, or one with a zero side, the
    // result falls back to 1920x1080 or its portrait form, chosen by the second argument.
    EXPECT_EQ(renderSizeFor(1, false, FfmpegFrameSize{1920, 1080}), (FfmpegExportFrameSize{1080, 1920}));
    EXPECT_EQ(renderSizeFor(0, true, std::nullopt), (FfmpegExportFrameSize{1080, 1920}));
    EXPECT_EQ(renderSizeFor(0, false, FfmpegFrameSize{0, 1080}), (FfmpegExportFrameSize{1920, 1080}));
}

TEST(FfmpegExportFrameFit, TallFrameKeepsItsSizeOnlyWhenTheEncoderTakesIt)
{
    ScriptedEncoderProbe probe;
    probe.listed = {"libx264"};
    FfmpegEncoderSelector selector(probe);
    const FfmpegExportFrameSize tall{2160, 3840};
    EXPECT_EQ(runTask(fitToEncoder(selector, tall, {}, FfmpegVideoEncoder::x264)), tall);
    // The scripted failure makes the tall size unusable for this encoder, so the frame shrinks to
    // the 2160-high fit.
    probe.failures["h264_nvenc"] = QStringLiteral("Frame dimension greater than maximum");
    EXPECT_EQ(runTask(fitToEncoder(selector, tall, {}, FfmpegVideoEncoder::h264Nvenc)),
              (FfmpegExportFrameSize{1214, 2160}));
    EXPECT_EQ(runTask(fitToEncoder(selector, {1920, 1080}, {}, FfmpegVideoEncoder::h264Nvenc)),
              (FfmpegExportFrameSize{1920, 1080}));
    // Three fits cost two trials, so a fit does not always have to ask the probe.
    EXPECT_EQ(probe.trials, 2);
}

} // namespace
} // namespace quintrel
