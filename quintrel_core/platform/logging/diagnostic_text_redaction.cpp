/*
 * Strips private detail from log text in three separate ways. The template path cuts the input,
 * then turns URLs, paths, quotes, ids and numbers into placeholders, so texts that differ in those
 * parts alone compare equal. Path redaction replaces absolute paths, beginning with known ones and
 * home folders. Backend redaction shortens an error to its code. The fixed patterns are built
 * once, on first use, and order matters throughout, since a later pattern sees the placeholders
 * left by an earlier one.
 */
#include "quintrel_core/platform/logging/diagnostic_text_redaction.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <vector>

namespace quintrel {

namespace {

using RX = QRegularExpression;

// An alternation spliced into the patterns by literal concatenation; an added extension reaches
// both file rules and knownFileExtensionPattern().
#define QUINTREL_EXTENSIONS "mp4|mov|m4v|mkv|avi|lrv|thm|insv|insp|360|osv|m4a|wav|mp3|aac|jpg|jpeg|png|heic|csv|vbo|gpx|nmea|json|ndjson|zip|db|sqlite|txt|log"

struct Rule {
    RX pattern;
    QString replacement;
};

struct TemplatePatterns {
    RX url{QStringLiteral(R"re((?<![\w.+-])[a-z][a-z0-9+.-]{0,31}://\S+)re"), RX::CaseInsensitiveOption};
    RX quotedAbsolute{QStringLiteral(R"re((?<![\w])(['"])(?:file:)?(?:[A-Za-z]:[\\/]|\\\\|/)[^\n]*\1)re")};
    // A bare path may contain spaces and runs up to a quote, a line end or ": ". So "open /a
    // b/c.txt: denied" gives "open <path>: denied", while in "open /a/b failed" the last word is
    // swallowed too.
    RX bareAbsolute{QStringLiteral(R"re((?<![\w.>/\\])(?:[A-Za-z]:[\\/]|\\\\|/)(?:(?:(?!: )[^'"\n])*[^\s'".:])?)re")};
    std::vector<Rule> rules;
    RX letterTokens{QStringLiteral(R"re((?<![A-Za-z0-9_-])[A-Za-z]{16,}(?![A-Za-z0-9_-]))re")};
    RX trailingToken{QStringLiteral(R"re(\S*$)re")};
    RX whitespace{QStringLiteral(R"re(\s+)re")};
    RX wordChar{QStringLiteral(R"re([\p{L}\p{N}_])re")};

    TemplatePatterns()
    {
        const auto ci = RX::CaseInsensitiveOption;
        auto add = [this](const char *pattern, RX::PatternOptions options, const char *replacement) {
            rules.push_back({RX(QString::fromUtf8(pattern), options), QString::fromUtf8(replacement)});
        };
        add(R"re((?<![\w.+-])[\w.+-]{1,64}@[\w-]{1,63}(?:\.[\w-]{1,63})+)re", RX::NoPatternOption, "<email>");
        // Relative paths need two separators: "a/b/c" becomes "<path>" and "a/b" stays.
        add(R"re((?<![\w@%+.,~-])[\w@%+.,~-]+(?:/[\w@%+.,~-]+){2,}/?)re", RX::NoPatternOption, "<path>");
        add(R"re((?<=: |=|\()[^\n:;=()'"<>]*[^\s:;=()'"<>.]\.(?:)re" QUINTREL_EXTENSIONS R"re()(?![\p{L}\p{N}_]))re", ci, "<file>");
        add(R"re((?<![^\s'"()[\]{}<>,;=])[^\s'"()[\]{}<>,;=]*[^\s'"()[\]{}<>,;=.]\.(?:)re" QUINTREL_EXTENSIONS R"re()(?![\p{L}\p{N}_]))re", ci, "<file>");
        // Full ids go before the hex rules, which would otherwise take the first eight digits and
        // leave the rest unrecognised.
        add(R"re((?<![0-9a-f-])[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(?![0-9a-f-]))re", ci, "<id>");
        add(R"re((?<![0-9a-f:-])(?:[0-9a-f]{2}[:-]){5}[0-9a-f]{2}(?![0-9a-f:-]))re", ci, "<mac>");
        add(R"re((?<![\w])0x[0-9a-f]+(?![\w]))re", ci, "<hex>");
        add(R"re((?<![\w])[0-9a-f]{8,}(?![\w]))re", ci, "<hex>");
        // The two lookaheads demand at least one digit and one letter, so plain long words are
        // left to redactMixedCaseTokens().
        add(R"re((?<![A-Za-z0-9_-])(?=[A-Za-z0-9_-]*\d)(?=[A-Za-z0-9_-]*[A-Za-z])[A-Za-z0-9_-]{12,}(?![A-Za-z0-9_-]))re", RX::NoPatternOption, "<id>");
        // Last, because it would break up the digits the id and hex rules look for. A unit is
        // taken only as a whole word: "12.5 ms" gives "<n>", but "5 sessions" gives "<n>
        // sessions".
        add("(?<![A-Za-z0-9_])-?\\d+(?:[.,]\\d+)*(?:e[+-]?\\d+)?(?:\\s?(?:ms|\u00B5s|us|ns|s|min|h|hz|khz|mhz|kb|mb|gb|b|%|\u00B0|m|km|kph|mph|dbm|v)\\b)?", ci, "<n>");
        // Compiles the patterns now instead of during the first matches.
        for (auto *p : {&url, &quotedAbsolute, &bareAbsolute, &letterTokens, &trailingToken, &whitespace, &wordChar})
            p->optimize();
        for (auto &rule : rules)
            rule.pattern.optimize();
    }
};

const TemplatePatterns &templatePatterns()
{
    static const TemplatePatterns patterns;
    return patterns;
}

struct PathPatterns {
    RX windowsDrive{QStringLiteral(R"re(^[A-Za-z]:[\\/])re")};
    RX quotedAbsolute{QStringLiteral(R"re((['"])(?:file:)?(?:[A-Za-z]:[\\/]|\\\\|/).*\1)re")};
    // The lookbehind excludes ">", so the rest of a path whose start is already replaced, as in
    // "<path>/x.mp4", is not matched again.
    RX bareAbsolute{QStringLiteral(R"re((?<![\w.>])(?:[A-Za-z]:[\\/]|\\\\|/)(?:(?:(?!: )[^'"\n])*[^\s'".:])?)re")};
};

const PathPatterns &pathPatterns()
{
    static const PathPatterns patterns;
    return patterns;
}

bool looksAbsolute(const QString &path)
{
    return path.startsWith(u'/') || path.startsWith(u'\\') || pathPatterns().windowsDrive.match(path).hasMatch();
}

std::vector<RX> homePatternsFor(const QStringList &homes)
{
    std::vector<RX> out;
    for (const auto &home : homes) {
        // Something as short as "/" or "C:\" would match nearly any path, and a relative value
        // could match ordinary words.
        if (home.size() <= 3 || !looksAbsolute(home))
            continue;
        // The lookahead keeps home "/home/u1" from matching inside "/home/u10"; whatever follows a
        // separator is then taken as part of the path.
        out.emplace_back(RX::escape(home) + QStringLiteral(R"re((?![\w-])(?:[\\/](?:(?:(?!: )[^'"\n])*[^\s'".:])?)?)re"));
    }
    return out;
}

const std::vector<RX> &environmentHomePatterns()
{
    // The environment is read once, so later changes to these variables have no effect.
    static const std::vector<RX> patterns = [] {
        QStringList homes;
        for (const char *name : {"HOME", "USERPROFILE"}) {
            const QString value = qEnvironmentVariable(name);
            if (!value.isEmpty())
                homes << value;
        }
        return homePatternsFor(homes);
    }();
    return patterns;
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

QString redactQuoted(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        const bool quote = c == u'\'' || c == u'"' || c == u'`';
        // A quote after a letter or digit is an apostrophe, so "can't open 'a b'" gives "can't
        // open <q>". A closing quote must likewise not be followed by a word character.
        if (quote && (i == 0 || !isWordChar(text[i - 1]))) {
            qsizetype close = -1;
            for (qsizetype j = i + 1; j < n; ++j) {
                if (text[j] == c && (j == n - 1 || !isWordChar(text[j + 1]))) {
                    close = j;
                    break;
                }
            }
            out += QStringLiteral("<q>");
            // Without a closing quote the extent of the quoted part is unknown, so the rest of the
            // text is dropped.
            if (close < 0)
                return out;
            i = close;
            continue;
        }
        out += c;
    }
    return out;
}

bool isAsciiUpper(QChar c) { return c >= u'A' && c <= u'Z'; }

QString redactMixedCaseTokens(const QString &text)
{
    const auto &p = templatePatterns();
    QString out;
    qsizetype last = 0;
    auto it = p.letterTokens.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const QStringView token = m.capturedView();
        int changes = 0;
        for (qsizetype i = 1; i < token.size(); ++i) {
            if (isAsciiUpper(token[i - 1]) != isAsciiUpper(token[i]))
                ++changes;
        }
        // Random tokens switch case often, names rarely. A 16-letter token needs 6 switches (18 >=
        // 16); "diagnosticLogEntry" has 4 in 18 letters (12 < 18) and stays.
        if (3 * changes >= token.size()) {
            out += QStringView(text).mid(last, m.capturedStart() - last);
            out += QStringLiteral("<id>");
            last = m.capturedEnd();
        }
    }
    // A replacement moves last to 16 or beyond, so 0 means that nothing was replaced.
    if (last == 0)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

QString parentFolder(const QString &path)
{
    qsizetype cut = path.size();
    // A trailing separator names the folder itself.
    while (cut > 1 && (path[cut - 1] == u'/' || path[cut - 1] == u'\\'))
        --cut;
    // For "/a/b/" cut is 4, the search finds the separator at 2 and the result is "/a". A path
    // directly below the root has no parent here and gives an empty string.
    const qsizetype slash = std::max(path.lastIndexOf(u'/', cut - 1), path.lastIndexOf(u'\\', cut - 1));
    if (slash <= 0)
        return {};
    return path.left(slash);
}

} // namespace

const QRegularExpression &knownFileExtensionPattern()
{
    static const RX pattern(QStringLiteral(R"re(\.(?:)re" QUINTREL_EXTENSIONS R"re()(?![\p{L}\p{N}_]))re"), RX::CaseInsensitiveOption);
    return pattern;
}

QString diagnosticMessageTemplate(const QString &input)
{
    const auto &p = templatePatterns();
    // Bounds the pattern work on long input.
    const bool cut = input.size() > 1024;
    QString text = cut ? input.left(1024) : input;
    // URLs go first, or the path pattern would take their "//" part. Quoted paths go before
    // redactQuoted(), which would turn them into "<q>".
    text.replace(p.url, QStringLiteral("<url>"));
    text.replace(p.quotedAbsolute, QStringLiteral("<path>"));
    text.replace(p.bareAbsolute, QStringLiteral("<path>"));
    text = redactQuoted(text);
    for (const auto &rule : p.rules)
        text.replace(rule.pattern, rule.replacement);
    text = redactMixedCaseTokens(text);
    // The cut may have split an id or address so that no rule recognises the piece, so the last
    // token is replaced as a whole.
    if (cut) {
        const auto m = p.trailingToken.match(text);
        if (m.hasMatch())
            text.replace(m.capturedStart(), m.capturedLength(), QStringLiteral("\u2026"));
    }
    text.replace(p.whitespace, QStringLiteral(" "));
    text = text.trimmed();
    if (text.size() > 200)
        text = text.left(200) + QStringLiteral("\u2026");
    if (text.isEmpty())
        return QStringLiteral("<empty>");
    return text;
}

namespace {

QString redactPaths(const QString &text, const QStringList &knownPaths, const std::vector<RX> &homes)
{
    QString out = text;
    QStringList literal;
    for (const auto &path : knownPaths) {
        if (!looksAbsolute(path))
            continue;
        // With the parent folder included, other files beside a known one are covered too.
        for (const auto &candidate : {path, parentFolder(path)}) {
            if (candidate.size() > 3 && !literal.contains(candidate))
                literal << candidate;
        }
    }
    // Longest first: replacing "/data/rec" before "/data/rec/a.mp4" would leave "<path>/a.mp4" and
    // show the file name.
    std::stable_sort(literal.begin(), literal.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const auto &path : literal)
        out.replace(path, QStringLiteral("<path>"));
    for (const auto &home : homes)
        out.replace(home, QStringLiteral("<path>"));
    const auto &p = pathPatterns();
    // Keeps the quotes around the placeholder. It runs before the bare pattern, which stops at ":
    // " even inside quotes.
    out.replace(p.quotedAbsolute, QStringLiteral("\\1<path>\\1"));
    out.replace(p.bareAbsolute, QStringLiteral("<path>"));
    return out;
}

} // namespace

QString redactAbsolutePaths(const QString &text, const QStringList &knownPaths)
{
    return redactPaths(text, knownPaths, environmentHomePatterns());
}

QString redactAbsolutePaths(const QString &text, const QStringList &knownPaths, const QStringList &homeDirectories)
{
    return redactPaths(text, knownPaths, homePatternsFor(homeDirectories));
}

QString redactBackendErrors(const QString &text)
{
    // Cheap test first: this runs on every logged message.
    const bool maybeBracket = text.contains(u'[');
    if (!maybeBracket && !text.contains(QLatin1String("CallableFunctionsException(")))
        return text;
    static const RX pattern(QStringLiteral(R"re(\[((?:firebase_\w+|cloud_\w+|core)/[^\]\n]*)\][\s\S]*|CallableFunctionsException\(([^:)\n]*)[\s\S]*)re"));
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return text;
    // Group 1 is unset when the second form matched: "CallableFunctionsException(not-found: x)"
    // gives "callable/not-found". Text before the match is kept, everything after the code is
    // dropped.
    const QString code = m.capturedStart(1) >= 0 ? m.captured(1) : QStringLiteral("callable/") + m.captured(2);
    return text.left(m.capturedStart()) + code;
}

QString jsonValueText(const Json &value)
{
    if (value.is_string())
        return fromStd(value.get_ref<const std::string &>());
    try {
        return fromStd(value.dump());
    } catch (const std::exception &) {
        // dump() throws on invalid UTF-8; this second try puts replacement characters in its
        // place.
        return fromStd(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

std::optional<Json> redactBackendErrorFields(const Json &fields)
{
    if (!fields.is_object())
        return std::nullopt;
    std::optional<Json> copy;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        const Json &value = it.value();
        if (value.is_null() || value.is_number() || value.is_boolean())
            continue;
        const QString before = jsonValueText(value);
        const QString after = redactBackendErrors(before);
        if (after == before)
            continue;
        // Copied at the first change only, so unaffected fields cost no copy. A changed value is
        // stored as a string, even if it was an object or array.
        if (!copy)
            copy = fields;
        (*copy)[it.key()] = toStd(after);
    }
    return copy;
}

} // namespace quintrel
