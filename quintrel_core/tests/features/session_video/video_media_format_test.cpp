/*
 * Checks a video format record through JSON writing and reading, comparison, text and hash. Every
 * field may be absent, and much of the table data is about that: absent fields stay out of the
 * JSON and print as null. Reading has two levels of strictness, since most unusable values are
 * dropped in silence while a wrong type under an integer key throws.
 */
#include "quintrel_core/features/session_video/domain/video_media_format.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Positional initialisers follow the declaration order, with the audio codec ahead of the audio
// flag, whereas the JSON writes the flag first.
VideoMediaFormat fullFormat()
{
    return VideoMediaFormat {1920, 1080, QStringLiteral("h264"), QStringLiteral("aac"), true, 48000, 2};
}

TEST(VideoMediaFormat, WritesPresentFieldsWithAudioFlagBeforeCodec)
{
    // Comparing the dumped text instead of parsed values pins the key order as well.
    EXPECT_EQ(fullFormat().toJson().dump(),
        R"({"displayWidth":1920,"displayHeight":1080,"videoCodec":"h264","hasAudio":true,)"
        R"("audioCodec":"aac","audioSampleRateHz":48000,"audioChannels":2})");
    EXPECT_EQ(VideoMediaFormat {.displayWidth = 640}.toJson().dump(), R"({"displayWidth":640})");
    EXPECT_EQ(VideoMediaFormat::maybeFromJson(fullFormat().toJson()), fullFormat());
}

TEST(VideoMediaFormat, ReadsLeniently)
{
    // A fraction is cut off, so 1920.9 reads as 1920, and a bad field does not spoil its
    // neighbours: -3.5 is dropped while 720 stays. When no field survives the answer is nullopt,
    // not an empty format. A false hasAudio does count as a surviving field.
    const struct {
        const char *json;
        std::optional<VideoMediaFormat> expected;
    } cases[] = {
        {R"({"displayWidth":1920.9})", VideoMediaFormat {.displayWidth = 1920}},
        {R"({"displayWidth":-3.5,"displayHeight":720})", VideoMediaFormat {.displayHeight = 720}},
        {R"({"displayWidth":0})", std::nullopt},
        {R"({"displayWidth":null})", std::nullopt},
        {R"({"displayWidth":1e300})", std::nullopt},
        {R"({"displayWidth":18446744073709551615})", std::nullopt},
        {R"({"videoCodec":"  "})", std::nullopt},
        {R"({"videoCodec":" hevc "})", VideoMediaFormat {.videoCodec = QStringLiteral("hevc")}},
        {R"({"videoCodec":5})", std::nullopt},
        {R"({"hasAudio":"true"})", std::nullopt},
        {R"({"hasAudio":false})", VideoMediaFormat {.hasAudio = false}},
        {R"([1920,1080])", std::nullopt},
        {R"("1920x1080")", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VideoMediaFormat::maybeFromJson(parseJson(std::string_view(c.json))), c.expected) << c.json;
}

// A null is exempt from this: the lenient table above reads a null width as absent.
TEST(VideoMediaFormat, IntegerKeyOfAnotherTypeFailsTheRead)
{
    for (const char *json : {R"({"displayWidth":"1920"})", R"({"displayHeight":true})", R"({"audioChannels":[2]})",
             R"({"audioSampleRateHz":{}})"}) {
        EXPECT_THROW(VideoMediaFormat::maybeFromJson(parseJson(std::string_view(json))), VideoMediaFormatTypeError)
            << json;
    }
}

TEST(VideoMediaFormat, MismatchNamesTheFirstDifference)
{
    const auto full = fullFormat();
    const auto with = [&](auto change) {
        VideoMediaFormat f = full;
        change(f);
        return f;
    };
    const struct {
        VideoMediaFormat a;
        VideoMediaFormat b;
        // nullopt means no difference was found. Fields that b lacks are skipped, so the full
        // format matches one holding just the width 1920.
        std::optional<QString> expected;
    } cases[] = {
        {full, with([](auto &f) {
             // Width, height and codec all differ here, yet just the size is named, because it is
             // compared before the codec.
             f.displayWidth = 1280;
             f.displayHeight = 720;
             f.videoCodec = "hevc";
         }),
            QStringLiteral("displaySize 1920x1080 vs 1280x720")},
        {VideoMediaFormat {.displayWidth = 1920}, VideoMediaFormat {.displayWidth = 1280, .displayHeight = 720},
            QStringLiteral("displaySize 1920xnull vs 1280x720")},
        {full, with([](auto &f) { f.displayHeight = 1088; }), QStringLiteral("displaySize 1920x1080 vs 1920x1088")},
        {full, with([](auto &f) { f.videoCodec = "H264"; }), QStringLiteral("videoCodec h264 vs H264")},
        {full, with([](auto &f) {
             f.hasAudio = false;
             f.audioCodec = "opus";
         }),
            QStringLiteral("hasAudio true vs false")},
        {full, with([](auto &f) { f.audioCodec = "opus"; }), QStringLiteral("audioCodec aac vs opus")},
        {full, with([](auto &f) { f.audioSampleRateHz = 44100; }), QStringLiteral("audioSampleRate 48000 vs 44100")},
        {full, with([](auto &f) { f.audioChannels = 1; }), QStringLiteral("audioChannels 2 vs 1")},
        {full, VideoMediaFormat {.displayWidth = 1920}, std::nullopt},
        {VideoMediaFormat {}, VideoMediaFormat {}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.a.mismatchAgainst(c.b), c.expected) << c.a.toString().toStdString();
}

TEST(VideoMediaFormat, TextFormAndHash)
{
    EXPECT_EQ(fullFormat().toString(), "VideoMediaFormat(1920x1080, h264, hasAudio=true, aac 48000Hz x2)");
    EXPECT_EQ(VideoMediaFormat {.displayWidth = 640}.toString(),
        "VideoMediaFormat(640xnull, null, hasAudio=null, null nullHz xnull)");
    EXPECT_EQ(qHash(fullFormat()), qHash(fullFormat()));
    // The same 640 in two different fields must hash differently, so it matters to the hash which
    // field holds the value.
    EXPECT_NE(qHash(VideoMediaFormat {.displayWidth = 640}), qHash(VideoMediaFormat {.displayHeight = 640}));
}

} // namespace
} // namespace quintrel
