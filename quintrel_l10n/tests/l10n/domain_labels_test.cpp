/*
 * Checks the functions that turn stored values, ids and enum cases into text for the reader, and
 * the number, date and size formats used beside them. Most expectations call a catalogue method
 * instead of quoting its text, so they check which message is chosen and stay valid when the
 * wording changes. Quoted texts are used where the composition matters: separators, isolates,
 * plurals and missing values. Where a function cannot name its input, the tests fix whether it
 * hands the input back or returns nullopt.
 */
#include "quintrel_core/features/gps/domain/gps_speed_moved_notice.h"
#include "quintrel_core/features/laps/domain/corner_speed_markers.h"
#include "quintrel_core/features/laps/domain/recorded_lap_channel.h"
#include "quintrel_core/features/session/domain/session_lap_summary.h"
#include "quintrel_core/features/session_import/domain/import_channel_inventory.h"
#include "quintrel_core/features/session_import/domain/import_warning.h"
#include "quintrel_core/features/settings/domain/delta_reference_kind.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_widget.h"
#include "quintrel_core/features/video_overlay/domain/video_overlay_layout_orientation.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/generated/app_localizations_en.h"
#include "quintrel_l10n/l10n/locale_formats.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Gives each test a fresh English catalogue. Tests about other languages create theirs by code.
class DomainLabels : public ::testing::Test {
protected:
    AppLocalizationsEn en;
};

TEST_F(DomainLabels, WeatherIsMatchedTrimmedAndCaselessElseShownAsStored)
{
    // Only the comparison trims and ignores case. A condition the catalogue does not know comes
    // back exactly as stored, so " Sunny " keeps its spaces.
    EXPECT_EQ(localizedWeatherConditionLabel("  WET ", en), en.weatherWet());
    EXPECT_EQ(localizedWeatherConditionLabel("dry", en), en.weatherDry());
    EXPECT_EQ(localizedWeatherConditionLabel(" Sunny ", en), " Sunny ");
}

TEST_F(DomainLabels, TheImportStandInCarReadsInTheReadersLanguageWhateverLanguageStoredIt)
{
    const auto de = createAppLocalizationsForCode("de");
    const auto ar = createAppLocalizationsForCode("ar");
    // The catalogues are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(de && ar);
    // "Imported" as stored now, and the German word an older import stored.
    for (const QString &stored : {QStringLiteral("Imported"), QStringLiteral("Importiert")}) {
        EXPECT_EQ(sessionCarDisplayName(stored, en), QStringLiteral("Imported"));
        EXPECT_EQ(sessionCarDisplayName(stored, *de), QStringLiteral("Importiert"));
        EXPECT_EQ(sessionCarDisplayName(stored, *ar), ar->sessionImportStandInCarName());
    }
    EXPECT_EQ(sessionCarDisplayName(QStringLiteral("Rotax Max"), *de), QStringLiteral("Rotax Max"));
    // The match is exact, capitals included: a lower-case "imported" counts as a car's own name
    // and is not translated.
    EXPECT_EQ(sessionCarDisplayName(QStringLiteral("imported"), *de), QStringLiteral("imported"));
}

TEST_F(DomainLabels, NamesAreListedWithTheLanguagesOwnSeparatorEachIsolated)
{
    // The expected names carry isolates in every language tried, English included, so a file name
    // cannot disturb the order of the list around it.
    const QString a = QChar(0x2068) + QStringLiteral("GX02.MP4") + QChar(0x2069);
    const QString b = QChar(0x2068) + QStringLiteral("GX03.MP4") + QChar(0x2069);
    struct Case {
        const char *code;
        QString separator;
    };
    // The Arabic comma is followed by a space, while the ideographic comma of Japanese and Chinese
    // is not. A list of one name has no separator at all.
    for (const Case &c : {Case{"en", ", "}, Case{"de", ", "}, Case{"ar", QString(QChar(0x060C)) + ' '}, Case{"ja", QChar(0x3001)},
             Case{"zh", QChar(0x3001)}}) {
        const auto l10n = createAppLocalizationsForCode(c.code);
        ASSERT_TRUE(l10n) << c.code;
        EXPECT_EQ(joinedNameList({"GX02.MP4", "GX03.MP4"}, *l10n), a + c.separator + b) << c.code;
        EXPECT_EQ(joinedNameList({"GX02.MP4"}, *l10n), a) << c.code;
    }
}

TEST_F(DomainLabels, GenericCornerNamesReadAsTheCatalogueCornerNumberAndProperNamesStay)
{
    const auto de = createAppLocalizationsForCode("de");
    ASSERT_TRUE(de);
    EXPECT_EQ(trackCornerDisplayName(QStringLiteral("Turn 1"), *de), de->analysisTimeLostCorner(1));
    // Spaces around the name and its case do not matter: " turn 12 " is read as corner number 12.
    EXPECT_EQ(trackCornerDisplayName(QStringLiteral(" turn 12 "), en), en.analysisTimeLostCorner(12));
    // A name is generic only if it is the word and a number and nothing more. "Turn 1 Hairpin" has
    // text after the number and "Turnberry" has no number, so both stay as they are.
    for (const char *kept : {"Eau Rouge", "Turn 1 Hairpin", "Turnberry", "Eau Rouge / Raidillon"})
        EXPECT_EQ(trackCornerDisplayName(QString::fromLatin1(kept), *de), QString::fromLatin1(kept));

    // A corner the data names after two curated ones: each generic part reads as the number,
    // as the map's corner label over the lap says it.
    const auto ar = createAppLocalizationsForCode("ar");
    ASSERT_TRUE(ar);
    const QString slash = QStringLiteral(" / ");
    // The name is taken apart at " / " and each part is judged alone. In "Turn 4 / Hairpin" the
    // first part becomes the Arabic label for corner 4 and the second is kept.
    const struct {
        const char *name;
        QString shown;
    } combined[] = {{"Turn 6 / Turn 11", ar->analysisTimeLostCorner(6) + slash + ar->analysisTimeLostCorner(11)},
                    {"Turn 4 / Hairpin", ar->analysisTimeLostCorner(4) + slash + QStringLiteral("Hairpin")}};
    for (const auto &c : combined) {
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(trackCornerDisplayName(name, *ar), c.shown) << c.name;
        EXPECT_EQ(cornerStretchLabel(std::nullopt, name), c.shown) << c.name;
    }
}

TEST_F(DomainLabels, TraceIdsAndOverlayChannels)
{
    // After the "recorded." prefix comes the channel's own name. An id without a label gives
    // nullopt, not the raw id, which leaves the fallback to the caller.
    EXPECT_EQ(canonicalTraceChannelLabel(en, "recorded.oilTemperature"), en.canBusTargetOilTemperature());
    EXPECT_EQ(canonicalTraceChannelLabel(en, "recorded.noSuchChannel"), std::nullopt);
    EXPECT_EQ(canonicalTraceChannelLabel(en, "speed"), std::nullopt);
    EXPECT_EQ(canonicalTraceChannelLabel(en, "lateral_g"), en.analysisTraceLateral());
    // The id and its label differ here: "out_of_shape" is shown as the slip angle.
    EXPECT_EQ(canonicalTraceChannelLabel(en, "out_of_shape"), en.analysisTraceSlipAngle());
    EXPECT_EQ(canonicalTraceChannelLabel(en, "tyre_temperature_rl_c"), en.canBusTargetTyreTemperatureRl());

    EXPECT_EQ(overlayChannelLabel("recorded.batteryVoltage", en), en.batteryVoltage());
    // A "can." id has no catalogue text, so the label is made from the id: the prefix goes and the
    // underscores become spaces.
    EXPECT_EQ(overlayChannelLabel("can.oil_temp_sump", en), "oil temp sump");
    // With nothing after the prefix the whole id is kept, as the label would otherwise be empty.
    EXPECT_EQ(overlayChannelLabel("can.", en), "can.");

    // Both widgets are of type metricValue, so the type alone cannot name them: the first takes
    // its label from its channel, the second from its metric. The rev lights widget below sets
    // neither and is named by its type.
    SessionVideoLayoutWidget byChannel(OverlayWidgetType::metricValue, OverlayFormulaPlacement{});
    byChannel.channelId = QStringLiteral("recorded.heading");
    EXPECT_EQ(overlayWidgetLabel(byChannel, en), en.recordedChannelHeading());
    SessionVideoLayoutWidget byMetric(OverlayWidgetType::metricValue, OverlayFormulaPlacement{});
    byMetric.metric = OverlayMetric::sessionBestLap;
    EXPECT_EQ(overlayWidgetLabel(byMetric, en), en.sessionBest());
    EXPECT_EQ(overlayWidgetLabel({OverlayWidgetType::revLights, OverlayFormulaPlacement{}}, en), "Rev lights");
    EXPECT_EQ(videoOverlayOrientationLabel(VideoOverlayLayoutOrientation::portrait, en), en.videoLayoutPortraitFrame());
}

TEST_F(DomainLabels, BuiltInLayoutNamesOnlyForKnownSlugs)
{
    EXPECT_EQ(builtInVideoLayoutName(en, QStringLiteral("builtin:minimal")), en.videoLayoutBuiltinMinimalName());
    EXPECT_EQ(builtInVideoLayoutSubtitle(en, QStringLiteral("builtin:vertical")), en.videoLayoutBuiltinVerticalSubtitle());
    // Having the prefix is not enough: an empty slug and an unknown one both give nullopt. The
    // next checks do the same for a known slug without its prefix and for a layout without an id.
    EXPECT_EQ(builtInVideoLayoutName(en, QStringLiteral("builtin:")), std::nullopt);
    EXPECT_EQ(builtInVideoLayoutName(en, QStringLiteral("builtin:wide")), std::nullopt);
    EXPECT_EQ(builtInVideoLayoutName(en, QStringLiteral("minimal")), std::nullopt);
    EXPECT_EQ(builtInVideoLayoutName(en, std::nullopt), std::nullopt);
}

TEST_F(DomainLabels, LapsAndDeltaReferences)
{
    SessionLapSummary lap;
    lap.number = 7;
    EXPECT_EQ(SessionLapSummaryLocalizations::localizedLabel(lap, en), "Lap 7");
    // The number 7 is still set, but an out lap is labelled by its type and does not show it.
    lap.type = SessionLapType::out;
    EXPECT_EQ(SessionLapSummaryLocalizations::localizedLabel(lap, en), en.outLap());
    // Given only the type, there is no number to show, so a timed lap reads as the general word
    // for a lap.
    EXPECT_EQ(SessionLapTypeLocalizations::localizedLabel(SessionLapType::timed, en), en.lapLabel());

    const auto labels = deltaLabelsByReferenceKind(en);
    // The entries are read by index up to 7 below, so a shorter list has to stop the test here.
    ASSERT_EQ(labels.size(), 8u);
    EXPECT_EQ(labels[0], (std::pair<QString, QString>("sessionBest", en.videoOverlayDeltaVsSessionBest())));
    // The last four kinds share one text, so only the key in first tells them apart. A reader of
    // the list must not look up a kind by its label.
    for (size_t i = 4; i < 8; ++i)
        EXPECT_EQ(labels[i].second, "vs friend") << labels[i].first.toStdString();
    EXPECT_EQ(labels[7].first, "leaderboardLap");
}

TEST_F(DomainLabels, ImportWarningsAndGpsNotice)
{
    // The warning carries no count, and the text shows 0 in its place.
    EXPECT_EQ(importWarningText({ImportWarningKind::lapCountFromSummary, std::nullopt, QStringLiteral("laps.csv")}, en),
              "Laps read from laps.csv: 0");
    // A count of 1 takes the singular form: "1 extra channel", "was".
    EXPECT_EQ(importWarningText(ImportWarning::counted(ImportWarningKind::extraChannelsDropped, 1), en),
              "1 extra channel in the file was not imported.");
    // Without a file name the message is still built, with an empty text where the name would
    // stand, hence the space at the end.
    EXPECT_EQ(importWarningText(ImportWarning::of(ImportWarningKind::noGpsData), en), "No GPS data in ");
    EXPECT_EQ(importWarningText(ImportWarning::of(ImportWarningKind::gpxWholeSecondTimes), en),
              en.sessionImportWarningGpxWholeSeconds());
    // The second value is the count of laps with data and total is the number the archive lists: 1
    // of 10.
    ImportWarning held{ImportWarningKind::archiveLapsBeyondData, 1};
    held.total = 10;
    EXPECT_EQ(importWarningText(held, en), "The archive lists 10 laps but holds the data of only 1 of them.");

    // An unrecognised file names what was tried and, when a reader took it up, why it refused.
    const QString fsi(QChar(0x2068));
    const QString pdi(QChar(0x2069));
    // The refusal chooses the longer wording, and the format named in it is the one that heads
    // formatsTried. File name and refusal are isolated even in English, since both come from
    // outside the catalogue.
    ImportWarning refused{ImportWarningKind::unrecognisedFile, std::nullopt, QStringLiteral("run.csv")};
    refused.formatsTried = {"TrackAddict", "AiM CSV"};
    refused.refusal = QStringLiteral("no telemetry rows");
    EXPECT_EQ(importWarningText(refused, en), fsi + "run.csv" + pdi + " looks like a TrackAddict log, but could not be read: "
                                                  + fsi + "no telemetry rows" + pdi + ". Formats tried: TrackAddict, AiM CSV");
    // Formats were tried but no refusal is set, so the text says that the format is not one that
    // is read.
    ImportWarning unknown{ImportWarningKind::unrecognisedFile, std::nullopt, QStringLiteral("notes.txt")};
    unknown.formatsTried = {"GPX", "NMEA"};
    EXPECT_EQ(importWarningText(unknown, en),
              fsi + "notes.txt" + pdi + " is not in a format Quintrel reads. Formats tried: GPX, NMEA");
    // With neither formats nor a refusal, only the short text with the plain file name is left.
    EXPECT_EQ(importWarningText({ImportWarningKind::unrecognisedFile, std::nullopt, QStringLiteral("a.txt")}, en),
              "Unrecognised file: a.txt");
    EXPECT_EQ(importWarningText({ImportWarningKind::fileTooLarge, std::nullopt, QStringLiteral("huge.rcz")}, en),
              "File too large to import: huge.rcz");

    // A clock set back is named as the log's clock read before and after the step.
    ImportWarning setBack = ImportWarning::counted(ImportWarningKind::clockSteppedBack, 1);
    // The pair holds the clock before and after the step in milliseconds, shown to the nearest
    // tenth: 163,449 is 2:43.449 and reads 2:43.4, while 133,450 is 2:13.450 and reads 2:13.5.
    setBack.clockStepMs = {163'449, 133'450};
    // The times are isolated: in Arabic a time read before the start keeps its minus in front.
    const auto iso = [](const char *text) { return QChar(0x2068) + QString::fromUtf8(text) + QChar(0x2069); };
    EXPECT_EQ(importWarningText(setBack, en), en.sessionImportWarningClockSteppedBack(iso("2:43.4"), iso("2:13.5")));
    EXPECT_TRUE(importWarningText(setBack, en).startsWith("The log's clock jumps back from " + iso("2:43.4") + " to "
                                                         + iso("2:13.5") + "."));
    // More than one step adds a second sentence after a space; with a count of 1 it is absent.
    setBack.count = 3;
    // Hours appear only when needed: 3,725,000 ms is 1 h 2 min 5 s, shown as 1:02:05.0. A time
    // before the start keeps its sign, so -20,000 ms is -0:20.0.
    setBack.clockStepMs = {3'725'000, -20'000};
    EXPECT_EQ(importWarningText(setBack, en), en.sessionImportWarningClockSteppedBack(iso("1:02:05.0"), iso("-0:20.0")) + " "
                                                  + en.sessionImportWarningClockSteppedBackAgain());

    // Equal ends are shown as one figure, different ends as a range from 80 to 140.
    EXPECT_EQ(gpsSpeedTimingNoticeLabel({120, 120}, en), en.gpsSpeedTimingMoved(120));
    EXPECT_EQ(gpsSpeedTimingNoticeLabel({80, 140}, en), en.gpsSpeedTimingMovedRange(80, 140));
}

TEST_F(DomainLabels, ImportChannelTargetsAndSources)
{
    EXPECT_EQ(importChannelTargetLabel(ImportChannelTarget::rpm, en), "Engine RPM");
    EXPECT_EQ(importChannelTargetLabel(ImportChannelTarget::oilTemperature, en), en.canBusTargetOilTemperature());
    // Boost pressure has the label of manifold relative pressure, so the two texts must stay the
    // same.
    EXPECT_EQ(importChannelTargetLabel(ImportChannelTarget::boostPressure, en),
              en.canBusTargetManifoldRelativePressure());
    // An extra channel is called what the file calls it, underscores included; a canonical one
    // gets its catalogue label. No source gives no label.
    EXPECT_EQ(importChannelSourceLabel(ImportExtraChannelRef{"oil_temp_2"}, en), "oil_temp_2");
    EXPECT_EQ(importChannelSourceLabel(ImportCanonicalChannelRef{ImportChannelTarget::gear}, en), en.sessionImportChannelTargetGear());
    EXPECT_EQ(importChannelSourceLabel(std::nullopt, en), std::nullopt);
}

TEST_F(DomainLabels, ImportChannelSummaryFollowsTheMapping)
{
    // Each entry holds the source, its unit, the number of samples, the smallest and largest value
    // and, if there is one, the file's own name for the channel.
    const ImportChannelInventory inventory{{
        {ImportCanonicalChannelRef{ImportChannelTarget::rpm}, "rpm", 10, 800, 7200, QStringLiteral("Engine Speed")},
        {ImportCanonicalChannelRef{ImportChannelTarget::brake}, "%", 10, 0, 100, std::nullopt},
        {ImportExtraChannelRef{"oil_temp_2"}, "C", 5, 80, 110, std::nullopt},
    }};
    // With no decisions made, a target takes the source of its own kind. Engine speed shows the
    // file's name after "Auto", brake has no such name and shows "Auto" alone, and gear has no
    // source in this inventory.
    const ImportChannelMapping automatic;
    EXPECT_EQ(importChannelSourceSummary(ImportChannelTarget::rpm, inventory, automatic, en),
              QStringLiteral(u"Auto · \u2068Engine Speed\u2069"));
    EXPECT_EQ(importChannelSourceSummary(ImportChannelTarget::brake, inventory, automatic, en), "Auto");
    EXPECT_EQ(importChannelSourceSummary(ImportChannelTarget::gear, inventory, automatic, en), "Not mapped");

    // The assignment comes back as a new mapping and automatic stays empty, which the later cases
    // rely on when they start from it again. A source chosen this way is shown without "Auto".
    const auto decided = automatic.withAssignment(ImportChannelTarget::oilTemperature, ImportExtraChannelRef{"oil_temp_2"});
    EXPECT_EQ(importChannelSourceSummary(ImportChannelTarget::oilTemperature, inventory, decided, en), "oil_temp_2");
    // Taking brake's data for the throttle leaves brake without a source.
    const auto taken = automatic.withAssignment(ImportChannelTarget::throttlePlate,
                                                ImportCanonicalChannelRef{ImportChannelTarget::brake});
    EXPECT_EQ(importChannelSourceSummary(ImportChannelTarget::throttlePlate, inventory, taken, en), en.sessionImportChannelTargetBrake());
    EXPECT_EQ(importChannelSourceSummary(ImportChannelTarget::brake, inventory, taken, en), "Not mapped");
    // A decision naming a source this file does not have maps nothing.
    const auto stale = automatic.withAssignment(ImportChannelTarget::rpm, ImportExtraChannelRef{"gone"});
    EXPECT_EQ(importChannelSourceSummary(ImportChannelTarget::rpm, inventory, stale, en), "Not mapped");
}

TEST_F(DomainLabels, ImportChannelDetailLines)
{
    const AppLocale english{"en", {}, {}};
    // This range is shown with two decimals, 0.50 to 3.25, while the wide one below, 800 to 7,200,
    // has none. With no name from the file, the unit opens the line.
    ImportBindableChannel small{ImportExtraChannelRef{"x"}, "bar", 42, 0.5, 3.25, std::nullopt};
    // Each part keeps its own direction, so a unit from the file cannot reorder the range beside it.
    EXPECT_EQ(importChannelDetail(small, en, english),
              QStringLiteral(u"\u2068bar\u2069 · \u2068Range 0.50 to 3.25\u2069 · \u206842 samples\u2069"));
    // The words come from the catalogue and the number format from the locale: English text with
    // German decimal commas.
    EXPECT_EQ(importChannelDetail(small, en, AppLocale{"de", {}, {}}),
              QStringLiteral(u"\u2068bar\u2069 · \u2068Range 0,50 to 3,25\u2069 · \u206842 samples\u2069"));
    // The file's name "rpm" and the unit "RPM" differ only in case, and the line shows them as one
    // part, "rpm", not as two.
    const ImportBindableChannel wide{ImportCanonicalChannelRef{ImportChannelTarget::rpm}, "RPM", 7, 800, 7200,
                                     QStringLiteral("rpm")};
    EXPECT_EQ(importChannelDetail(wide, en, english),
              QStringLiteral(u"\u2068rpm\u2069 · \u2068Range 800 to 7,200\u2069 · \u20687 samples\u2069"));
    // An empty unit leaves out its part, separator included, so the range becomes the first part.
    small.unit.clear();
    // A largest value that is not a number must not spoil the other end, which still reads 0.50.
    // How the range goes on is left open.
    small.maxValue = std::nan("");
    EXPECT_EQ(importChannelDetail(small, en, english).section(" · ", 0, 0).startsWith(QStringLiteral(u"\u2068Range 0.50")),
              true);
}

TEST(LocaleFormats, DecimalsPercentsAndDatesFollowTheLocale)
{
    // The first argument after the value is the number of decimals. They are padded and grouped as
    // the locale does it, so 7200 reads 7,200 in English.
    EXPECT_EQ(formatLocaleDecimal(3.25, 2, "en"), "3.25");
    EXPECT_EQ(formatLocaleDecimal(3.25, 2, "de"), "3,25");
    EXPECT_EQ(formatLocaleDecimal(7200, 0, "en"), "7,200");
    // The value is a fraction, not a percentage: 0.42 gives 42%.
    EXPECT_EQ(formatLocalePercent(0.42, "en"), "42%");
    // French puts a no-break space before the sign, so the figure and the sign cannot be split
    // over two lines.
    EXPECT_EQ(formatLocalePercent(0.42, "fr"), QString::fromUtf8("42\u00a0%"));
    // The skeleton only names the fields wanted. Their order and punctuation come from the locale:
    // month first in English, day first in German.
    EXPECT_EQ(formatLocaleDateSkeleton(QDate(2026, 3, 27), "yMMMd", "en"), "Mar 27, 2026");
    EXPECT_EQ(formatLocaleDateSkeleton(QDate(2026, 3, 27), "yMMMd", "de"), QString::fromUtf8("27. März 2026"));
    // Arabic dates and numbers take the Latin digits its lap times and messages have
    for (const QString &text : {formatLocaleDateSkeleton(QDate(2026, 3, 27), "yMMMd", "ar"),
             formatLocaleDecimal(3.25, 2, "ar"), formatLocalePercent(0.42, "ar")}) {
        // Each of the three texts contains a 2 when written in Latin digits. Without this check an
        // empty text would pass the loop below.
        EXPECT_TRUE(text.contains(u'2')) << text.toStdString();
        for (const QChar c : text)
            EXPECT_FALSE(c.unicode() >= 0x0660 && c.unicode() <= 0x0669) << text.toStdString();
    }
}

TEST(LocaleFormats, StorageBytesChooseTheUnitAndOneDecimalBelowTen)
{
    // Units step by 1024, and one decimal is kept below ten: 1536 / 1024 is 1.5, while 10 * 1024
    // gives a plain 10 KB. A plain count of bytes has no decimal, and a negative one reads as 0 B.
    // Terabytes are the last step, so 2048 of them stay 2,048 TB.
    const struct {
        qint64 bytes;
        const char *locale;
        const char *text;
    } cases[] = {
        {0, "en", "0 B"},
        {-5, "en", "0 B"},
        {1023, "en", "1,023 B"},
        {1024, "en", "1.0 KB"},
        {1536, "de", "1,5 KB"},
        {10 * 1024, "en", "10 KB"},
        {512LL * 1024 * 1024, "en", "512 MB"},
        {3LL * 1024 * 1024 * 1024 / 2, "en", "1.5 GB"},
        {2048LL * 1024 * 1024 * 1024 * 1024, "en", "2,048 TB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatStorageBytes(c.bytes, c.locale), QString::fromUtf8(c.text)) << c.bytes;
    // The seconds are cut off, not rounded: 07:05:59 stays 07:05.
    EXPECT_EQ(formatSessionHistoryTime(QDateTime(QDate(2026, 5, 1), QTime(7, 5, 59))), "07:05");
}

} // namespace
} // namespace quintrel
