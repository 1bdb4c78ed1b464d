/*
 * Feeds texts to the redaction functions and compares the results literally. One group turns the
 * variable parts of a message into placeholders, so that messages differing only in those parts
 * become equal; the others hide file paths or shrink backend errors to their codes. Many cases
 * come in pairs, one text that must change and a similar one that must not.
 */
#include "quintrel_core/platform/logging/diagnostic_text_redaction.h"

#include <gtest/gtest.h>

namespace quintrel {
namespace {

TEST(DiagnosticMessageTemplate, ReducesVariablePartsToPlaceholders)
{
    struct Case {
        const char *input;
        const char *expected;
    };
    // Near misses mark the limits. The apostrophe in "can't" opens no quote, but one before a word
    // swallows everything up to the end if it is never closed. A long token of mixed case is an
    // id, while 17 lowercase letters remain a word. An absolute path takes the rest of the text
    // with it, since it may contain spaces.
    const Case cases[] = {
        {"", "<empty>"},
        {"   \n\t ", "<empty>"},
        {"can't open", "can't open"},
        {"failed 'open quote and the rest", "failed <q>"},
        {"token aBcDeFgHiJkLmNoPqRsT here", "token <id> here"},
        {"word abcdefghijklmnop stays", "word abcdefghijklmnop stays"},
        {"session 123e4567-e89b-12d3-a456-426614174000 gone", "session <id> gone"},
        {"device 00:1A:2b:3C:4d:5E lost", "device <mac> lost"},
        {"flags 0x1f set", "flags <hex> set"},
        {"took 250 ms to load", "took <n> to load"},
        {"mail me at a.b@example.com now", "mail me at <email> now"},
        {"see https://example.com/a?b=1 for more", "see <url> for more"},
        {"could not open /home/user/video/clip.mp4 today", "could not open <path>"},
        {"Cannot read: GX010123.MP4", "Cannot read: <file>"},
        {"a sessions/abc/def/ghi end", "a <path> end"},
        {"said \"hello there\" twice", "said <q> twice"},
        {"many    spaces\n here", "many spaces here"},
        {"retry 3 of 5", "retry <n> of <n>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(diagnosticMessageTemplate(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

TEST(DiagnosticMessageTemplate, CutsLongTexts)
{
    QString text;
    while (text.size() < 1500)
        text += QStringLiteral("word ");
    text += QStringLiteral("tail");
    const QString result = diagnosticMessageTemplate(text);
    // At most 200 units of text plus the ellipsis.
    EXPECT_LE(result.size(), 201);
    EXPECT_TRUE(result.endsWith(QStringLiteral("\u2026")));
    // The cut happens at 1,024 units and the partial last token becomes an ellipsis.
    const QString shortResult = diagnosticMessageTemplate(QString(1020, u'a').replace(0, 1, u' ') + QStringLiteral(" abcdefghij"));
    // The input is a space, 1,019 letters, a space and ten more letters, so the cut leaves only
    // "abc" of the last word. Such a fragment is not kept as if it were a whole word.
    EXPECT_TRUE(shortResult.endsWith(QStringLiteral("\u2026")));
    EXPECT_FALSE(shortResult.contains(QStringLiteral("abcd")));
}

TEST(RedactAbsolutePaths, ReplacesKnownPathsParentsHomesAndAbsolutePaths)
{
    const QStringList known{QStringLiteral("/data/media/clip.mp4"), QStringLiteral("abc"), QStringLiteral("rel/x.txt"), QStringLiteral("/ab")};
    EXPECT_EQ(redactAbsolutePaths(QStringLiteral("open /data/media/clip.mp4 failed"), known, {}), QStringLiteral("open <path> failed"));
    // The parent folder of a known path is replaced too, although it is not in the list itself.
    EXPECT_EQ(redactAbsolutePaths(QStringLiteral("folder=/data/media"), known, {}), QStringLiteral("folder=<path>"));
    // Relative and very short known paths are ignored.
    EXPECT_EQ(redactAbsolutePaths(QStringLiteral("abc rel/x.txt"), known, {}), QStringLiteral("abc rel/x.txt"));
    // The whole path below the home folder goes, but the full stop that ends the sentence stays.
    EXPECT_EQ(redactAbsolutePaths(QStringLiteral("home is C:\\Users\\ann\\x.txt."), {}, {QStringLiteral("C:\\Users\\ann")}),
              QStringLiteral("home is <path>."));
    // Inside quotes a path may contain spaces; it ends at the closing quote, which is kept.
    EXPECT_EQ(redactAbsolutePaths(QStringLiteral("file 'C:\\a b\\c.mp4' bad"), {}, {}), QStringLiteral("file '<path>' bad"));
    EXPECT_EQ(redactAbsolutePaths(QStringLiteral("ffmpeg: /tmp/x/y.mov: No such file"), {}, {}), QStringLiteral("ffmpeg: <path>: No such file"));
}

TEST(RedactBackendErrors, ReducesBackendTextsToCodes)
{
    EXPECT_EQ(redactBackendErrors(QStringLiteral("Sync failed: [cloud_firestore/unavailable] The service is currently unavailable. Retry later.")),
              QStringLiteral("Sync failed: cloud_firestore/unavailable"));
    EXPECT_EQ(redactBackendErrors(QStringLiteral("x CallableFunctionsException(not-found: missing thing) more")),
              QStringLiteral("x callable/not-found"));
    // Brackets with a slash are not enough: a prefix that is not a known backend stays untouched.
    EXPECT_EQ(redactBackendErrors(QStringLiteral("[other/thing] stays")), QStringLiteral("[other/thing] stays"));

    const Json unchanged = {{"a", "plain"}, {"n", 3}, {"b", true}, {"z", nullptr}};
    // No value means that nothing had to change, so the caller can go on using its own fields.
    EXPECT_FALSE(redactBackendErrorFields(unchanged).has_value());
    const Json fields = {{"error", "[firebase_storage/unauthorized] User is not allowed"}, {"n", 1}, {"list", {"[core/no-app] x"}}};
    const auto changed = redactBackendErrorFields(fields);
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ((*changed)["error"], "firebase_storage/unauthorized");
    EXPECT_EQ((*changed)["n"], 1);
    // A list is redacted as its JSON text. Everything after the code is dropped, including the
    // closing quote and bracket, so the result is a string and no longer valid JSON.
    EXPECT_EQ((*changed)["list"], "[\"core/no-app");
    EXPECT_EQ(fields["error"], "[firebase_storage/unauthorized] User is not allowed");
}

} // namespace
} // namespace quintrel
