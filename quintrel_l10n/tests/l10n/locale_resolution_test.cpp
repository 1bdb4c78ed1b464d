/*
 * Checks how a list of preferred locales is reduced to one supported language, how locale texts
 * are read and written, and what each language setting stands for. AppLocale::fromString feeds the
 * resolution, which goes through the preferences in order and falls back to English.
 */
#include "quintrel_core/features/settings/domain/app_language_preference.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/generated/app_localizations_de.h"
#include "quintrel_l10n/l10n/generated/app_localizations_en.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The result is optional so that an empty list and no list at all can both stand in the table
// below.
std::optional<QList<AppLocale>> locales(std::initializer_list<const char16_t *> names)
{
    QList<AppLocale> list;
    for (const char16_t *name : names)
        list.append(AppLocale::fromString(QStringView(name)));
    return list;
}

TEST(LocaleResolution, FirstSupportedPreferredLocaleWins)
{
    const QList<AppLocale> supported = supportedAppLocales();
    // Order decides, not closeness: for sv_SE, nl_NL, de_DE the first has no catalogue, so Dutch
    // wins and German is not reached. A region does not prevent a match, as fr_CA gives "fr", and
    // the old code in in_ID gives "id".
    struct Case {
        std::optional<QList<AppLocale>> preferred;
        const char *expected;
    } cases[] = {
        {locales({u"fr_CA", u"en_US"}), "fr"},
        {locales({u"en_US", u"fr_CA"}), "en"},
        {locales({u"sv_SE", u"he_IL"}), "en"},
        {locales({}), "en"},
        {std::nullopt, "en"},
        {locales({u"in_ID"}), "id"},
        {locales({u"zh_Hant_TW"}), "zh"},
        {locales({u"pt_BR"}), "pt"},
        {locales({u"sv_SE", u"nl_NL", u"de_DE"}), "nl"},
        {locales({u"nl", u"fr"}), "nl"},
    };
    for (const Case &c : cases) {
        const AppLocale result = resolveQuintrelLocales(c.preferred, supported);
        // The result is the supported entry and not the one asked for, so script and region must
        // be empty.
        EXPECT_EQ(result, (AppLocale{QString::fromLatin1(c.expected), {}, {}})) << result.toString().toStdString();
    }
}

TEST(LocaleResolution, LocaleTextsRoundTrip)
{
    const AppLocale locale = AppLocale::fromString(u"zh_Hant_TW");
    EXPECT_EQ(locale, (AppLocale{"zh", "Hant", "TW"}));
    EXPECT_EQ(locale.toString(), "zh_Hant_TW");
    // A hyphen separates as well as an underscore, and a two-letter second part is the region, not
    // the script.
    EXPECT_EQ(AppLocale::fromString(u"pt-BR"), (AppLocale{"pt", {}, "BR"}));
    // Withdrawn codes are replaced by their present ones; a current code comes back unchanged.
    EXPECT_EQ(canonicalLanguageCode(u"iw"), "he");
    EXPECT_EQ(canonicalLanguageCode(u"mo"), "ro");
    EXPECT_EQ(canonicalLanguageCode(u"de"), "de");
}

TEST(LocaleResolution, PreferenceGivesFixedLocaleAndLabel)
{
    // The system setting fixes no locale, so nullopt tells the caller to resolve the device's list
    // instead.
    EXPECT_EQ(appLocaleForLanguagePreference(AppLanguagePreference::system), std::nullopt);
    EXPECT_EQ(appLocaleForLanguagePreference(AppLanguagePreference::thai), (AppLocale{"th", {}, {}}));
    EXPECT_EQ(appLocaleForLanguagePreference(AppLanguagePreference::hungarian), (AppLocale{"hu", {}, {}}));

    AppLocalizationsEn en;
    AppLocalizationsDe de;
    EXPECT_EQ(AppLanguagePreferenceLocalizations::localizedLabel(AppLanguagePreference::german, en), "German");
    EXPECT_EQ(AppLanguagePreferenceLocalizations::localizedLabel(AppLanguagePreference::german, de), "Deutsch");
    EXPECT_EQ(AppLanguagePreferenceLocalizations::localizedLabel(AppLanguagePreference::system, en), "System default");
    QStringList labels;
    for (AppLanguagePreference p : kAppLanguagePreferences)
        labels << AppLanguagePreferenceLocalizations::localizedLabel(p, en);
    // Fifteen fits the fourteen catalogue languages plus the system setting. The size is read
    // first because removeDuplicates shortens the list and returns how many entries it took out.
    EXPECT_EQ(labels.size(), 15);
    EXPECT_EQ(labels.removeDuplicates(), 0);
}

} // namespace
} // namespace quintrel
