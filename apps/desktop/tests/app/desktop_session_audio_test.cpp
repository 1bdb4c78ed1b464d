/*
 * Creates the session audio runtime without and with an ffmpeg path and checks what it is wired
 * to. The owner is passed as a function over a local variable, which lets the test change the
 * account while the runtime exists.
 */
#include "apps/desktop/app/desktop_session_audio.h"

#include "apps/desktop/features/video/ffmpeg_session_audio_decoder.h"
#include "quintrel_core/tests/support/logging_test_scope.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

using quintrel::testing::LoggingTestScope;

// Looks through all entries, not just the last, so that the check for no entry covers everything
// logged so far.
bool loggedSessionAudio(const std::vector<DiagnosticLogEntry> &entries)
{
    for (const auto &entry : entries)
        if (entry.scope == "session_audio")
            return true;
    return false;
}

TEST(DesktopSessionAudio, ExistsOnlyWithFfmpegAndReadsThroughIt)
{
    LoggingTestScope logging;
    std::optional<QString> uid;
    auto owner = [&uid] { return uid; };

    // Without a path the result is null, and nothing is logged under the session_audio scope
    // either.
    EXPECT_EQ(createDesktopSessionAudio(std::nullopt, owner, "/support", logging.time), nullptr);
    EXPECT_FALSE(loggedSessionAudio(logging.entries()));

    const auto runtime = createDesktopSessionAudio(QString("/opt/q/ffmpeg"), owner, "/support", logging.time);
    ASSERT_NE(runtime, nullptr);
    // The runtime exposes its decoder through a base type; the cast proves which one was chosen
    // and gives access to its path.
    const auto *decoder = dynamic_cast<const FfmpegSessionAudioDecoder *>(runtime->decoder().get());
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->ffmpegPath(), "/opt/q/ffmpeg");
    EXPECT_EQ(runtime->storageRoot(), "/support");
    // The owner function still returns no value here, which becomes the key "local".
    EXPECT_EQ(runtime->ownerKey(), "local");
    uid = "user-7";
    // The key is worked out on each call, so the new uid shows without creating the runtime again.
    EXPECT_EQ(runtime->ownerKey(), "user-7") << "the owner follows the account";
    EXPECT_FALSE(runtime->linkedFileResolver());
    EXPECT_FALSE(runtime->importDefaultsSource());

    const auto entry = logging.entries().back();
    EXPECT_EQ(entry.scope, "session_audio");
    EXPECT_EQ(entry.message, "Desktop session audio configured");
    EXPECT_EQ(*entry.fields, (Json {{"native_decoder", false}}));
}

} // namespace
} // namespace quintrel
