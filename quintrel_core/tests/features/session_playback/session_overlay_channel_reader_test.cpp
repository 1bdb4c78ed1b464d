/*
 * Checks how an overlay channel id finds its data and how the value is turned into text. Each
 * lookup test builds playback data holding CAN channels and then asks that data's reader, which
 * tries ids against channel names exactly, loosely or by display label. The last test covers
 * number formatting, labels and the list of recorded options.
 */
#include "quintrel_core/features/session_playback/domain/session_overlay_channel_reader.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/tests/features/session_playback/playback_test_samples.h"

#include <gtest/gtest.h>

using namespace quintrel;
using namespace quintrel::testing;

namespace {

// Gives each key the same two samples, 92.0 at 1,000 ms and 93.5 at 2,000 ms, so a test can tell
// from the value which sample was read.
SessionPlaybackDataPtr playbackWithCan(const QStringList &keys, std::vector<TelemetrySampleRecord> obd = {})
{
    SessionCanBusChannelData can;
    can.channelNames = keys;
    for (const auto &key : keys) {
        can.timesMsByChannel[key] = {1000, 2000};
        can.valuesByChannel[key] = {92.0, 93.5};
        // The match is on "emp" so that both "temperature" and "Temp" count as temperatures; other
        // keys get AFR.
        can.unitByChannel[key] = key.contains(QStringLiteral("emp")) ? QStringLiteral("°C") : QStringLiteral("AFR");
    }
    return SessionPlaybackData::make({.obdSamples = playbackObdRows(obd), .speedUnit = SpeedUnit::kmh, .canBusChannels = can});
}

} // namespace

TEST(SessionOverlayChannelReader, RecordedChannelsFallBackToLooselyMatchingCanChannels)
{
    const QString coolant = QStringLiteral("recorded.coolantTemperature");
    const auto loose = playbackWithCan({QStringLiteral("coolant-temperature")});
    const auto &reader = loose->channelReader();
    EXPECT_TRUE(reader.records(coolant));
    // The label map is keyed by the id without its "recorded." prefix. At 1,500 ms the earlier
    // sample is held: interpolation would give 92.75, not 92.
    const auto reading = reader.readAt(coolant, std::nullopt, 1500, {{QStringLiteral("coolantTemperature"), QStringLiteral("Coolant")}});
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->label, QStringLiteral("Coolant"));
    EXPECT_EQ(reading->value, QStringLiteral("92°C"));
    // Before the first sample the reading exists but reads "--".
    EXPECT_EQ(reader.readAt(coolant, std::nullopt, 500, {})->value, QStringLiteral("--"));

    // Case and separators may differ in a loose match, but a shortened word is not matched, so the
    // recorded id finds nothing here.
    const auto unmatched = playbackWithCan({QStringLiteral("Coolant_Temp")});
    EXPECT_FALSE(unmatched->channelReader().readAt(coolant, std::nullopt, 1500, {}));
    EXPECT_FALSE(unmatched->channelReader().records(coolant));
}

TEST(SessionOverlayChannelReader, ExtraIdsResolveExactlyLooselyOrByOneLabel)
{
    const auto data = playbackWithCan({QStringLiteral("can.boost"), QStringLiteral("a.oil_p"), QStringLiteral("b.oil_p")});
    const auto &reader = data->channelReader();
    // 2,500 ms is past the last sample, whose value stays.
    EXPECT_EQ(reader.readAt(QStringLiteral("can.boost"), std::nullopt, 2500, {})->value, QStringLiteral("93.5 AFR"));
    EXPECT_TRUE(reader.readAt(QStringLiteral("CAN BOOST"), std::nullopt, 2500, {}));
    EXPECT_TRUE(reader.readAt(QStringLiteral("boost"), std::nullopt, 2500, {})); // its one display label
    EXPECT_FALSE(reader.readAt(QStringLiteral("oil p"), std::nullopt, 2500, {})); // two labels match: ambiguous
    EXPECT_FALSE(reader.records(QStringLiteral("nothing")));
    // of() hands back the reader the data already owns, not a second one.
    EXPECT_EQ(&SessionOverlayChannelReader::of(*data), &reader);
}

TEST(SessionOverlayChannelReader, CompactNumbersAndLabels)
{
    struct Case {
        double value;
        const char *text;
    };
    // Decimals shrink as the number grows: two for 1.234, one for 12.34, none for 123.4, and
    // trailing zeros are dropped. 2e9 must come out in full digits, not in exponent form.
    for (const auto c : {Case{12.0, "12"}, Case{12.34, "12.3"}, Case{123.4, "123"}, Case{1.234, "1.23"}, Case{2e9, "2000000000"}})
        EXPECT_EQ(SessionOverlayChannelReader::compactNumber(c.value), QString::fromLatin1(c.text)) << c.value;
    EXPECT_EQ(SessionOverlayChannelReader::labelFromName(QStringLiteral("coolantTemperature")), QStringLiteral("coolant temperature"));
    EXPECT_EQ(recordedOverlayChannelOptions().size(), 24u);
    EXPECT_EQ(recordedOverlayChannelOptions().back().channelId, QStringLiteral("recorded.yawRate"));
}
