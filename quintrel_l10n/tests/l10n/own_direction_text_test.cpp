/*
 * These table-driven checks cover three functions that settle how a text reads: inOwnDirection
 * wraps it in invisible marks, ownDirectionOf reports the direction such a wrapping would give,
 * and inPageDirection opens a line with a mark for its page. The string tables compare whole
 * strings, so one extra or missing invisible character fails. The first two tables share a rule: a
 * text that already carries isolates or an embedding is left alone and has no direction of its
 * own.
 */
#include "quintrel_l10n/l10n/own_direction_text.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(OwnDirectionText, AStandAloneTextGetsOneIsolateAndAMarkedSentenceNone)
{
    // U+2068 opens an isolate that takes its direction from its first strong character, U+2066
    // opens one that is forced left to right, and U+2069 closes either. The last row uses the
    // embedding pair U+202A and U+202C instead.
    const QString fsi(QChar(0x2068)), pdi(QChar(0x2069)), lri(QChar(0x2066));
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("+13.41"), fsi + QStringLiteral("+13.41") + pdi},
        {QStringLiteral("320×240"), fsi + QStringLiteral("320×240") + pdi},
        {QStringLiteral("South Sask Kart…"), fsi + QStringLiteral("South Sask Kart…") + pdi},
        // Isolated values inside a sentence, or a caller's embedding: left as they are.
        {fsi + QStringLiteral("0:58.88") + pdi + QStringLiteral(" · ") + fsi + QStringLiteral("Spa") + pdi,
            fsi + QStringLiteral("0:58.88") + pdi + QStringLiteral(" · ") + fsi + QStringLiteral("Spa") + pdi},
        {lri + QStringLiteral("-0.11") + pdi, lri + QStringLiteral("-0.11") + pdi},
        {QChar(0x202A) + QStringLiteral("58 mph") + QChar(0x202C), QChar(0x202A) + QStringLiteral("58 mph") + QChar(0x202C)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(inOwnDirection(c.text), c.shown) << c.text.toStdString();
}

// The direction a text drawn without the marks is given: the one its isolate would take, from
// its first strong character (left to right without one); none where the marks stay out.
TEST(OwnDirectionText, ATextDrawnWithoutMarksTakesItsIsolatesDirection)
{
    // U+200F is invisible but counts as a strong right-to-left character, so placed before "GoPro"
    // it decides the direction although every visible letter is Latin.
    const QString fsi(QChar(0x2068)), pdi(QChar(0x2069)), rlm(QChar(0x200F));
    // Digits and signs are not strong characters. "2024 الجلسة" therefore skips the number and
    // takes right to left from the Arabic word, while "12 Spa الجلسة" meets the Latin S first and
    // reads left to right.
    const struct {
        QString text;
        std::optional<Qt::LayoutDirection> direction;
    } cases[] = {
        {QString(), std::nullopt},
        {QStringLiteral("South Sask Kart…"), Qt::LeftToRight},
        {QStringLiteral("+13.41"), Qt::LeftToRight},
        {QStringLiteral("الجلسة 1"), Qt::RightToLeft},
        {QStringLiteral("2024 الجلسة"), Qt::RightToLeft},
        {QStringLiteral("12 Spa الجلسة"), Qt::LeftToRight},
        {rlm + QStringLiteral("GoPro"), Qt::RightToLeft},
        {fsi + QStringLiteral("Spa") + pdi + QStringLiteral(" · 3"), std::nullopt},
        {QChar(0x202B) + QStringLiteral("58 mph") + QChar(0x202C), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ownDirectionOf(c.text), c.direction) << c.text.toStdString();
}

// The mark depends on the page and not on the text, so even a line that starts in Arabic gets one.
// A line that already opens with the mark gets no second one, and an empty line stays empty.
TEST(OwnDirectionText, ALineOfARightToLeftPageOpensWithOneRightToLeftMark)
{
    const QString rlm(QChar(0x200F)), fsi(QChar(0x2068)), pdi(QChar(0x2069));
    // Letters inside isolates do not count towards the direction of the line around them, and the
    // separator is neutral. Without the leading mark this line has no strong character to make it
    // read right to left.
    const QString isolatedParts = fsi + QStringLiteral("GX010042.MP4") + pdi + QStringLiteral(" · ") + fsi
        + QStringLiteral("3.9 MB") + pdi;
    const struct {
        QString text;
        Qt::LayoutDirection page;
        QString shown;
    } cases[] = {
        {QStringLiteral("GX010042.MP4"), Qt::RightToLeft, rlm + QStringLiteral("GX010042.MP4")},
        {isolatedParts, Qt::RightToLeft, rlm + isolatedParts},
        {QStringLiteral("الجلسة 1"), Qt::RightToLeft, rlm + QStringLiteral("الجلسة 1")},
        {rlm + QStringLiteral("GoPro"), Qt::RightToLeft, rlm + QStringLiteral("GoPro")},
        {QString(), Qt::RightToLeft, QString()},
        {QStringLiteral("GX010042.MP4"), Qt::LeftToRight, QStringLiteral("GX010042.MP4")},
    };
    for (const auto &c : cases) {
        const QString shown = inPageDirection(c.text, c.page);
        EXPECT_EQ(shown, c.shown) << c.text.toStdString();
        // Laid out on its own, the line reads right to left exactly in the right-to-left page.
        EXPECT_EQ(shown.isRightToLeft(), c.page == Qt::RightToLeft && !c.text.isEmpty()) << c.text.toStdString();
    }
}

} // namespace
} // namespace quintrel
