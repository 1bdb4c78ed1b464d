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
    const SessionVideoOverlayLabels labels = buildVideoOverlayLabels(en, true);
    EXPECT_EQ(labels.speed, en.speed());
    EXPECT_EQ(labels.heartRateShort, u"HR"_qs);
    EXPECT_EQ(labels.corner, u"CORNER"_qs);
    EXPECT_EQ(labels.sectorLabelPattern, u"S{section}"_qs);
    EXPECT_EQ(labels.sectorLabel(10), en.sectorLabel(10));
    EXPECT_EQ(labels.deltaByReferenceKind.value(u"optimal"_qs), en.videoOverlayDeltaVsOptimal());
    EXPECT_EQ(labels.deltaByReferenceKind.size(), 8);
    EXPECT_EQ(labels.recordedChannelLabels.size(), 24);
    EXPECT_EQ(labels.recordedChannelLabels.value(u"batteryVoltage"_qs), en.batteryVoltage());
    EXPECT_EQ(labels.textDirection, OverlayTextDirection::leftToRight);
    EXPECT_EQ(labels.dateLocaleName, en.localeName());
    EXPECT_EQ(labels.alwaysUse24HourFormat, std::optional<bool>(true));
}

TEST(VideoOverlayLabels, FollowTheLanguageAndItsDirection)
{
    const AppLocalizationsDe de;
    const SessionVideoOverlayLabels german = buildVideoOverlayLabels(de);
    EXPECT_EQ(german.speed, de.speed());
    EXPECT_EQ(german.sectorLabel(3), de.sectorLabel(3));
    EXPECT_EQ(german.corner, QLocale(u"de"_qs).toUpper(de.videoOverlayCornerLabel()));
    EXPECT_NE(german.dateLocaleName, buildVideoOverlayLabels(AppLocalizationsEn()).dateLocaleName);

    const AppLocalizationsAr ar;
    const SessionVideoOverlayLabels arabic = buildVideoOverlayLabels(ar);
    EXPECT_EQ(arabic.textDirection, OverlayTextDirection::rightToLeft);
    EXPECT_EQ(arabic.sectorLabel(7), ar.sectorLabel(7));
}

} // namespace
} // namespace quintrel
