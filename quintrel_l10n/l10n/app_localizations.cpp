#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include "quintrel_l10n/l10n/message_argument_marks.h"
#include "quintrel_l10n/l10n/plural_rules.h"

namespace quintrel {

namespace {

constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kPopDirectionalIsolate = 0x2069;

// A value a caller isolated already keeps its one pair.
bool isIsolated(QStringView value)
{
    return value.size() >= 2 && value.front().unicode() >= 0x2066 && value.front().unicode() <= 0x2068
        && value.back().unicode() == kPopDirectionalIsolate;
}

} // namespace

bool l10n::languageRunsRightToLeft(const QString &localeName)
{
    // Arabic is the catalogue's one right-to-left language; the codes of the other common
    // right-to-left scripts are listed with it.
    static const QStringList rightToLeft {QStringLiteral("ar"), QStringLiteral("fa"), QStringLiteral("he"), QStringLiteral("ur")};
    return rightToLeft.contains(localeName);
}

AppLocalizations::AppLocalizations(QString localeName, const l10n::PackedMessageEntry *entries, const char16_t *texts)
    : m_localeName(std::move(localeName)), m_entries(entries), m_texts(texts)
{
}

AppLocalizations::~AppLocalizations() = default;

QString AppLocalizations::constantText(int index) const
{
    const l10n::MessageText text = m_entries[index].form(PluralCategory::other, m_texts);
    // The tables are static, so the text can be shared without a copy.
    return QString::fromRawData(reinterpret_cast<const QChar *>(text.data), text.size);
}

QString AppLocalizations::formatMessage(int index, std::initializer_list<l10n::MessageArgument> args) const
{
    const l10n::PackedMessageEntry &packed = m_entries[index];
    const l10n::MessageArgument *argv = args.begin();
    const int argc = static_cast<int>(args.size());

    l10n::MessageText chosen = packed.form(PluralCategory::other, m_texts);
    if (packed.pluralArgument >= 0 && packed.pluralArgument < argc)
        chosen = selectPluralForm(packed.in(m_texts), m_localeName, argv[packed.pluralArgument].number());
    const l10n::MessageText *text = &chosen;

    // In a right-to-left sentence an inserted name or signed figure would take the sentence's
    // direction ("13.41+"); each text argument is laid out in its own.
    const bool isolate = l10n::languageRunsRightToLeft(m_localeName) && !l10n::messageArgumentsArePlain(index);
    QString numbers[l10n::kMaxArguments];
    QStringView values[l10n::kMaxArguments];
    bool isolated[l10n::kMaxArguments] = {};
    qsizetype extra = 0;
    for (int i = 0; i < argc && i < l10n::kMaxArguments; ++i) {
        if (argv[i].isNumber()) {
            // Plain ASCII digits, no grouping, in every language; digits keep their order in
            // either direction.
            numbers[i] = QString::number(argv[i].number());
            values[i] = numbers[i];
        } else {
            values[i] = argv[i].text();
            isolated[i] = isolate && !values[i].isEmpty() && !isIsolated(values[i]);
        }
        extra += values[i].size() + (isolated[i] ? 2 : 0);
    }

    QString result;
    result.reserve(text->size + extra);
    const char16_t *begin = text->data;
    const char16_t *end = begin + text->size;
    const char16_t *run = begin;
    for (const char16_t *p = begin; p != end; ++p) {
        const int slot = *p - l10n::kArgumentSlotBase;
        if (slot < 0 || slot >= l10n::kMaxArguments)
            continue;
        result.append(QStringView(run, p - run));
        if (slot < argc) {
            if (isolated[slot])
                result.append(QChar(kFirstStrongIsolate));
            result.append(values[slot]);
            if (isolated[slot])
                result.append(QChar(kPopDirectionalIsolate));
        }
        run = p + 1;
    }
    result.append(QStringView(run, end - run));
    return result;
}

} // namespace quintrel
