/*
 * Plural handling is checked at three levels: the category a count falls in, the message form
 * picked for that category, and the finished sentences of the generated catalogues. Categories are
 * compared with ICU for every catalogue language and then pinned by hand for Polish and Arabic.
 * Form selection runs on small hand-built entries whose text is the name of the category, so a
 * wrong pick shows by name.
 */
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/generated/app_localizations_ar.h"
#include "quintrel_l10n/l10n/generated/app_localizations_en.h"
#include "quintrel_l10n/l10n/generated/app_localizations_fr.h"
#include "quintrel_l10n/l10n/generated/app_localizations_pl.h"
#include "quintrel_l10n/l10n/plural_rules.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <memory>

namespace quintrel {
namespace {

// The enum's numeric value is the index, so the names must stand in the order in which
// PluralCategory numbers its values. They are spelled like ICU's keywords, which lets the two be
// compared directly.
const char *categoryName(PluralCategory c)
{
    static const char *names[] = {"zero", "one", "two", "few", "many", "other"};
    return names[static_cast<int>(c)];
}

TEST(PluralRules, AgreeWithIcuForEveryCatalogueLanguage)
{
    for (std::string_view code : kAppLocalizationsLanguageCodes) {
        UErrorCode status = U_ZERO_ERROR;
        // The caller owns the rules that forLocale returns, hence the unique_ptr. The code is
        // copied into a std::string because a string_view does not promise the terminating zero
        // that c_str gives.
        std::unique_ptr<icu::PluralRules> rules(
            icu::PluralRules::forLocale(icu::Locale(std::string(code).c_str()), status));
        // An assertion and not an expectation, because the rules are dereferenced below and may be
        // null after a failure. It ends the whole test, so the languages that follow are not
        // checked either.
        ASSERT_TRUE(U_SUCCESS(status)) << code;
        const QString name = QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size()));
        // Running from 0 to 200 takes rules that look at the last two digits through their full
        // cycle twice, so that 3 and 103 are both seen.
        std::vector<qint64> counts;
        for (qint64 n = 0; n <= 200; ++n)
            counts.push_back(n);
        // Some languages, Italian among them, keep a category for whole millions, which the run up
        // to 200 would never reach.
        counts.push_back(1000000);
        for (qint64 n : counts) {
            std::string expected;
            // The cast loses nothing, since the largest count is one million.
            rules->select(static_cast<int32_t>(n)).toUTF8String(expected);
            EXPECT_EQ(categoryName(pluralCategoryFor(name, n)), expected) << code << " " << n;
        }
    }
}

TEST(PluralRules, PolishAndArabicCategories)
{
    using C = PluralCategory;
    // Polish takes few for a last digit of 2 to 4, except for 12 to 14: 22 is few but 12 is many.
    // Only 1 itself is one, and 0 is many.
    const std::pair<qint64, C> polish[] = {{1, C::one}, {2, C::few}, {5, C::many}, {12, C::many}, {22, C::few}, {0, C::many}};
    for (auto [n, c] : polish)
        EXPECT_EQ(pluralCategoryFor(u"pl", n), c) << n;
    // Arabic goes by the remainder after dividing by 100 once the count is above 2: 103 leaves 3
    // and is few, 11 is many, and 100 leaves 0 and is other.
    const std::pair<qint64, C> arabic[] = {{0, C::zero}, {1, C::one}, {2, C::two}, {3, C::few},
                                           {11, C::many}, {100, C::other}, {103, C::few}};
    for (auto [n, c] : arabic)
        EXPECT_EQ(pluralCategoryFor(u"ar", n), c) << n;
    // A language code without rules gets other even for 1, not the English one.
    EXPECT_EQ(pluralCategoryFor(u"xx", 1), C::other);
}

// A message entry whose forms are named after their category, for checking the selection.
l10n::MessageEntry entryWith(std::initializer_list<PluralCategory> categories)
{
    // The forms point into these literals, which live as long as the program, so the returned
    // entry stays valid after the function ends.
    static const char16_t *names[] = {u"zero", u"one", u"two", u"few", u"many", u"other"};
    l10n::MessageEntry entry;
    for (PluralCategory c : categories) {
        const int i = static_cast<int>(c);
        entry.forms[i] = {names[i], static_cast<qsizetype>(std::char_traits<char16_t>::length(names[i]))};
    }
    // The other form is set whatever the caller lists, because selection ends there when nothing
    // else fits. The first 5 is its index, the second the length of the word.
    entry.forms[5] = {names[5], 5};
    entry.pluralArgument = 0;
    return entry;
}

// Builds the string from the form's pointer and stored size, without looking for a terminator. The
// cast relies on QChar having the same 16-bit layout as char16_t.
QString selected(const l10n::MessageEntry &entry, QStringView locale, qint64 n)
{
    const l10n::MessageText &text = selectPluralForm(entry, locale, n);
    return QString(reinterpret_cast<const QChar *>(text.data), text.size);
}

TEST(PluralRules, SelectionTakesExactCountsFirstThenFallsBack)
{
    using C = PluralCategory;
    // The entries are named variables because the cases below hold pointers to them.
    const auto oneOther = entryWith({C::one});
    const auto zeroOneOther = entryWith({C::zero, C::one});
    // An exact form for the count is tried before the category that the language's rule gives, and
    // other remains when neither leads to a defined form.
    struct Case {
        const l10n::MessageEntry *entry;
        const char16_t *locale;
        qint64 count;
        const char *form;
    } cases[] = {
        {&oneOther, u"fr", 0, "one"},            // French rule puts 0 in one
        {&zeroOneOther, u"fr", 0, "zero"},       // an exact zero form wins
        {&zeroOneOther, u"en", 0, "zero"},       // also where the rule says other
        {&oneOther, u"ja", 1, "one"},            // exact 1 although ja only has other
        {&oneOther, u"ja", 2, "other"},
        {&oneOther, u"pl", 5, "other"},          // many undefined
        {&oneOther, u"es", 1000000, "other"},    // many undefined
        {&oneOther, u"ar", 11, "other"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(selected(*c.entry, c.locale, c.count), c.form) << QString::fromUtf16(c.locale).toStdString() << c.count;

    const auto fewOther = entryWith({C::few});
    EXPECT_EQ(selected(fewOther, u"ar", 2), "few");        // two falls back to few
    EXPECT_EQ(selected(oneOther, u"ar", 2), "other");      // and then to other
    // Whole millions again, as in the Spanish row, but this entry defines many, so that form is
    // used and not other.
    const auto withMany = entryWith({C::one, C::many});
    EXPECT_EQ(selected(withMany, u"it", 1000000), "many");
    EXPECT_EQ(selected(withMany, u"pt", 2000000), "many");
}

TEST(PluralMessages, EnglishFormsAndPlainDigits)
{
    AppLocalizationsEn en;
    EXPECT_EQ(en.desktopQuitImportsWaiting(1), "1 more video import is waiting and won’t start.");
    EXPECT_EQ(en.desktopQuitImportsWaiting(2), "2 more video imports are waiting and won’t start.");
    // A form may leave its count out: the singular here has no digit, unlike the singular of the
    // imports message.
    EXPECT_FALSE(en.desktopQuitExports(1).contains(u'1'));
    EXPECT_TRUE(en.desktopQuitSyncs(0).startsWith("0 automatic syncs"));
    EXPECT_EQ(en.desktopImportQueued(0), "Waiting to start.");
    EXPECT_EQ(en.desktopImportQueued(3), "Waiting for 3 imports to finish first.");
    EXPECT_EQ(en.goProVideoImportSessionsSelected(0), "No sessions selected");
    EXPECT_EQ(en.goProVideoImportImportAction(1), "Import video");
    // This message has no wording of its own for 0, so English uses the other form and prints the
    // digit, while the sessions message above has a separate text for none.
    EXPECT_EQ(en.goProVideoImportImportAction(0), "Import 0 videos");
    // No group separator is inserted: 1500 and not 1,500.
    EXPECT_EQ(en.dayInsightsCars(1500), "1500 cars");
    EXPECT_EQ(en.desktopDeleteSessionSummary("Spa", "3 May 2026", 0), "Spa · 3 May 2026 · 0 laps");
    EXPECT_EQ(en.desktopDeleteSessionSummary("Spa", "3 May 2026", 1), "Spa · 3 May 2026 · 1 lap");
    EXPECT_EQ(en.folderAudioImportChunkSummary("a.wav", 1), "a.wav + 1 more file");
    EXPECT_EQ(en.folderAudioImportChunkSummary("a.wav", 2), "a.wav + 2 more files");
    // The noun follows the total, which is the second argument, so "0 of 1" keeps the singular.
    EXPECT_EQ(en.desktopBackgroundTasksDayImported(0, 1), "0 of 1 session imported");
}

TEST(PluralMessages, TranslatedFormsFollowTheirLanguagesRules)
{
    AppLocalizationsPl pl;
    EXPECT_EQ(pl.folderAudioImportChunkSummary("a.wav", 1), "a.wav + 1 dodatkowy plik");
    for (int n : {2, 4, 22, 34})
        EXPECT_EQ(pl.folderAudioImportChunkSummary("a.wav", n), QString("a.wav + %1 dodatkowe pliki").arg(n));
    // 21 ends in 1 but is not 1 itself, so it belongs to many together with 5, 12 and 25.
    for (int n : {5, 12, 21, 25})
        EXPECT_EQ(pl.folderAudioImportChunkSummary("a.wav", n), QString::fromUtf8("a.wav + %1 dodatkowych plików").arg(n));
    EXPECT_EQ(pl.desktopImportFoundCount(1), "Znaleziono: 1");

    // The file's name keeps its own direction in the Arabic sentence.
    AppLocalizationsAr ar;
    EXPECT_EQ(ar.folderAudioImportChunkSummary("a.wav", 1), QString::fromUtf8("\u2068a.wav\u2069 + ملف آخر"));
    // These counts fall in two, few, many and other in turn, yet one wording is expected for all
    // four.
    for (int n : {2, 3, 11, 100})
        EXPECT_EQ(ar.folderAudioImportChunkSummary("a.wav", n), QString::fromUtf8("\u2068a.wav\u2069 + %1 ملفات أخرى").arg(n));

    // French puts 0 in the one category, and the one form shows the count it is given.
    AppLocalizationsFr fr;
    EXPECT_EQ(fr.desktopImportFoundCount(0), QString::fromUtf8("0 trouvé"));
    EXPECT_EQ(fr.desktopImportFoundCount(1), QString::fromUtf8("1 trouvé"));
    EXPECT_EQ(fr.desktopImportFoundCount(2), QString::fromUtf8("2 trouvés"));
}

// Arabic counts its nouns in the forms its numbers take (one, two, three to ten, eleven to
// ninety-nine, a hundred), as the other languages read "1 car" or "3 laps", never as a label
// followed by the count.
TEST(PluralMessages, ArabicCountsTheNounsItNames)
{
    AppLocalizationsAr ar;
    struct Case {
        int count;
        const char *cars, *laps, *sessions;
    };
    // The counts 0, 1 and 2 are put in words without digits. From 3 on the digits appear, and 103
    // takes the same noun form as 3, while 100 takes the same one as 11.
    const Case cases[] = {
        {0, "بلا سيارات", "بلا لفات", "بلا جلسات"},
        {1, "سيارة واحدة", "لفة واحدة", "جلسة واحدة"},
        {2, "سيارتان", "لفتان", "جلستان"},
        {3, "3 سيارات", "3 لفات", "3 جلسات"},
        {11, "11 سيارة", "11 لفة", "11 جلسة"},
        {100, "100 سيارة", "100 لفة", "100 جلسة"},
        {103, "103 سيارات", "103 لفات", "103 جلسات"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ar.dayInsightsCars(c.count), QString::fromUtf8(c.cars)) << c.count;
        EXPECT_EQ(ar.lapCount(c.count), QString::fromUtf8(c.laps)) << c.count;
        EXPECT_EQ(ar.sessionCount(c.count), QString::fromUtf8(c.sessions)) << c.count;
    }
    // 12 lies in the many range and 4 in the few range, which checks the noun inside a longer
    // sentence.
    EXPECT_EQ(ar.dayVideoExportQueuedSnack(12), QString::fromUtf8("أُضيف 12 مقطعًا إلى قائمة التصدير"));
    EXPECT_EQ(ar.goProVideoImportImportAction(4), QString::fromUtf8("استيراد 4 فيديوهات"));
}

TEST(PluralMessages, IntegersAreInsertedAsPlainDigitsInEveryLanguage)
{
    for (const AppLocale &locale : supportedAppLocales()) {
        const auto catalogue = lookupAppLocalizations(locale);
        // The search needs an unbroken run of plain digits, so a group separator in 12345, the
        // locale's own digits, or a mark between the minus sign and the 7 would fail.
        EXPECT_TRUE(catalogue->dayCoachSessionLabel(12345).contains("12345")) << locale.languageCode.toStdString();
        EXPECT_TRUE(catalogue->desktopSessionSectorShort(-7).contains("-7"));
        EXPECT_TRUE(catalogue->desktopQuitSyncs(1200).contains("1200"));
    }
}

} // namespace
} // namespace quintrel
