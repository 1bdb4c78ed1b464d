/*
 * Pins down what a session audio track accepts, how it survives JSON and how its gains become a
 * channel mix. A shared set of valid fields is the starting point, and the tests alter values of
 * it before building a track. From there the data goes through toJson, fromJson, copyWith and
 * channelMix. The limits on gains and channels hold on copying and on reading as well as on first
 * construction. Failures are told apart by exception type, and in places by their text too.
 */
#include "quintrel_core/features/session_audio/domain/session_audio_track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace quintrel {
namespace {

// Valid as it stands: the fields not set here keep their defaults and the constructor accepts the
// result. The id, the fingerprint and the duration have to be set, since an empty or zero value in
// them is refused.
SessionAudioTrackFields baseTrack()
{
    SessionAudioTrackFields f;
    f.id = QStringLiteral("a1");
    f.label = QStringLiteral("ZOOM0001.WAV");
    f.fingerprint = QString(64, u'a');
    f.durationUs = 60'000'000;
    return f;
}

TEST(SessionAudioTrack, ConstructorEnforcesInvariants)
{
    struct Case {
        const char *name;
        std::function<void(SessionAudioTrackFields &)> change;
        bool valid;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Both gain limits are inclusive: -60 and 12 pass, -60.0001 and 12.0001 do not, and the cases
    // spread this over the three gain fields. NaN has its own case because comparisons with it are
    // false, so a check for "too low or too high" alone would let it through. A chain id needs a
    // position, and 0 counts as one.
    const QList<Case> cases = {
        {"gain -60", [](auto &f) { f.gainDb = -60.0; }, true},
        {"gain 12", [](auto &f) { f.rightGainDb = 12.0; }, true},
        {"gain below -60", [](auto &f) { f.gainDb = -60.0001; }, false},
        {"gain above 12", [](auto &f) { f.leftGainDb = 12.0001; }, false},
        {"gain infinite", [inf](auto &f) { f.gainDb = inf; }, false},
        {"gain NaN", [](auto &f) { f.rightGainDb = std::nan(""); }, false},
        {"chain without position", [](auto &f) { f.chainId = QStringLiteral("c"); }, false},
        {"chain with position", [](auto &f) { f.chainId = QStringLiteral("c"); f.chainPositionUs = 0; }, true},
        {"no channels", [](auto &f) { f.channels = 0; }, false},
        {"three channels", [](auto &f) { f.channels = 3; }, false},
        {"negative stream", [](auto &f) { f.streamIndex = -1; }, false},
        {"source duration 0", [](auto &f) { f.sourceDurationUs = 0; }, false},
        {"empty id", [](auto &f) { f.id.clear(); }, false},
        {"empty fingerprint", [](auto &f) { f.fingerprint.clear(); }, false},
        {"zero duration", [](auto &f) { f.durationUs = 0; }, false},
    };
    for (const Case &c : cases) {
        // Starting from a fresh copy keeps one case's change out of the next.
        SessionAudioTrackFields f = baseTrack();
        c.change(f);
        if (c.valid) {
            EXPECT_NO_THROW(SessionAudioTrack {f}) << c.name;
        } else {
            // Catching by hand checks the text as well as the type. An exception of another type
            // is not caught here and fails the test.
            try {
                SessionAudioTrack {f};
                ADD_FAILURE() << c.name;
            } catch (const SessionAudioFormatError &e) {
                EXPECT_STREQ(e.what(), "audio-track") << c.name;
            }
        }
    }
}

TEST(SessionAudioTrack, JsonRoundTripKeepsEveryFieldInOrder)
{
    SessionAudioTrackFields f = baseTrack();
    f.kind = SessionAudioKind::video;
    f.streamIndex = 1;
    f.channels = 1;
    f.enabled = true;
    f.gainDb = -3.5;
    // Only the left gain is set; the right one stays at 0 to show below how a whole-number gain is
    // written.
    f.leftGainDb = -1;
    f.blendChannels = true;
    f.rightRumbleCut = true;
    f.mapping.offsetUs = -1500;
    f.syncSource = QStringLiteral("manual");
    f.autoOffsetUs = 42;
    f.videoGroupId = QStringLiteral("g");
    f.videoChapterIndex = 2;
    f.sourceDurationUs = 90'000'000;
    f.recordingStartedAtMs = 1'700'000'000'000;
    f.chainId = QStringLiteral("chain");
    f.chainPositionUs = 5;
    const SessionAudioTrack track(f);
    const Json json = track.toJson();
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    // Sorted keys would put "autoSyncSource" before "id", so "id" in front shows that the written
    // order is kept. The right gain must read 0.0, not 0, so that it stays a floating-point number
    // in the text. The unset sync source is written as null instead of being left out.
    EXPECT_EQ(keys.size(), 25u);
    EXPECT_EQ(keys.front(), "id");
    EXPECT_EQ(keys.back(), "chainPositionUs");
    EXPECT_NE(json.dump().find("\"rightGainDb\":0.0"), std::string::npos);
    EXPECT_EQ(json["autoSyncSource"], nullptr);

    const SessionAudioTrack back = SessionAudioTrack::fromJson(json);
    EXPECT_EQ(back.toJson(), json);
    EXPECT_EQ(back.kind(), SessionAudioKind::video);
    EXPECT_EQ(back.mapping().offsetUs, -1500);
}

TEST(SessionAudioTrack, FromJsonToleratesOptionalKeysAndRejectsBadRequiredOnes)
{
    Json json = SessionAudioTrack(baseTrack()).toJson();
    json.erase("leftGainDb");
    json["rightGainDb"] = nullptr;
    json.erase("chainId");
    // A fraction is cut off, not refused or rounded: 1500.9 loads as 1500.
    json["durationUs"] = 1500.9;
    const SessionAudioTrack lenient = SessionAudioTrack::fromJson(json);
    EXPECT_EQ(lenient.leftGainDb(), 0.0);
    EXPECT_EQ(lenient.rightGainDb(), 0.0);
    EXPECT_EQ(lenient.durationUs(), 1500);

    // The copies below start from JSON that has just loaded, so only the altered key can cause the
    // failure. The exception type differs by cause: a missing or mistyped value, an unknown kind
    // name, or a well-typed number outside the track's limits.
    Json noGain = json;
    noGain.erase("gainDb");
    EXPECT_THROW(SessionAudioTrack::fromJson(noGain), SessionAudioTypeError);
    Json badEnabled = json;
    badEnabled["enabled"] = "yes";
    EXPECT_THROW(SessionAudioTrack::fromJson(badEnabled), SessionAudioTypeError);
    Json badKind = json;
    badKind["kind"] = "podcast";
    EXPECT_THROW(SessionAudioTrack::fromJson(badKind), std::invalid_argument);
    Json badChannels = json;
    badChannels["channels"] = 4;
    EXPECT_THROW(SessionAudioTrack::fromJson(badChannels), SessionAudioFormatError);
}

TEST(AudioTimeMapping, AcceptsOnlyUnitRate)
{
    // The integer 1 passes as a unit rate, and an empty object gives offset 0, so neither key is
    // required.
    EXPECT_EQ(AudioTimeMapping::fromJson(Json::parse(R"({"offsetUs": 1500, "rate": 1})")).offsetUs, 1500);
    EXPECT_EQ(AudioTimeMapping::fromJson(Json::object()).offsetUs, 0);
    try {
        AudioTimeMapping::fromJson(Json::parse(R"({"rate": 1.5})"));
        ADD_FAILURE();
    } catch (const SessionAudioFormatError &e) {
        EXPECT_STREQ(e.what(), "audio-rate");
    }
}

TEST(SessionAudioTrack, CopyWithAndChannelMix)
{
    const SessionAudioTrack track(baseTrack());
    const SessionAudioTrack same = track.copyWith({});
    EXPECT_EQ(same.toJson(), track.toJson());
    SessionAudioTrackChanges louder;
    louder.leftGainDb = 6;
    louder.syncSource = QStringLiteral("manual");
    const SessionAudioTrack changed = track.copyWith(louder);
    EXPECT_EQ(changed.id(), track.id());
    EXPECT_EQ(changed.syncSource(), QStringLiteral("manual"));
    // 6 dB is a factor of 10^(6/20), about 1.995, hence the bound of 1.9. With true passed, the
    // same gain leaves the left factor at 1.0.
    EXPECT_EQ(changed.channelMix(true).leftToLeft, 1.0);
    EXPECT_GT(changed.channelMix().leftToLeft, 1.9);
    SessionAudioTrackChanges tooLoud;
    tooLoud.gainDb = 13;
    EXPECT_THROW(track.copyWith(tooLoud), SessionAudioFormatError);

    SessionAudioTrackFields mono = baseTrack();
    // With one channel there are no sides to balance or blend: the -12 dB on the left and the
    // blend flag leave the mix at identity, while a rumble cut set on the right alone applies to
    // both sides.
    mono.channels = 1;
    mono.rightRumbleCut = true;
    mono.leftGainDb = -12;
    mono.blendChannels = true;
    SessionAudioChannelMix expected = SessionAudioChannelMix::identity();
    expected.leftRumbleCut = expected.rightRumbleCut = true;
    EXPECT_EQ(SessionAudioTrack(mono).channelMix(), expected);

    EXPECT_STREQ(SessionAudioException(SessionAudioFailure::missingFile).what(), "session-audio-missingFile");
    EXPECT_EQ(toString(SessionAudioKind::video), QStringLiteral("SessionAudioKind.video"));
}

} // namespace
} // namespace quintrel
