/*
 * Reads and writes locale tags, replaces deprecated language codes and picks the catalogue
 * language to run in. Languages are matched by canonical code alone, so script and country are
 * parsed and printed but never influence the choice. The locales built here from catalogue codes
 * or preferences therefore carry a language only.
 */
#include "quintrel_l10n/l10n/app_locale.h"

#include "quintrel_core/features/settings/domain/app_language_preference.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

namespace quintrel {

namespace {

// Both strings must end in a null character, since they are read without a length.
struct DeprecatedLanguage {
    const char16_t *code;
    const char16_t *preferred;
};

// Deprecated language subtags with their preferred values (IANA Language Subtag Registry).
constexpr DeprecatedLanguage kDeprecatedLanguages[] = {
    {u"in", u"id"},   {u"iw", u"he"},   {u"ji", u"yi"},   {u"jw", u"jv"},   {u"mo", u"ro"},
    {u"aam", u"aas"}, {u"adp", u"dz"},  {u"asd", u"snz"}, {u"aue", u"ktz"}, {u"ayx", u"nun"},
    {u"bgm", u"bcg"}, {u"bjd", u"drl"}, {u"ccq", u"rki"}, {u"cjr", u"mom"}, {u"cka", u"cmr"},
    {u"cmk", u"xch"}, {u"coy", u"pij"}, {u"cqu", u"quh"}, {u"drh", u"khk"}, {u"drw", u"prs"},
    {u"gav", u"dev"}, {u"gfx", u"vaj"}, {u"ggn", u"gvr"}, {u"gti", u"nyc"}, {u"guv", u"duz"},
    {u"hrr", u"jal"}, {u"ibi", u"opa"}, {u"ilw", u"gal"}, {u"jeg", u"oyb"}, {u"kgc", u"tdf"},
    {u"kgh", u"kml"}, {u"koj", u"kwv"}, {u"krm", u"bmf"}, {u"ktr", u"dtp"}, {u"kvs", u"gdj"},
    {u"kwq", u"yam"}, {u"kxe", u"tvd"}, {u"kzj", u"dtp"}, {u"kzt", u"dtp"}, {u"lii", u"raq"},
    {u"lmm", u"rmx"}, {u"meg", u"cir"}, {u"mst", u"mry"}, {u"mwj", u"vaj"}, {u"myt", u"mry"},
    {u"nad", u"xny"}, {u"ncp", u"kdz"}, {u"nnx", u"ngv"}, {u"nts", u"pij"}, {u"oun", u"vaj"},
    {u"pcr", u"adx"}, {u"pmc", u"huw"}, {u"pmu", u"phr"}, {u"ppa", u"bfy"}, {u"ppr", u"lcq"},
    {u"pry", u"prt"}, {u"puz", u"pub"}, {u"sca", u"hle"}, {u"skk", u"oyb"}, {u"tdu", u"dtp"},
    {u"thc", u"tpo"}, {u"thx", u"oyb"}, {u"tie", u"ras"}, {u"tkk", u"twm"}, {u"tlw", u"weo"},
    {u"tmp", u"tyj"}, {u"tne", u"kak"}, {u"tnf", u"prs"}, {u"tsf", u"taj"}, {u"uok", u"ema"},
    {u"xba", u"cax"}, {u"xia", u"acn"}, {u"xkh", u"waw"}, {u"xsj", u"suj"}, {u"ybd", u"rki"},
    {u"yma", u"lrr"}, {u"ymt", u"mtm"}, {u"yos", u"zom"}, {u"yuu", u"yug"},
};

} // namespace

AppLocale AppLocale::fromString(QStringView text)
{
    QString normalised = text.toString();
    normalised.replace(u'-', u'_');
    const QStringList parts = normalised.split(u'_');
    AppLocale locale;
    // Splitting yields at least one part even for empty text, so index 0 exists; empty text gives
    // an empty language code.
    locale.languageCode = parts[0];
    qsizetype next = 1;
    // Length alone marks a script. In "zh_Hant_TW" the part "Hant" has four characters, so it is
    // taken and next moves on to "TW"; in "pt_BR" the part "BR" has two, so the script stays empty
    // and next still points at it.
    if (next < parts.size() && parts[next].size() == 4)
        locale.scriptCode = parts[next++];
    // Whatever follows the country is dropped: "en_US_POSIX" keeps "en" and "US".
    if (next < parts.size())
        locale.countryCode = parts[next];
    return locale;
}

QString AppLocale::toString() const
{
    // Empty parts bring no underscore with them. A tag read as "pt-BR" is written back as "pt_BR".
    QString text = languageCode;
    if (!scriptCode.isEmpty())
        text += u'_' + scriptCode;
    if (!countryCode.isEmpty())
        text += u'_' + countryCode;
    return text;
}

QString canonicalLanguageCode(QStringView languageCode)
{
    // The match is exact and case-sensitive, and the replacement is not looked up again: "iw"
    // becomes "he", while "IW" and codes outside the table come back unchanged.
    for (const DeprecatedLanguage &entry : kDeprecatedLanguages) {
        if (languageCode == QStringView(entry.code))
            return QString::fromUtf16(entry.preferred);
    }
    return languageCode.toString();
}

QList<AppLocale> supportedAppLocales()
{
    QList<AppLocale> locales;
    // A string_view need not end in a null character, so its size is passed along.
    for (std::string_view code : kAppLocalizationsLanguageCodes)
        locales.append(AppLocale{QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size())), {}, {}});
    return locales;
}

AppLocale resolveQuintrelLocales(const std::optional<QList<AppLocale>> &preferred, const QList<AppLocale> &supported)
{
    if (preferred) {
        // The preferred list is the outer loop, so its order beats that of the supported list:
        // with pt_BR then de preferred, and de then pt supported, the answer is pt.
        for (const AppLocale &wanted : *preferred) {
            const QString wantedCode = canonicalLanguageCode(wanted.languageCode);
            for (const AppLocale &candidate : supported) {
                // Both sides are made canonical, so a preferred "iw" matches a supported "he" and
                // the other way round.
                if (canonicalLanguageCode(candidate.languageCode) == wantedCode)
                    return candidate;
            }
        }
    }
    // Also reached for an empty preferred list; English is returned without checking that
    // supported contains it.
    return AppLocale{QStringLiteral("en"), {}, {}};
}

std::optional<AppLocale> appLocaleForLanguagePreference(AppLanguagePreference preference)
{
    const std::optional<QString> code = languageCodeOf(preference);
    if (!code)
        return std::nullopt;
    return AppLocale{*code, {}, {}};
}

QString AppLanguagePreferenceLocalizations::localizedLabel(AppLanguagePreference preference, const AppLocalizations &l10n)
{
    switch (preference) {
    case AppLanguagePreference::system: return l10n.languageSystemDefault();
    case AppLanguagePreference::english: return l10n.languageEnglish();
    case AppLanguagePreference::german: return l10n.languageGerman();
    case AppLanguagePreference::french: return l10n.languageFrench();
    case AppLanguagePreference::spanish: return l10n.languageSpanish();
    case AppLanguagePreference::italian: return l10n.languageItalian();
    case AppLanguagePreference::portuguese: return l10n.languagePortuguese();
    case AppLanguagePreference::japanese: return l10n.languageJapanese();
    case AppLanguagePreference::dutch: return l10n.languageDutch();
    case AppLanguagePreference::chinese: return l10n.languageChinese();
    case AppLanguagePreference::arabic: return l10n.languageArabic();
    case AppLanguagePreference::indonesian: return l10n.languageIndonesian();
    case AppLanguagePreference::thai: return l10n.languageThai();
    case AppLanguagePreference::polish: return l10n.languagePolish();
    case AppLanguagePreference::hungarian: return l10n.languageHungarian();
    }
    // Reached only by a value that no case matches; the switch has no default label, which lets
    // compilers warn about an enumerator left out.
    return l10n.languageSystemDefault();
}

} // namespace quintrel
