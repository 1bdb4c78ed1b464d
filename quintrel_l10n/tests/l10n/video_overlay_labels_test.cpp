/*
 * The label set that buildVideoOverlayLabels fills from a catalogue is checked here, along with
 * the locale chosen for its dates. Many expected values are read from the same catalogue, so a
 * changed translation does not break them, while literal strings and sizes pin the capitals, the
 * sector pattern and the number of entries in the maps.
 */
#include "quintrel_l10n/l10n/video_overlay_labels.h"

#include "quintrel_l10n/l10n/generated/app_localizations_ar.h"
#include "quintrel_l10n/l10n/generated/app_localizations_de.h"
#include "quintrel_l10n/l10n/generated/app_localizations_en.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(VideoOverlayLabels, EnglishTextsComeFromTheCatalogue)
{
    const AppLocalizationsEn en;
    const SessionVideoOverlayLabels labels = buildVideoOverlayLabels(en, true, u"en_US"_qs);
    EXPECT_EQ(labels.speed, en.speed());
    EXPECT_EQ(labels.heartRateShort, u"HR"_qs);
    EXPECT_EQ(labels.corner, u"CORNER"_qs);
    // The pattern keeps {section} as a placeholder, and sectorLabel puts the number in its place,
    // so 3 gives S3.
    EXPECT_EQ(labels.sectorLabelPattern, u"S{section}"_qs);
    EXPECT_EQ(labels.sectorLabel(3), u"S3"_qs);
    EXPECT_EQ(labels.deltaByReferenceKind.value(u"optimal"_qs), en.videoOverlayDeltaVsOptimal());
    // The sizes are exact: adding or dropping a reference kind or a recorded channel means
    // changing them here and in the Arabic checks below.
    EXPECT_EQ(labels.deltaByReferenceKind.size(), 8);
    EXPECT_EQ(labels.recordedChannelLabels.size(), 24);
    EXPECT_EQ(labels.recordedChannelLabels.value(u"batteryVoltage"_qs), en.batteryVoltage());
    EXPECT_EQ(labels.textDirection, OverlayTextDirection::leftToRight);
    EXPECT_EQ(labels.dateLocaleName, u"en_US"_qs);
    EXPECT_EQ(labels.alwaysUse24HourFormat, std::optional<bool>(true));
}

TEST(VideoOverlayLabels, FollowTheLanguageAndItsDirection)
{
    const AppLocalizationsDe de;
    const SessionVideoOverlayLabels german = buildVideoOverlayLabels(de, std::nullopt, u"en_US"_qs);
    EXPECT_EQ(german.speed, de.speed());
    EXPECT_EQ(german.sectorLabel(3), de.desktopSessionSectorShort(3));
    EXPECT_EQ(german.corner, de.videoOverlayCornerLabel().toUpper());
    // The system locale is English and the app German, so the dates take the bare app language.
    EXPECT_EQ(german.dateLocaleName, u"de"_qs);
    // An unset choice stays unset and does not turn into false.
    EXPECT_EQ(german.alwaysUse24HourFormat, std::nullopt);

    const AppLocalizationsAr ar;
    const SessionVideoOverlayLabels arabic = buildVideoOverlayLabels(ar);
    EXPECT_EQ(arabic.textDirection, OverlayTextDirection::rightToLeft);
    EXPECT_EQ(arabic.sectorLabel(7), ar.desktopSessionSectorShort(7));
    EXPECT_EQ(arabic.recordedChannelLabels.size(), 24);
    EXPECT_EQ(arabic.deltaByReferenceKind.size(), 8);
}

// System locale names as LANG gives them.
TEST(VideoOverlayLabels, DatesFollowTheSystemLocaleWhenItSpeaksTheAppLanguage)
{
    struct Case {
        const char *app;
        const char *system;
        const char *expected;
    };
    // A system name in the app's language wins, once an ending such as ".UTF-8@euro" is cut and
    // "en-gb" is rewritten as en_GB. The deprecated codes iw and in count as he and id and are
    // replaced by them. Another language, an empty name or "C" leaves the app's code alone.
    const Case cases[] = {
        {"en", "en_GB.UTF-8", "en_GB"},
        {"de", "en_US.UTF-8", "de"},
        {"he", "iw_IL", "he_IL"},
        {"id", "in_ID.UTF-8", "id_ID"},
        {"khk", "drh_MN", "khk_MN"}, // a three-letter deprecated code
        {"de", "de_DE.UTF-8@euro", "de_DE"},
        {"zh", "zh_Hans_CN", "zh_Hans_CN"},
        {"en", "en-gb", "en_GB"},
        {"fr", "", "fr"},
        {"fr", "C", "fr"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.system);
        EXPECT_EQ(videoOverlayDateLocaleName(QString::fromLatin1(c.app), QString::fromLatin1(c.system)),
            QString::fromLatin1(c.expected));
    }
}

} // namespace
} // namespace quintrel
