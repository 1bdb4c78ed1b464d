#include "apps/desktop/features/video/mpv_audio_filters.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quintrel;

namespace quintrel::testing {

TEST(MpvAudioFilters, ChannelMixFilterTexts)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        SessionAudioChannelMix mix;
        QString expected;
    };
    const Case cases[] = {
        {"as recorded", {}, ""},
        {"left halved", {0.5, 0, 0, 1, false, false}, "format=format=floatp,lavfi=[equalizer=f=1000:t=o:w=20:g=-6.0206:c=FL]"},
        {"equal blend", {0.5, 0.5, 0.5, 0.5, false, false}, "format=channels=mono,format=channels=stereo"},
        {"both cuts",
         {1, 0, 0, 1, true, true},
         "format=format=floatp,lavfi=[equalizer=f=30:t=o:w=1.5:g=-21,equalizer=f=55:t=o:w=1.3:g=-9,"
         "equalizer=f=100:t=o:w=0.6:g=-3]"},
        {"right cut",
         {1, 0, 0, 1, false, true},
         "format=format=floatp,lavfi=[equalizer=f=30:t=o:w=1.5:g=-21:c=FR,equalizer=f=55:t=o:w=1.3:g=-9:c=FR,"
         "equalizer=f=100:t=o:w=0.6:g=-3:c=FR]"},
        {"silent left", {0, 0, 0, 1, false, false}, "format=format=floatp,lavfi=[equalizer=f=1000:t=o:w=20:g=-120.0000:c=FL]"},
        {"tiny level", {1.0005, 0, 0, 1, false, false}, "format=format=floatp,lavfi=[equalizer=f=1000:t=o:w=20:g=0.0043:c=FL]"},
        {"too small to write", {1.00001, 0, 0, 1, false, false}, ""},
        {"asymmetric cross", {0.7, 0.5, 0.3, 0.5, false, false}, ""},
        // Not numbers: played as recorded instead of a muted channel or a refused equalizer.
        {"NaN level", {nan, 0, 0, 1, false, false}, ""},
        {"infinite level", {inf, 0, 0, 1, false, false}, ""},
        {"infinite blend", {inf, inf, inf, inf, false, false}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mpvChannelMixFilter(c.mix), c.expected) << c.name;
    EXPECT_EQ(mpvAudioFilterChain({}, true), "format=format=float,scaletempo");
    EXPECT_EQ(mpvAudioFilterChain("x", true), "x,format=format=float,scaletempo");
    EXPECT_EQ(mpvAudioFilterChain({}, false), "");
    EXPECT_TRUE(isMpvAudioFilterFailure("Disabling Audio Filter chain due to error"));
    EXPECT_FALSE(isMpvAudioFilterFailure("loading failed"));
}

TEST(MpvAudioFilters, RefusedFiltersAreDroppedForEveryPlayerAndPlayOn)
{
    auto refusals = std::make_shared<MpvAudioFilterRefusals>();
    MpvAudioFilterChain player(refusals);
    EXPECT_EQ(player.nextChain(), "format=format=float,scaletempo");
    EXPECT_FALSE(player.setChannelMix({0.5, 0, 0, 1, false, false}));
    EXPECT_TRUE(player.nextChain().startsWith("format=format=floatp,lavfi="));

    EXPECT_FALSE(player.noteError("No such file")); // not a filter refusal: changes nothing
    EXPECT_FALSE(player.mixFilter().isEmpty());

    // First refusal: the mix is blamed; second: the tempo filter. Both are handled, not errors.
    EXPECT_TRUE(player.noteError("audio filter refused"));
    EXPECT_TRUE(refusals->channelMix);
    EXPECT_EQ(player.nextChain(), "format=format=float,scaletempo");
    EXPECT_TRUE(player.noteError("audio filter refused"));
    EXPECT_TRUE(refusals->tempo);
    EXPECT_EQ(player.nextChain(), "");
    // Nothing left to blame: the player treats it as an error.
    EXPECT_FALSE(player.noteError("audio filter refused"));

    MpvAudioFilterChain another(refusals);
    EXPECT_TRUE(another.setChannelMix({0.5, 0, 0, 1, false, false})); // plays as recorded
    EXPECT_EQ(another.nextChain(), "");
}

// libmpv may report one refusal in several lines before the chain is written again: the first
// line takes the mix out at once, so the next one is laid on the tempo filter.
TEST(MpvAudioFilters, TwoRefusalsBeforeTheChainIsWrittenAgainBlameTheMixThenTheTempo)
{
    auto refusals = std::make_shared<MpvAudioFilterRefusals>();
    MpvAudioFilterChain player(refusals);
    player.nextChain();
    player.setChannelMix({0.5, 0, 0, 1, false, false});
    ASSERT_FALSE(player.mixFilter().isEmpty());

    EXPECT_TRUE(player.noteError("audio filter refused"));
    EXPECT_TRUE(player.mixFilter().isEmpty());
    EXPECT_TRUE(refusals->channelMix);
    EXPECT_FALSE(refusals->tempo);
    EXPECT_TRUE(player.noteError("Audio filter chain failed"));
    EXPECT_TRUE(refusals->tempo);
    EXPECT_EQ(player.nextChain(), "");
}

} // namespace quintrel::testing
