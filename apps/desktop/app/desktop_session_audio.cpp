/*
 * Builds the session audio runtime and the export preparer, both decoding through ffmpeg. Either
 * factory can return null, so callers must check before use.
 */
#include "apps/desktop/app/desktop_session_audio.h"

#include "apps/desktop/features/video/ffmpeg_session_audio_decoder.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_export_preparer.h"
#include "quintrel_core/platform/logging/app_log.h"

namespace quintrel {

std::unique_ptr<SessionAudioRuntime> createDesktopSessionAudio(const std::optional<QString> &ffmpegPath,
    SessionAudioRuntime::OwnerKeySource ownerKey, const QString &supportFolder, TimerService &timers)
{
    if (!ffmpegPath)
        return nullptr;
    auto decoder = std::make_shared<FfmpegSessionAudioDecoder>(*ffmpegPath, &timers);
    auto runtime = std::make_unique<SessionAudioRuntime>(std::move(ownerKey), std::move(decoder), supportFolder);
    AppLog::of("session_audio")
        .info(QStringLiteral("Desktop session audio configured"), Json {{"native_decoder", false}});
    return runtime;
}

std::unique_ptr<SessionAudioExportPreparer> createDesktopSessionAudioExport(SessionAudioRuntime *runtime,
    const std::optional<QString> &ffmpegPath, TimerService &timers, const Clock &clock)
{
    // The runtime is dereferenced below. The first factory returns null without ffmpeg, and that
    // result can be passed straight in here.
    if (!runtime || !ffmpegPath)
        return nullptr;
    // The preparer gets a decoder of its own, separate from the one moved into the runtime.
    return std::make_unique<SessionAudioExportPreparer>(
        *runtime, std::make_shared<FfmpegSessionAudioDecoder>(*ffmpegPath, &timers), clock);
}

} // namespace quintrel
