/*
 * Loads message catalogues by locale and checks which language class is chosen, how arguments are
 * placed in a text, and how the service swaps one catalogue for another. The lookup tests go from
 * a locale text through AppLocale::fromString to lookupAppLocalizations and inspect the object
 * that comes back. Others build a language class directly, since they are about its wording alone.
 * The last test drives LocalizationService, whose loaded catalogue and change count carry over
 * from step to step, so its calls must stay in order.
 */
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/generated/app_localizations_ar.h"
#include "quintrel_l10n/l10n/generated/app_localizations_en.h"
#include "quintrel_l10n/l10n/generated/app_localizations_hu.h"
#include "quintrel_l10n/l10n/generated/app_localizations_id.h"
#include "quintrel_l10n/l10n/generated/app_localizations_ja.h"
#include "quintrel_l10n/l10n/generated/app_localizations_pt.h"
#include "quintrel_l10n/l10n/generated/app_localizations_zh.h"
#include "quintrel_l10n/l10n/localization_service.h"
#include "quintrel_core/features/settings/domain/app_language_preference.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>


namespace quintrel {
namespace {

TEST(CatalogueLookup, EveryLanguageVariantGetsItsLanguageClass)
{
    // The region plays no part in the choice: en_GB gives the English class, whose localeName is
    // plain "en".
    const auto en = lookupAppLocalizations(AppLocale::fromString(u"en_GB"));
    EXPECT_NE(dynamic_cast<const AppLocalizationsEn *>(en.get()), nullptr);
    EXPECT_EQ(en->localeName(), "en");
    const auto pt = lookupAppLocalizations(AppLocale::fromString(u"pt_BR"));
    EXPECT_NE(dynamic_cast<const AppLocalizationsPt *>(pt.get()), nullptr);
    EXPECT_EQ(pt->localeName(), "pt");
    // A script and a region together are ignored too, so Traditional Chinese for Taiwan loads the
    // one Chinese class.
    const auto zh = lookupAppLocalizations(AppLocale::fromString(u"zh_Hant_TW"));
    EXPECT_NE(dynamic_cast<const AppLocalizationsZh *>(zh.get()), nullptr);
    EXPECT_EQ(zh->localeName(), "zh");
}

TEST(CatalogueLookup, AllFourteenCodesInOrder)
{
    // The order is compared as well as the content, so a new language has to be entered here at
    // the place supportedAppLocales gives it.
    const QStringList expected = {"ar", "de", "en", "es", "fr", "hu", "id", "it", "ja", "nl", "pl", "pt", "th", "zh"};
    QStringList codes;
    for (const AppLocale &locale : supportedAppLocales()) {
        codes << locale.languageCode;
        EXPECT_EQ(lookupAppLocalizations(locale)->localeName(), locale.languageCode);
    }
    EXPECT_EQ(codes, expected);
}

TEST(CatalogueLookup, DeprecatedCodeInIsIndonesianButIwIsRefused)
{
    // "in" is the old ISO code for Indonesian and loads the class named "id". "iw", the old code
    // for Hebrew, has no catalogue to lead to, so the lookup throws.
    const auto id = lookupAppLocalizations(AppLocale::fromString(u"in"));
    EXPECT_NE(dynamic_cast<const AppLocalizationsId *>(id.get()), nullptr);
    EXPECT_EQ(id->localeName(), "id");

    AppLocalizationsDelegate delegate;
    EXPECT_FALSE(delegate.shouldReload(delegate));

    // Caught by hand because the message text is checked too. It quotes the locale as it was asked
    // for, "iw_IL", and not under the newer code "he".
    try {
        lookupAppLocalizations(AppLocale::fromString(u"iw_IL"));
        FAIL() << "iw must not load";
    } catch (const AppLocalizationsLoadError &error) {
        EXPECT_STREQ(error.what(),
                     "AppLocalizations.delegate failed to load unsupported locale \"iw_IL\". This is likely an issue "
                     "with the localizations generation tool. Please file an issue on GitHub with a reproducible "
                     "sample app and the gen-l10n configuration that was used.");
    }
}

TEST(CatalogueLookup, MessagesAreReachableByIdAndHoldTheirTexts)
{
    // Every message of the English file reaches the catalogue.
    QFile english(QString::fromUtf8(QUINTREL_SOURCE_DIR) + QStringLiteral("/quintrel_l10n/messages/en.json"));
    // Stops here if the file cannot be opened; otherwise the count below would be compared with an
    // empty object.
    ASSERT_TRUE(english.open(QIODevice::ReadOnly));
    const QJsonObject messages = QJsonDocument::fromJson(english.readAll()).object().value(u"messages").toObject();
    // A message added to the JSON file but not to the generated classes makes these two numbers
    // differ.
    EXPECT_EQ(AppLocalizations::messageCount, int(messages.size()));
    const int index = AppLocalizations::indexOfMessage("desktopQuitTitle");
    // indexOfMessage answers -1 for an unknown id, so the test must stop before such an index
    // reaches messageInfo.
    ASSERT_GE(index, 0);
    EXPECT_STREQ(AppLocalizations::messageInfo(index).id, "desktopQuitTitle");
    EXPECT_EQ(AppLocalizations::indexOfMessage("noSuchMessage"), -1);

    AppLocalizationsEn en;
    EXPECT_EQ(en.desktopQuitTitle(), "Quit Quintrel?");
    EXPECT_EQ(en.appVersionLabel("2.4.1", "118"), "Version 2.4.1 (118)");
    // An empty argument leaves the text around it as it is, which is why two spaces stand between
    // the dots.
    EXPECT_EQ(en.desktopSessionTimelineEntryNoLap("10:00", ""), "10:00 ·  · No timed laps");
    EXPECT_EQ(en.dayCoachSessionLabel(12), "Session 12");
    EXPECT_EQ(en.desktopLapAnalysisDrawnLapLimit(9), "Up to 6 laps can be compared at once. Hide a lap to show another.");
}

// Languages that put an argument elsewhere than English does still insert every one.
TEST(CatalogueLookup, ArgumentsStandWhereTheirLanguagePutsThem)
{
    AppLocalizationsHu hu;
    AppLocalizationsZh zh;
    AppLocalizationsJa ja;
    AppLocalizationsAr ar;
    // The same number 3 opens the Hungarian text, "3. szakasz", and stands in the middle of the
    // Chinese one, "第 3 节".
    const std::pair<QString, QString> cases[] = {
        {hu.dayCoachSessionLabel(3), QStringLiteral("3. szakasz")},
        {zh.dayCoachSessionLabel(3), QStringLiteral("第 3 节")},
        {hu.desktopDayImportMatchWithSession("90%", 2), QStringLiteral("90% egyezés: 2. szakasz")},
        {ja.desktopSortBy("Lap"), QStringLiteral("Lapで並べ替え")},
        {zh.desktopSortBy("Lap"), QStringLiteral("按Lap排序")},
        {ja.desktopFastestLapRowSemanticLabel("T", "C", "D"), QStringLiteral("T、C、D")},
        // Arabic isolates each inserted name.
        {ar.desktopFastestLapRowSemanticLabel("T", "C", "D"),
            QStringLiteral("\u2068T\u2069، \u2068C\u2069، \u2068D\u2069")},
    };
    for (const auto &[shown, expected] : cases)
        EXPECT_EQ(shown, expected);
}

TEST(CatalogueLookup, RightToLeftSentencesIsolateEachInsertedTextAndNoCount)
{
    const auto ar = lookupAppLocalizations(AppLocale::fromString(u"ar"));
    const auto en = lookupAppLocalizations(AppLocale::fromString(u"en"));
    // FSI opens an isolate that takes its direction from its own content, LRI opens one that is
    // always left to right, and PDI closes either.
    const QChar fsi(0x2068), pdi(0x2069), lri(0x2066);
    // A signed figure, a size and a Latin name, each in a pair of its own.
    const QString subtitle = ar->desktopLapAnalysisLapSubtitle("+13.41", "320×240");
    // Without a pair of its own, the plus sign could be drawn on the other side of the figure in a
    // right-to-left sentence.
    EXPECT_TRUE(subtitle.contains(fsi + QStringLiteral("+13.41") + pdi)) << subtitle.toStdString();
    EXPECT_TRUE(subtitle.contains(fsi + QStringLiteral("320×240") + pdi)) << subtitle.toStdString();
    EXPECT_EQ(ar->sessionImportedFrom("AiM CSV").count(fsi), 1);
    // A count goes in as digits; a value its caller isolated keeps its one pair; an empty
    // value inserts nothing.
    EXPECT_EQ(ar->backgroundTaskProgressStatus("x", 42).count(fsi), 1);
    // The count of one above does not tell which argument was isolated; this shows that it was not
    // the 42.
    EXPECT_FALSE(ar->backgroundTaskProgressStatus("x", 42).contains(fsi + QStringLiteral("42")));
    // Closing marks are counted because the caller opened with LRI, not FSI. A second wrapping
    // would make two of them.
    EXPECT_EQ(ar->sessionImportedFrom(lri + QStringLiteral("AiM") + pdi).count(pdi), 1);
    EXPECT_FALSE(ar->sessionImportedFrom(QString()).contains(fsi));
    // A text that is stored as a name gets no marks; left-to-right languages insert as they are.
    EXPECT_FALSE(ar->videoLayoutCopyName("Track").contains(fsi));
    EXPECT_EQ(en->desktopLapAnalysisLapSubtitle("+13.41", "Spa"), "+13.41 · Spa");
}

TEST(CatalogueLookup, PromptKeepsItsLinesWithAnEmptyCommand)
{
    AppLocalizationsEn en;
    const QString prompt = en.agentAccessConnectPrompt("http://127.0.0.1:1/mcp", "k3y", "");
    // The line count is fixed even though the command is empty, so its place in the prompt stays
    // as a blank line.
    EXPECT_EQ(prompt.count(u'\n'), 16);
    EXPECT_TRUE(prompt.contains("Header: Authorization: Bearer k3y\n"));
    EXPECT_TRUE(prompt.contains("If you are Claude Code, run this command:\n\n"));
}

TEST(LocalizationService, LoadsTheCatalogueAndSignalsChanges)
{
    LocalizationService service;
    // Until a locale is set, of() returns null while l10n() throws, so code that may run before
    // the first load has to ask of().
    EXPECT_EQ(service.of(), nullptr);
    EXPECT_THROW(service.l10n(), std::logic_error);

    int changed = 0;
    // Connected before the first load so that this load is counted as well.
    QObject::connect(&service, &LocalizationService::catalogueChanged, [&] { ++changed; });
    // With the system preference the passed list decides: de_AT resolves to "de", and loading it
    // is the first change.
    service.applyLanguagePreference(AppLanguagePreference::system, QList<AppLocale>{AppLocale::fromString(u"de_AT")});
    EXPECT_EQ(service.l10n().localeName(), "de");
    service.setLocale(AppLocale::fromString(u"de")); // same locale: nothing to reload
    EXPECT_EQ(changed, 1);

    // A locale that cannot be loaded throws and leaves the German catalogue in place.
    EXPECT_THROW(service.setLocale(AppLocale::fromString(u"he")), AppLocalizationsLoadError);
    EXPECT_EQ(service.l10n().localeName(), "de");
    // A fixed language does not need the system's list, so none is given. The total of 2 counts
    // German and Thai; neither the repeated "de" nor the failed "he" raised the signal.
    service.applyLanguagePreference(AppLanguagePreference::thai, std::nullopt);
    EXPECT_EQ(service.l10n().localeName(), "th");
    EXPECT_EQ(changed, 2);
}

} // namespace
} // namespace quintrel
