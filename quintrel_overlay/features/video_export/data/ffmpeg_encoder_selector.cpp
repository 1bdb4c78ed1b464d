/*
 * Chooses the video encoder for an export by walking candidates in order of preference, passing
 * over those the ffmpeg listing lacks and trying the rest at the wanted size until one runs. The
 * listing and the trials are held as shared futures, so callers that overlap wait on one probe
 * instead of starting their own. select(), runsAt() and supportsHevc() all get their answers
 * through trial(), which calls runTrial() when its key has no entry. No lock guards the maps and
 * counters, so calls have to stay on one thread.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_encoder_selector.h"

#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/post_to_loop.h"

#include <memory>

namespace quintrel {

namespace {

AppLogger &encoderLog()
{
    return AppLog::of("desktop.export.encoder");
}

// Rethrowing is the way to reach the object behind an exception_ptr; typeid on the reference then
// gives its dynamic type. The name's form depends on the compiler, so it suits logs but not
// comparisons. The pointer must not be null, which holds for std::current_exception() inside a
// catch block.
QString encoderErrorTypeName(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromLatin1(typeid(e).name());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

} // namespace

QString FfmpegEncoderSkip::toString() const
{
    return ffmpegEncoderName(encoder) + QStringLiteral(": ") + failure.value_or(QStringLiteral("not in this ffmpeg build"));
}

QList<FfmpegVideoEncoder> ffmpegHevcCandidates()
{
    using E = FfmpegVideoEncoder;
    return {E::hevcNvenc, E::hevcAmf, E::hevcQsv, E::hevcMediaFoundation};
}

QList<FfmpegVideoEncoder> ffmpegH264Candidates()
{
    using E = FfmpegVideoEncoder;
    return {E::h264Nvenc, E::h264Amf, E::h264Qsv, E::h264MediaFoundation, E::x264, E::openH264, E::mpeg4};
}

QList<FfmpegVideoEncoder> encoderCandidates(bool preferHevc)
{
    if (!preferHevc)
        return ffmpegH264Candidates();
    // The hardware encoders first, HEVC before H.264, so a machine without a hardware HEVC
    // encoder exports at hardware H.264 speed. Software x265 is several times slower than any
    // of them; it only comes before the software H.264 encoders, where the preferred codec wins.
    QList<FfmpegVideoEncoder> order = ffmpegHevcCandidates();
    const QList<FfmpegVideoEncoder> h264 = ffmpegH264Candidates();
    // The split relies on x264 being the first software entry. At index 4 it gives four HEVC
    // encoders, four hardware H.264 ones, x265, then x264, openH264 and mpeg4. Without x264 in the
    // list the index would be -1 and both mid() calls would return the whole list, so each H.264
    // encoder would appear twice.
    const qsizetype firstSoftware = h264.indexOf(FfmpegVideoEncoder::x264);
    order += h264.mid(0, firstSoftware);
    order << FfmpegVideoEncoder::x265;
    order += h264.mid(firstSoftware);
    return order;
}

FfmpegEncoderSelector::FfmpegEncoderSelector(FfmpegEncoderProbe &probe) : m_probe(probe) {}

QCoro::Task<QSet<QString>> FfmpegEncoderSelector::builtEncoders()
{
    if (!m_built.isValid())
        m_built = SharedFuture<QSet<QString>>::fromTask(m_probe.probeEncoders());
    // A copy of this call's own listing, because m_built can be replaced while the coroutine is
    // suspended.
    auto listing = m_built;
    try {
        co_return co_await listing;
    } catch (...) {
        // A failed listing is dropped so that the next call probes again. The comparison protects
        // a newer one: if two callers wait on the same failed listing and the first has already
        // led to a fresh probe, the second must not discard it.
        if (m_built.isValid() && m_built == listing)
            m_built = {};
        throw;
    }
}

QCoro::Task<FfmpegEncoderTrial> FfmpegEncoderSelector::runTrial(FfmpegVideoEncoder encoder, int width, int height,
                                                                CancelToken cancel)
{
    // the caller's cancel or the quit's stop kills the child
    auto either = std::make_shared<CancelSource>();
    // Both subscriptions are named locals, so they live in the coroutine frame until the trial has
    // ended.
    const Subscription byCaller = cancel.onCancel([either] { either->cancel(); });
    const Subscription byStop = m_stop.token().onCancel([either] { either->cancel(); });
    FfmpegEncoderTrial outcome;
    try {
        outcome = co_await m_probe.tryEncoder(encoder, either->token(), width, height);
    } catch (...) {
        // A probe that throws becomes a failed outcome, so select() moves on to the next candidate
        // instead of ending the whole search.
        outcome = FfmpegEncoderTrial{false, encoderErrorTypeName(std::current_exception())};
    }
    Json fields{{"encoder", ffmpegEncoderName(encoder)}, {"width", width}, {"height", height}};
    // Checked before the failure, since a stopped trial without a failure text would otherwise be
    // logged as passed.
    if (outcome.cancelled) {
        encoderLog().info(QStringLiteral("Encoder trial stopped with its export."), fields);
    } else if (!outcome.failure) {
        encoderLog().debug(QStringLiteral("Encoder trial passed."), fields);
    } else {
        fields["failure"] = *outcome.failure;
        encoderLog().info(QStringLiteral("Encoder trial failed."), fields);
    }
    co_return outcome;
}

// Joins the trial for this key or starts it, then waits for whichever comes first, its end or this
// caller's cancel. A joined trial can end cancelled because the caller that started it gave up;
// that says nothing about the encoder, so the loop looks again, for at most three rounds.
QCoro::Task<FfmpegEncoderTrial> FfmpegEncoderSelector::trial(FfmpegVideoEncoder encoder, int width, int height,
                                                             CancelToken cancel)
{
    const TrialKey key{encoder, width, height};
    const Call call(m_calls);
    auto cancelled = std::make_shared<bool>(false);
    std::optional<SharedFuture<FfmpegEncoderTrial>> started;
    for (int round = 0; round < 3; ++round) {
        co_await nextLoopTurn();
        // Nothing suspends between this check and the start of a trial below, so once stop() has
        // cancelled m_stop no new trial can slip in.
        if (*cancelled || cancel.isCancelled() || m_stop.isCancelled())
            break;
        // Refers to a trial started in the current round only, so the cleanup at the end cannot
        // remove one this caller merely joined.
        started.reset();
        auto found = m_trials.find(key);
        if (found == m_trials.end()) {
            // The starter's token goes into the trial itself. Callers that join later only stop
            // waiting when they cancel; the trial runs on.
            auto running = SharedFuture<FfmpegEncoderTrial>::fromTask(runTrial(encoder, width, height, cancel));
            found = m_trials.emplace(key, running).first;
            started = running;
            std::erase_if(m_running, [](const SharedFuture<FfmpegEncoderTrial> &trial) { return trial.isReady(); });
            m_running.push_back(running);
        }
        auto shared = found->second;
        // Completed by the trial or by the cancel; the flag tells the two apart. The callbacks
        // share ownership, so they stay valid if this call leaves first.
        auto race = std::make_shared<SharedPromise<>>();
        auto first = race->future();
        shared.onComplete([race] { race->setValue(); });
        const Subscription stop = cancel.onCancel([race, cancelled] {
            *cancelled = true;
            race->setValue();
        });
        co_await first;
        if (*cancelled)
            break;
        const FfmpegEncoderTrial outcome = co_await shared;
        if (outcome.cancelled) {
            auto entry = m_trials.find(key);
            // Another waiter may already have replaced the entry with a new trial, which has to
            // survive.
            if (entry != m_trials.end() && entry->second == shared)
                m_trials.erase(entry);
            continue;
        }
        co_return outcome;
    }
    // Reached with no cancel when all three rounds met trials that others stopped. It counts as a
    // failure for this call, but m_trials keeps no such result.
    if (!*cancelled && !cancel.isCancelled() && !m_stop.isCancelled())
        co_return FfmpegEncoderTrial{false, QStringLiteral("stopped before it could answer")};
    // A cancelled starter takes its trial out of the map, so the next caller starts a new one
    // instead of joining one that is being killed.
    if (started) {
        auto entry = m_trials.find(key);
        if (entry != m_trials.end() && entry->second == *started)
            m_trials.erase(entry);
    }
    throw FfmpegExportAborted();
}

QCoro::Task<FfmpegEncoderSelection> FfmpegEncoderSelector::select(CancelToken cancel, int height, bool preferHevc,
                                                                  std::optional<FfmpegVideoEncoder> checkpoint,
                                                                  int width)
{
    const Call call(m_calls);
    const QSet<QString> built = co_await builtEncoders();
    QList<FfmpegVideoEncoder> order;
    if (checkpoint)
        order << *checkpoint;
    for (FfmpegVideoEncoder candidate : encoderCandidates(preferHevc)) {
        // The checkpoint encoder is tried first whatever the preferred codec, and only once. With
        // preferHevc false and x265 as checkpoint, the order is x265 followed by the seven H.264
        // candidates.
        if (!checkpoint || candidate != *checkpoint)
            order << candidate;
    }
    QList<FfmpegEncoderSkip> skipped;
    for (FfmpegVideoEncoder encoder : order) {
        if (!built.contains(ffmpegEncoderName(encoder))) {
            skipped << FfmpegEncoderSkip{encoder, std::nullopt};
            continue;
        }
        // Trials run one after another, so the first success ends the search. A cancel leaves here
        // as FfmpegExportAborted and no further candidate is tried.
        const FfmpegEncoderTrial outcome = co_await trial(encoder, width, height, cancel);
        if (outcome.succeeded()) {
            FfmpegEncoderSelection selection{encoder, skipped, checkpoint && *checkpoint == encoder};
            Json fields{{"encoder", ffmpegEncoderName(encoder)}, {"requested", preferHevc ? "hevc" : "h264"},
                        {"width", width}, {"height", height}, {"resumed", selection.resumed}};
            if (checkpoint && *checkpoint != encoder)
                fields["checkpointEncoder"] = ffmpegEncoderName(*checkpoint);
            if (preferHevc && ffmpegEncoderCodec(encoder) != FfmpegVideoCodec::hevc)
                fields["hevcUnavailable"] = true;
            if (!skipped.isEmpty()) {
                QStringList reasons;
                for (const FfmpegEncoderSkip &skip : skipped)
                    reasons << skip.toString();
                fields["skipped"] = reasons.join(QStringLiteral("; "));
            }
            encoderLog().info(QStringLiteral("Export encoder chosen."), fields);
            co_return selection;
        }
        skipped << FfmpegEncoderSkip{encoder, outcome.failure.value_or(QStringLiteral("stopped before it could answer"))};
    }
    QStringList reasons;
    for (const FfmpegEncoderSkip &skip : skipped)
        reasons << skip.toString();
    encoderLog().warning(QStringLiteral("No video encoder runs on this machine."),
                         {{"width", width}, {"height", height}, {"skipped", reasons.join(QStringLiteral("; "))}});
    // The reasons are inserted last, so a percent marker inside a failure text is not taken for a
    // place to fill.
    throw FfmpegNoEncoderError(QStringLiteral("No usable video encoder at %1x%2. %3.")
                                   .arg(width)
                                   .arg(height)
                                   .arg(reasons.join(QStringLiteral("; ")))
                                   .toStdString());
}

// Skips the listing that select() consults and goes straight to a trial. A cancel surfaces as
// FfmpegExportAborted, not as false.
QCoro::Task<bool> FfmpegEncoderSelector::runsAt(FfmpegVideoEncoder encoder, CancelToken cancel, int height, int width)
{
    const FfmpegEncoderTrial outcome = co_await trial(encoder, width, height, cancel);
    co_return outcome.succeeded();
}

QCoro::Task<bool> FfmpegEncoderSelector::supportsHevc()
{
    const Call call(m_calls);
    bool answer = false;
    try {
        const QSet<QString> built = co_await builtEncoders();
        for (FfmpegVideoEncoder encoder : ffmpegHevcCandidates()) {
            if (!built.contains(ffmpegEncoderName(encoder)))
                continue;
            // The empty token leaves stop() as the only way to end this trial early. The result is
            // stored under 1920x1080, so an export at that size reuses it. Software x265 is not
            // among these candidates and cannot make the answer true.
            const FfmpegEncoderTrial outcome = co_await trial(encoder, 1920, 1080, {});
            if (outcome.succeeded()) {
                answer = true;
                break;
            }
        }
    } catch (...) {
        encoderLog().warning(QStringLiteral("Could not check this machine for an HEVC encoder."),
                             {{"type", encoderErrorTypeName(std::current_exception())}});
        answer = false;
    }
    // An unset optional differs from both true and false, so the first answer is logged and later
    // ones only when they change.
    if (m_lastHevcAnswer != answer) {
        m_lastHevcAnswer = answer;
        encoderLog().info(QStringLiteral("HEVC export support checked."), {{"supported", answer}});
    }
    co_return answer;
}

QCoro::Task<> FfmpegEncoderSelector::stop()
{
    m_stop.cancel();
    // Both conditions are needed: a call can be between two trials with nothing running, and a
    // trial can outlive the caller that started it.
    while (!m_running.empty() || m_calls > 0) {
        if (m_running.empty()) {
            // a caller between two loop turns ends at its next
            co_await nextLoopTurn();
            continue;
        }
        // Held by copy, as m_running can change while this coroutine is suspended.
        const SharedFuture<FfmpegEncoderTrial> trial = m_running.back();
        try {
            if (!trial.isReady())
                co_await trial;
        } catch (...) {
            // its own caller hears how it ended
        }
        std::erase_if(m_running, [](const SharedFuture<FfmpegEncoderTrial> &running) { return running.isReady(); });
    }
}

// Clears results but keeps the listing and m_running. A trial under way still answers those
// waiting on it, and stop() still waits for it, but later callers start their own.
void FfmpegEncoderSelector::forgetTrials()
{
    if (m_trials.empty())
        return;
    m_trials.clear();
    m_lastHevcAnswer.reset();
    encoderLog().info(QStringLiteral("Encoder trials cleared; the next export checks again."));
}

} // namespace quintrel
