/*
 * Checks that the font families the program picks for its screens and its video overlay have a
 * glyph for the characters they are given. The characters come from the message catalogue of each
 * supported language, from sample texts in several scripts and from formatted numbers and times.
 * Each is tried against the faces one by one through FaceCoverage, which keeps loaded faces for
 * the length of a test, and what cannot be drawn is gathered and reported together.
 */
#include "apps/desktop/theme/desktop_theme.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/app_localizations_delegate.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_fonts.h"

#include <QtCore/QLocale>
#include <QtGui/QFontDatabase>
#include <QtGui/QRawFont>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace quintrel {
namespace {

// One face alone, without Qt's fallback; a family this machine lacks draws nothing.
class FaceCoverage {
public:
    bool draws(const QString &family, char32_t c)
    {
        // A family that is not installed is remembered as an empty optional, so it too is looked
        // up only once.
        auto found = m_faces.find(family);
        if (found == m_faces.end()) {
            std::optional<QRawFont> face;
            // Without this check Qt would quietly put another family in place of a missing one,
            // and its glyphs would be counted.
            if (QFontDatabase::hasFamily(family)) {
                QFont font(family);
                // Keeps other fonts from being merged in, so the answer is about this face alone.
                font.setStyleStrategy(QFont::NoFontMerging);
                face = QRawFont::fromFont(font);
            }
            found = m_faces.emplace(family, face).first;
        }
        return found->second && found->second->supportsCharacter(c);
    }
    bool drawnByAny(const QStringList &families, char32_t c)
    {
        for (const QString &family : families)
            if (draws(family, c))
                return true;
        return false;
    }

private:
    std::map<QString, std::optional<QRawFont>> m_faces;
};

// Marks, controls and the catalogue's argument slots take no glyph.
bool needsGlyph(char32_t c)
{
    // The range is half open: the base itself is a slot, the base plus kMaxArguments is not.
    // Arguments replace these slots before a message is shown.
    if (c >= l10n::kArgumentSlotBase && c < char32_t(l10n::kArgumentSlotBase + l10n::kMaxArguments))
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

struct FaceList {
    const char *where;
    QStringList families;
    // Set for lists whose text passes through overlayDrawableText before it is drawn.
    bool overlay = false;

    // The overlay draws a few characters as others of its faces; one none of them has it shows
    // as a replacement sign or leaves off, which is no drawing of it.
    bool draws(FaceCoverage &coverage, char32_t c) const
    {
        const QString given = QString::fromUcs4(&c, 1);
        const QString shown = overlay ? overlayDrawableText(given) : given;
        // Only a change into nothing or into the replacement sign counts as not drawn. A text that
        // holds the replacement sign itself comes back unchanged and is looked up like any other
        // character.
        if (shown != given && (shown.isEmpty() || shown == QString(QChar::ReplacementCharacter)))
            return false;
        // Of a substitute longer than one character only the first is looked up. The text cannot
        // be empty here, as an empty one has been turned away above.
        return coverage.drawnByAny(families, shown.toUcs4().value(0));
    }
};

std::vector<FaceList> programFaceLists()
{
    // Has to come before any family is looked up, or the shipped fonts would count as missing.
    ensureShippedFontsRegistered();
    return {{"screens", DesktopTheme::textFamilies()}, {"overlay values", overlayFontFamilies(kOverlayValueFamily), true},
        {"overlay labels", overlayFontFamilies(kOverlayLabelFamily), true}};
}

// Pads to four digits and cuts nothing off: 0xE2A gives U+0E2A and 0x1F3C1 gives U+1F3C1.
QString hexOf(char32_t c) { return QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper(); }

// Every character a language's messages show, with the first message that holds it; the overlay
// also draws its titles in capitals.
std::map<char32_t, const char *> charactersOf(const AppLocalizations &catalogue)
{
    // emplace leaves an existing entry alone, which is what keeps the first message's id for each
    // character.
    std::map<char32_t, const char *> found;
    for (int i = 0; i < AppLocalizations::messageCount; ++i) {
        for (const l10n::MessageText &form : catalogue.entry(i).forms) {
            if (!form.isDefined())
                continue;
            // The form is raw UTF-16 with a length. toUcs4 below joins surrogate pairs, so a
            // character beyond the basic plane is tested as one.
            const QString text = QString(reinterpret_cast<const QChar *>(form.data), form.size);
            // Capitals can bring in characters the message itself lacks: "é" adds "É".
            for (const QString &shown : {text, text.toUpper()})
                for (char32_t c : shown.toUcs4())
                    if (needsGlyph(c))
                        found.emplace(c, AppLocalizations::messageInfo(i).id);
        }
    }
    return found;
}

TEST(CatalogueFontCoverage, EveryMessageOfEveryLanguageIsDrawnByTheFacesTheProgramChooses)
{
    // Shared by all languages, so each face is loaded once for the whole test.
    FaceCoverage coverage;
    const auto lists = programFaceLists();
    for (const AppLocale &locale : supportedAppLocales()) {
        const auto catalogue = lookupAppLocalizations(locale);
        const auto characters = charactersOf(*catalogue);
        // An empty set would let the checks below pass without having tested anything.
        ASSERT_FALSE(characters.empty());
        for (const FaceList &list : lists) {
            QStringList missing;
            for (const auto &[c, id] : characters) {
                if (!list.draws(coverage, c))
                    missing << QStringLiteral("%1 %2 (%3)").arg(hexOf(c), QString::fromUcs4(&c, 1), QLatin1String(id));
            }
            // The count covers everything missing, while the list stops after twelve entries to
            // keep the message readable.
            EXPECT_TRUE(missing.isEmpty()) << catalogue->localeName().toStdString() << ", " << list.where << " ["
                                           << list.families.join(u", ").toStdString() << "] cannot draw "
                                           << missing.size() << ": " << missing.mid(0, 12).join(u"; ").toStdString();
        }
    }
}

// Users' own texts in the scripts they may write in, and the figures each language's number
// format writes.
TEST(CatalogueFontCoverage, UsersTextsAndEveryLanguagesFiguresAreDrawn)
{
    FaceCoverage coverage;
    const auto lists = programFaceLists();
    QStringList texts = {
        QStringLiteral("Circuit de Spa-Francorchamps, Nürburgring, Łódź, Hungaroring – Mogyoród, Autódromo"),
        QStringLiteral("حلبة البحرين الدولية · ملاحظة: الإطارات الجديدة"),
        QStringLiteral("สนามช้างอินเตอร์เนชั่นแนลเซอร์กิต"),
        QStringLiteral("鈴鹿サーキット・ツインリンクもてぎ　メモ：タイヤ交換"),
        QStringLiteral("上海国际赛车场，珠海国际赛车场；备注：换胎"),
        QStringLiteral("台灣賽車場 廣東"),
        QStringLiteral("Γιάννης, Дмитрий"),
    };
    for (const AppLocale &locale : supportedAppLocales()) {
        const QLocale format(locale.toString());
        // The samples bring in the language's own digits, minus sign, grouping and decimal marks,
        // percent sign and time separators; the second is 25 with one decimal, followed by the
        // percent sign.
        texts << format.toString(-1234567.89, 'f', 2) << format.toString(0.25 * 100, 'f', 1) + format.percent()
              << format.toString(QTime(13, 45, 7), QLocale::ShortFormat);
    }
    for (const QString &text : texts) {
        for (const FaceList &list : lists) {
            QStringList missing;
            // Characters are looked up one at a time, so this shows that glyphs exist and says
            // nothing about how they are joined or placed.
            for (char32_t c : text.toUcs4())
                if (needsGlyph(c) && !list.draws(coverage, c))
                    missing << hexOf(c);
            EXPECT_TRUE(missing.isEmpty()) << text.toStdString() << ": " << list.where << " cannot draw "
                                           << missing.join(u' ').toStdString();
        }
    }
}

} // namespace
} // namespace quintrel
