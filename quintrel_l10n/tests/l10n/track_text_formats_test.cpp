/*
 * One fixed start time is formatted for several locales, and the results are followed into the
 * texts drawn over a video. Labels carry a locale name and an optional 24-hour choice, and
 * TrackTextFormatsCache turns them into a formats object. The last test hands that object to
 * resolveSessionVideoTrackOverlayText with a layout and a source. The cache remembers what it was
 * asked, which the tests observe by counting logged warnings.
 */
#include "quintrel_core/features/session_playback/presentation/session_video_track_text.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/track_text_formats.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Zoneless readings are flagged UTC and formatted in UTC, so the machine's zone never applies.
const QDateTime kTrackTextStart(QDate(2026, 1, 5), QTime(15, 7, 9), Qt::UTC);

// Sets just the two fields these tests vary and leaves the rest at their defaults. Without
// always24 the locale decides on the clock: en_US gives 3:07 PM, but 15:07 once true is passed.
SessionVideoOverlayLabels trackTextLabels(const QString &locale, std::optional<bool> always24 = std::nullopt)
{
    SessionVideoOverlayLabels labels;
    labels.dateLocaleName = locale;
    labels.alwaysUse24HourFormat = always24;
    return labels;
}

TEST(TrackTextFormats, SkeletonsFollowEachLocale)
{
    TrackTextFormatsCache cache;
    const auto en = cache.of(trackTextLabels(QStringLiteral("en_US")));
    // English and German texts with letters are compared in their drawn form, which is in
    // capitals. The bare 24-hour times are compared as the formats return them.
    EXPECT_EQ(trackTextDrawnForm(en->shortDate(kTrackTextStart, true)), QStringLiteral("MON, JAN 5, 2026"));
    EXPECT_EQ(trackTextDrawnForm(en->shortDate(kTrackTextStart, false)), QStringLiteral("JAN 5, 2026"));
    EXPECT_EQ(trackTextDrawnForm(en->longDate(kTrackTextStart, true)), QStringLiteral("MONDAY, JANUARY 5, 2026"));
    EXPECT_EQ(trackTextDrawnForm(en->time(kTrackTextStart)), QStringLiteral("3:07 PM"));
    EXPECT_EQ(trackTextDrawnForm(en->clock(kTrackTextStart)), QStringLiteral("3:07:09 PM"));
    // Same cache and same locale, but another 24-hour choice. The locale name alone cannot
    // identify a cached entry, or this would return the 3:07 PM formats from above.
    EXPECT_EQ(cache.of(trackTextLabels(QStringLiteral("en_US"), true))->time(kTrackTextStart), QStringLiteral("15:07"));

    const auto de = cache.of(trackTextLabels(QStringLiteral("de_DE")));
    EXPECT_FALSE(de->fellBack());
    // No 24-hour choice was given, so 15:07 comes from the German locale itself.
    EXPECT_EQ(de->time(kTrackTextStart), QStringLiteral("15:07"));
    EXPECT_EQ(trackTextDrawnForm(de->longDate(kTrackTextStart, false)), QStringLiteral("5. JANUAR 2026"));

    // Right to left, with the locale's own digits switched off.
    const auto ar = cache.of(trackTextLabels(QStringLiteral("ar_EG")));
    EXPECT_FALSE(ar->fellBack());
    // Only the run of digits is checked, which leaves the locale's wording for the half of the
    // day, and any marks around it, open.
    const QString arTime = ar->clock(kTrackTextStart);
    EXPECT_TRUE(arTime.contains(QStringLiteral("3:07:09"))) << arTime.toStdString();
    const QString arDate = ar->shortDate(kTrackTextStart, true);
    EXPECT_TRUE(arDate.contains(QStringLiteral("2026"))) << arDate.toStdString();
    // U+0660 to U+0669 are the Arabic-Indic digits. A single one in either text fails the test.
    for (const QChar c : arDate + arTime)
        EXPECT_FALSE(c.unicode() >= 0x0660 && c.unicode() <= 0x0669);
}

TEST(TrackTextFormats, UnknownLocaleFallsBackToEnglishAndWarnsOnce)
{
    // The scope must exist before the first request, since that is the one expected to log.
    testing::LoggingTestScope logs;
    TrackTextFormatsCache cache;
    const auto formats = cache.of(trackTextLabels(QStringLiteral("xx_YY")));
    EXPECT_TRUE(formats->fellBack());
    // The name reported is that of the locale in use, not the one that was asked for.
    EXPECT_EQ(formats->localeName(), QStringLiteral("en_US"));
    EXPECT_EQ(trackTextDrawnForm(formats->time(kTrackTextStart)), QStringLiteral("3:07 PM"));
    // The same unknown name again: this request must not add a second warning.
    cache.of(trackTextLabels(QStringLiteral("xx_YY")));
    // The whole message text is matched, so rewording the warning where it is logged brings this
    // count to 0 and fails the test.
    int warnings = 0;
    for (const auto &entry : logs.entries())
        if (entry.message == QStringLiteral("Track overlay date locale unavailable; using a fallback."))
            ++warnings;
    EXPECT_EQ(warnings, 1);
}

TEST(TrackTextFormats, TheRunSharesOneCacheSoEveryOwnerGetsTheSameFormatsAndOneWarning)
{
    testing::LoggingTestScope logs;
    // The two references stand for owners that each fetch the cache through process() without
    // knowing of one another.
    TrackTextFormatsCache &exportCache = TrackTextFormatsCache::process();
    TrackTextFormatsCache &previewCache = TrackTextFormatsCache::process();
    EXPECT_EQ(exportCache.of(trackTextLabels(QStringLiteral("fr_FR"))),
              previewCache.of(trackTextLabels(QStringLiteral("fr_FR"))));
    // A name no other test asks for, so the run has not warned about it yet.
    exportCache.of(trackTextLabels(QStringLiteral("qq_ZZ")));
    // The second owner's request has to stay silent. If each owner had a cache of its own, the
    // count below would be 2.
    previewCache.of(trackTextLabels(QStringLiteral("qq_ZZ")));
    int warnings = 0;
    for (const auto &entry : logs.entries())
        if (entry.message == QStringLiteral("Track overlay date locale unavailable; using a fallback."))
            ++warnings;
    EXPECT_EQ(warnings, 1);
}

TEST(TrackTextFormats, TheCardsNameTheImportStandInCarInTheReadersLanguage)
{
    SessionVideoLayoutDocument layout(QStringLiteral("layout"));
    SessionVideoLayoutWidget card(OverlayWidgetType::trackDate, OverlayBoundsPlacement {});
    card.trackDateConfig.showCar = true;
    SessionVideoLayoutWidget intro(OverlayWidgetType::introTitle, OverlayBoundsPlacement {});
    // With the layout name switched off, the subtitle is expected to hold the car alone and can be
    // compared as a whole.
    intro.introTitleConfig.showLayoutName = false;
    intro.introTitleConfig.showCar = true;
    layout.widgets = {card, intro};
    // The German catalogue supplies a stored name and the Arabic one the expected names. Arabic
    // script has no capitals, so its catalogue text is compared unchanged, while the Latin names
    // are expected in capitals.
    const auto de = createAppLocalizationsForCode("de");
    const auto ar = createAppLocalizationsForCode("ar");
    struct Case {
        QString dateLocale;
        QString storedCar;
        QString shownCar;
    };
    TrackTextFormatsCache cache;
    for (const Case &c : {Case {QStringLiteral("de_DE"), QStringLiteral("Imported"), QStringLiteral("IMPORTIERT")},
                          Case {QStringLiteral("ar"), QStringLiteral("Imported"), ar->sessionImportStandInCarName()},
                          // Stored by an older build in the importer's words.
                          Case {QStringLiteral("ar_EG"), de->sessionImportStandInCarName(), ar->sessionImportStandInCarName()},
                          Case {QStringLiteral("en_GB"), QStringLiteral("Importiert"), QStringLiteral("IMPORTED")},
                          Case {QStringLiteral("de"), QStringLiteral("Rotax Max"), QStringLiteral("ROTAX MAX")}}) {
        const SessionVideoOverlayLabels labels = trackTextLabels(c.dateLocale);
        const SessionVideoTrackTextSource source {QStringLiteral("Ring"), std::nullopt, c.storedCar, kTrackTextStart, true};
        const auto texts = resolveSessionVideoTrackOverlayText(labels, layout, source, cache.of(labels));
        // The result and both of its parts can be absent, so they are asserted before the lines
        // below dereference them.
        ASSERT_TRUE(texts && texts->trackDate && texts->introTitle) << c.dateLocale.toStdString();
        EXPECT_EQ(texts->trackDate->carName, c.shownCar) << c.dateLocale.toStdString();
        EXPECT_EQ(texts->introTitle->subtitle, c.shownCar) << c.dateLocale.toStdString();
    }
}

} // namespace
} // namespace quintrel
