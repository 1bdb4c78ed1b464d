/*
 * Checks the wording of the footage locate: the picker's title for a list of missing names, and
 * the sentence telling how many were found. Expected strings are written out here, so a changed
 * translation or plural form shows up as a failure.
 */
#include "apps/desktop/features/session_video/session_video_missing_footage_texts.h"

#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// Wraps a name in U+2068 and U+2069, the Unicode marks that keep the name's writing direction from
// reordering the text around it.
QString isolated(const char *name)
{
    return QChar(0x2068) + QString::fromLatin1(name) + QChar(0x2069);
}

// The locate's picker names the one file it looks for or counts them; afterwards the page says
// what it found of them.
TEST(SessionVideoMissingFootageTexts, TheLocateSaysWhatItLooksForAndWhatItFound)
{
    const auto english = lookupAppLocalizations(AppLocale {QStringLiteral("en"), {}, {}});
    const auto polish = lookupAppLocalizations(AppLocale {QStringLiteral("pl"), {}, {}});
    const struct {
        // A reference, so the english and polish results must outlive the table.
        const AppLocalizations &l10n;
        QStringList names;
        QString title;
    } titles[] = {
        {*english, {}, QStringLiteral("Locate footage")},
        {*english, {QStringLiteral("GX010001.MP4")}, QStringLiteral("Locate “") + isolated("GX010001.MP4") + QStringLiteral("”")},
        {*english, {QStringLiteral("a.MP4"), QStringLiteral("b.MP4")}, QStringLiteral("Locate 2 missing files")},
        {*polish, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, QStringLiteral("Wskaż 3 brakujące pliki")},
    };
    for (const auto &c : titles)
        EXPECT_EQ(sessionVideoLocateTitle(c.l10n, c.names), c.title) << c.title.toStdString();

    // 0 of 0 also has found equal to asked, yet must give an empty text, not a sentence about all
    // 0 files.
    const struct {
        int found;
        int asked;
        QString text;
    } finds[] = {
        {1, 1, QStringLiteral("Found the missing file in that folder.")},
        {3, 3, QStringLiteral("Found all 3 missing files in that folder.")},
        {1, 3, QStringLiteral("Found 1 of 3 missing files in that folder.")},
        {0, 0, QString()},
    };
    for (const auto &c : finds)
        EXPECT_EQ(sessionVideoLocateFoundText(*english, c.found, c.asked), c.text) << c.found << " of " << c.asked;
}

} // namespace
} // namespace quintrel
