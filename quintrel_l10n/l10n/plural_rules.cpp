/*
 * Picks the form of a plural message for a count. The language's rule turns the count into a
 * category, and selectPluralForm matches that against the forms the message defines, ending at the
 * other form.
 */
#include "quintrel_l10n/l10n/plural_rules.h"

namespace quintrel {

namespace {

bool in(QStringView code, std::initializer_list<const char16_t *> codes)
{
    for (const char16_t *c : codes) {
        if (code == QStringView(c))
            return true;
    }
    return false;
}

} // namespace

PluralCategory pluralCategoryFor(QStringView localeName, qint64 count)
{
    // Rules go by language alone: "pt_BR" is looked up as "pt".
    const qsizetype cut = localeName.indexOf(u'_');
    const QStringView code = cut < 0 ? localeName : localeName.left(cut);
    // The sign does not matter to the category, so -1 counts as 1.
    const qint64 n = count < 0 ? -count : count;
    const qint64 mod10 = n % 10;
    const qint64 mod100 = n % 100;
    if (code == u"ar") {
        if (n == 0)
            return PluralCategory::zero;
        if (n == 1)
            return PluralCategory::one;
        if (n == 2)
            return PluralCategory::two;
        // The last two digits decide: 103 is few, 111 is many, while 100 and 102 match neither and
        // are other.
        if (mod100 >= 3 && mod100 <= 10)
            return PluralCategory::few;
        if (mod100 >= 11)
            return PluralCategory::many;
        return PluralCategory::other;
    }
    if (in(code, {u"de", u"en", u"nl", u"hu"}))
        return n == 1 ? PluralCategory::one : PluralCategory::other;
    if (in(code, {u"es", u"it"})) {
        if (n == 1)
            return PluralCategory::one;
        // Zero is also divisible by a million, so it has to be ruled out here. 2000000 is many,
        // 2500000 is other.
        if (n != 0 && n % 1000000 == 0)
            return PluralCategory::many;
        return PluralCategory::other;
    }
    if (in(code, {u"fr", u"pt"})) {
        if (n <= 1)
            return PluralCategory::one;
        if (n % 1000000 == 0)
            return PluralCategory::many;
        return PluralCategory::other;
    }
    if (code == u"pl") {
        if (n == 1)
            return PluralCategory::one;
        // 22 is few, but 12 to 14 are left out, so 12 and 112 are many.
        if (mod10 >= 2 && mod10 <= 4 && !(mod100 >= 12 && mod100 <= 14))
            return PluralCategory::few;
        return PluralCategory::many;
    }
    return PluralCategory::other;
}

const l10n::MessageText &selectPluralForm(const l10n::MessageEntry &entry, QStringView localeName, qint64 count)
{
    using C = PluralCategory;
    const auto defined = [&](C c) { return entry.form(c).isDefined(); };
    // Exact forms come before the category: English has no zero category, yet a message with a
    // zero form shows it for 0.
    if (count == 0 && defined(C::zero))
        return entry.form(C::zero);
    if (count == 1 && defined(C::one))
        return entry.form(C::one);
    if (count == 2 && defined(C::two))
        return entry.form(C::two);
    const C category = pluralCategoryFor(localeName, count);
    if (category == C::two && !defined(C::two) && defined(C::few))
        return entry.form(C::few);
    if (category != C::other && defined(category))
        return entry.form(category);
    // The result refers into the entry, which must outlive it.
    return entry.form(C::other);
}

} // namespace quintrel
