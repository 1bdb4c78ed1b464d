#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <cstdint>

namespace quintrel {

enum class PluralCategory : std::uint8_t { zero, one, two, few, many, other };

namespace l10n {

// A text of the generated catalogue. Argument slots are the private-use characters
// U+E000 + n, where n is the argument's position in the message definition.
struct MessageText {
    const char16_t *data = nullptr;
    qsizetype size = 0;

    bool isDefined() const { return data != nullptr; }
};

inline constexpr char16_t kArgumentSlotBase = 0xE000;
inline constexpr int kMaxArguments = 16;

// One message of one language: the forms indexed by PluralCategory; a message without a
// plural choice uses only the other form.
struct MessageEntry {
    MessageText forms[6];
    std::int8_t pluralArgument = -1; // position of the count argument, or -1
    bool untranslated = false;        // still holds the English text

    const MessageText &form(PluralCategory category) const { return forms[static_cast<int>(category)]; }
};

// Where a text lies in its language's one block of texts. The generated tables hold places
// instead of pointers: they then need no relocating when the program starts, and the pages of
// the languages not shown are never read.
struct MessageTextPlace {
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    std::uint32_t offset = kNone;
    std::uint32_t size = 0;

    MessageText in(const char16_t *texts) const
    {
        return offset == kNone ? MessageText {} : MessageText {texts + offset, static_cast<qsizetype>(size)};
    }
};

// A MessageEntry as the generated tables hold it.
struct PackedMessageEntry {
    MessageTextPlace forms[6];
    std::int8_t pluralArgument = -1;
    bool untranslated = false;

    MessageText form(PluralCategory category, const char16_t *texts) const
    {
        return forms[static_cast<int>(category)].in(texts);
    }
    MessageEntry in(const char16_t *texts) const
    {
        MessageEntry entry;
        for (int i = 0; i < 6; ++i)
            entry.forms[i] = forms[i].in(texts);
        entry.pluralArgument = pluralArgument;
        entry.untranslated = untranslated;
        return entry;
    }
};

struct MessageArgInfo {
    const char *name;
    bool isInteger;
};

struct MessageInfo {
    const char *id;
    const MessageArgInfo *arguments;
    int argumentCount;
};

// An argument handed to a message: an integer or a text (borrowed for the call).
class MessageArgument {
public:
    MessageArgument(qint64 number) : m_number(number), m_isNumber(true) {}
    MessageArgument(const QString &text) : m_text(text) {}

    bool isNumber() const { return m_isNumber; }
    qint64 number() const { return m_number; }
    QStringView text() const { return m_text; }

private:
    qint64 m_number = 0;
    QStringView m_text;
    bool m_isNumber = false;
};

} // namespace l10n
} // namespace quintrel
