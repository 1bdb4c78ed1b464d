#!/usr/bin/env python3
"""Generates the message catalogue from messages/<code>.json.

en.json is the reference: it defines every message id, its arguments (name to "int" or
"text", in call order) and, for a plural message, which argument is the count. Every other
language file must hold every message and nothing else; it may choose plural forms of its
own (or none) but takes its arguments from English. Any problem stops the build.
"""
import argparse
import json
import keyword
import re
import sys
from pathlib import Path

FORMS = ['zero', 'one', 'two', 'few', 'many', 'other']
PLACEHOLDER = re.compile(r'\{([A-Za-z_][A-Za-z0-9_]*)\}')
ARG_BASE = 0xE000  # private-use code points mark argument slots in the generated texts
CPP_KEYWORDS = set('''alignas alignof and and_eq asm auto bitand bitor bool break case catch char
char8_t char16_t char32_t class compl concept const consteval constexpr constinit const_cast
continue co_await co_return co_yield decltype default delete do double dynamic_cast else enum
explicit export extern false float for friend goto if inline int long mutable namespace new
noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast requires return short signed sizeof static static_assert static_cast struct
switch template this thread_local throw true try typedef typeid typename union unsigned using
virtual void volatile wchar_t while xor xor_eq emit signals slots foreach forever'''.split())
RESERVED_MEMBERS = {'localeName', 'entry', 'messageCount', 'messageInfo', 'indexOfMessage',
                    'constantText', 'formatMessage', 'isUntranslated'}


class CatalogueError(Exception):
    pass


def load(path):
    try:
        with open(path, encoding='utf-8') as f:
            doc = json.load(f)
    except (OSError, json.JSONDecodeError) as e:
        raise CatalogueError(f'{path}: {e}')
    if not isinstance(doc, dict) or not isinstance(doc.get('messages'), dict):
        raise CatalogueError(f'{path}: expected an object with "messages"')
    return doc


def class_suffix(code):
    return code[:1].upper() + code[1:]


def check_text(where, text, args):
    if not isinstance(text, str):
        raise CatalogueError(f'{where}: text must be a string')
    if any(0xE000 <= ord(ch) <= 0xF8FF for ch in text):
        raise CatalogueError(f'{where}: private-use characters are not allowed')
    stripped = PLACEHOLDER.sub('', text)
    if '{' in stripped or '}' in stripped:
        raise CatalogueError(f'{where}: stray brace in {text!r}')
    for name in PLACEHOLDER.findall(text):
        if name not in args:
            raise CatalogueError(f'{where}: unknown placeholder {{{name}}}')


def normalise(where, value, args, reference_plural):
    """Returns (forms dict, plural argument name or None)."""
    if isinstance(value, str):
        if args:
            raise CatalogueError(f'{where}: message takes arguments; give {{"text": ...}} or plural forms')
        check_text(where, value, args)
        return {'other': value}, None
    if not isinstance(value, dict):
        raise CatalogueError(f'{where}: expected a string or an object')
    unknown = set(value) - set(FORMS) - {'args', 'text', 'plural', 'plain'}
    if unknown:
        raise CatalogueError(f'{where}: unknown keys {sorted(unknown)}')
    if 'text' in value:
        if 'plural' in value or any(f in value for f in FORMS):
            raise CatalogueError(f'{where}: "text" cannot be mixed with plural forms')
        check_text(where, value['text'], args)
        return {'other': value['text']}, None
    plural = value.get('plural')
    if plural is None:
        raise CatalogueError(f'{where}: plural forms need "plural" naming the count argument')
    if args.get(plural) != 'int':
        raise CatalogueError(f'{where}: plural argument {plural!r} is not an integer argument')
    if 'other' not in value:
        raise CatalogueError(f'{where}: a plural message needs an "other" form')
    forms = {}
    for f in FORMS:
        if f in value:
            check_text(f'{where}.{f}', value[f], args)
            forms[f] = value[f]
    return forms, plural


def read_catalogue(messages_dir, languages):
    if 'en' not in languages:
        raise CatalogueError('English is the reference language and must be listed')
    en = load(messages_dir / 'en.json')
    infos = []
    for mid, value in en['messages'].items():
        if not re.fullmatch(r'[a-z][A-Za-z0-9]*', mid) or mid in CPP_KEYWORDS \
                or keyword.iskeyword(mid) or mid in RESERVED_MEMBERS:
            raise CatalogueError(f'en.json: {mid!r} cannot be a member name')
        args = {}
        if isinstance(value, dict):
            args = value.get('args', {})
            if not isinstance(args, dict) or any(t not in ('int', 'text') for t in args.values()):
                raise CatalogueError(f'en.json: {mid}: args must map names to "int" or "text"')
            for name in args:
                if not re.fullmatch(r'[a-z][A-Za-z0-9]*', name):
                    raise CatalogueError(f'en.json: {mid}: bad argument name {name!r}')
        if len(args) > 16:
            raise CatalogueError(f'en.json: {mid}: at most 16 arguments')
        plain = isinstance(value, dict) and value.get('plain', False)
        if not isinstance(plain, bool):
            raise CatalogueError(f'en.json: {mid}: "plain" must be true or false')
        infos.append((mid, args, plain))
    tables = {}
    for code in languages:
        doc = en if code == 'en' else load(messages_dir / f'{code}.json')
        if doc.get('locale') != code:
            raise CatalogueError(f'{code}.json: "locale" must be {code!r}')
        msgs = doc['messages']
        missing = [mid for mid, _, _ in infos if mid not in msgs]
        if missing:
            raise CatalogueError(f'{code}.json: missing {len(missing)} message(s): {", ".join(missing[:10])}')
        known = {mid for mid, _, _ in infos}
        extra = [mid for mid in msgs if mid not in known]
        if extra:
            raise CatalogueError(f'{code}.json: unknown message(s): {", ".join(extra[:10])}')
        untranslated = doc.get('untranslated', [])
        if not isinstance(untranslated, list) or any(u not in msgs for u in untranslated):
            raise CatalogueError(f'{code}.json: "untranslated" must list message ids')
        if code == 'en' and untranslated:
            raise CatalogueError('en.json: English cannot be untranslated')
        same = doc.get('sameAsEnglish', [])
        if not isinstance(same, list) or any(u not in msgs for u in same):
            raise CatalogueError(f'{code}.json: "sameAsEnglish" must list message ids')
        if code == 'en' and same:
            raise CatalogueError('en.json: "sameAsEnglish" is for the other languages')
        rows = []
        for mid, args, _ in infos:
            value = msgs[mid]
            if code != 'en' and isinstance(value, dict) and 'args' in value and value['args'] != args:
                raise CatalogueError(f'{code}.json: {mid}: arguments differ from English')
            if code != 'en' and isinstance(value, dict) and 'plain' in value:
                raise CatalogueError(f'{code}.json: {mid}: only en.json says whether arguments are plain')
            forms, plural = normalise(f'{code}.json: {mid}', value, args, None)
            rows.append((forms, plural, mid in untranslated))
        tables[code] = rows
    return infos, tables


def cpp_u16(text, args):
    names = list(args)
    out = []
    pos = 0
    for m in PLACEHOLDER.finditer(text):
        out.append(text[pos:m.start()])
        out.append(chr(ARG_BASE + names.index(m.group(1))))
        pos = m.end()
    out.append(text[pos:])
    encoded = ''.join(out)
    size = len(encoded.encode('utf-16-le')) // 2
    lit = []
    for ch in encoded:
        o = ord(ch)
        if ch == '\\':
            lit.append('\\\\')
        elif ch == '"':
            lit.append('\\"')
        elif o < 0x20 or o == 0x7F or 0xE000 <= o <= 0xF8FF or 0x200B <= o <= 0x200F or 0x2028 <= o <= 0x202E:
            lit.append(f'\\u{o:04X}')
        else:
            lit.append(ch)
    return 'u"' + ''.join(lit) + '"', size


def write_if_changed(path, text):
    path = Path(path)
    if path.exists() and path.read_text(encoding='utf-8') == text:
        return
    path.write_text(text, encoding='utf-8')


def param_name(name):
    # an argument may be called like a keyword ("friend"); the parameter then gets a suffix
    return name + '_' if name in CPP_KEYWORDS else name


def param_list(args):
    return ', '.join(('qint64 ' if t == 'int' else 'const QString &') + param_name(n) for n, t in args.items())


def generate(infos, tables, languages, out_dir):
    out_dir.mkdir(parents=True, exist_ok=True)
    h = []
    h.append('// Generated from quintrel_l10n/messages by generate_localizations.py. Do not edit.')
    h.append('#pragma once\n')
    h.append('#include "quintrel_l10n/l10n/message_catalogue_types.h"\n')
    h.append('#include <QtCore/QString>\n')
    h.append('#include <initializer_list>\n#include <memory>\n#include <string_view>\n')
    h.append('namespace quintrel {\n')
    h.append('// The message catalogue of one language. Members are the message ids; constant texts')
    h.append('// take no arguments, the others take theirs in the order of the message definition.')
    h.append('// A shared catalogue can be held past a language change (HeldCatalogue).')
    h.append('class AppLocalizations : public std::enable_shared_from_this<AppLocalizations> {')
    h.append('public:')
    h.append(f'    static constexpr int messageCount = {len(infos)};')
    h.append('    virtual ~AppLocalizations();')
    h.append('    AppLocalizations(const AppLocalizations &) = delete;')
    h.append('    AppLocalizations &operator=(const AppLocalizations &) = delete;\n')
    h.append('    const QString &localeName() const { return m_localeName; }\n')
    h.append('    // Reflection over the catalogue, for tests and tooling.')
    h.append('    static const l10n::MessageInfo &messageInfo(int index);')
    h.append('    static int indexOfMessage(std::string_view id); // -1 when unknown')
    h.append('    l10n::MessageEntry entry(int index) const { return m_entries[index].in(m_texts); }')
    h.append('    bool isUntranslated(int index) const { return m_entries[index].untranslated; }')
    h.append('    QString constantText(int index) const;')
    h.append('    QString formatMessage(int index, std::initializer_list<l10n::MessageArgument> args) const;\n')
    for i, (mid, args, _) in enumerate(infos):
        if not args:
            h.append(f'    QString {mid}() const {{ return constantText({i}); }}')
        else:
            call = ', '.join(f'l10n::MessageArgument({param_name(n)})' for n in args)
            h.append(f'    QString {mid}({param_list(args)}) const {{ return formatMessage({i}, {{{call}}}); }}')
    h.append('\nprotected:')
    h.append('    AppLocalizations(QString localeName, const l10n::PackedMessageEntry *entries, const char16_t *texts);\n')
    h.append('private:')
    h.append('    QString m_localeName;')
    h.append('    const l10n::PackedMessageEntry *m_entries;')
    h.append('    const char16_t *m_texts;')
    h.append('};\n')
    h.append('// The supported language codes, in lookup order.')
    codes = ', '.join(f'"{c}"' for c in languages)
    h.append(f'inline constexpr std::string_view kAppLocalizationsLanguageCodes[] = {{{codes}}};\n')
    h.append('// A new catalogue for one of kAppLocalizationsLanguageCodes; null for any other code.')
    h.append('std::unique_ptr<AppLocalizations> createAppLocalizationsForCode(std::string_view code);\n')
    h.append('} // namespace quintrel')
    write_if_changed(out_dir / 'app_localizations.h', '\n'.join(h) + '\n')

    c = []
    c.append('// Generated from quintrel_l10n/messages by generate_localizations.py. Do not edit.')
    c.append('#include "quintrel_l10n/l10n/generated/app_localizations.h"')
    c.append('#include "quintrel_l10n/l10n/message_argument_marks.h"')
    for code in languages:
        c.append(f'#include "quintrel_l10n/l10n/generated/app_localizations_{code}.h"')
    c.append('\nnamespace quintrel {\nnamespace {\n')
    for i, (mid, args, _) in enumerate(infos):
        if args:
            items = ', '.join(f'{{"{n}", {"true" if t == "int" else "false"}}}' for n, t in args.items())
            c.append(f'const l10n::MessageArgInfo kArgs{i}[] = {{{items}}};')
    c.append('\nconst l10n::MessageInfo kInfos[] = {')
    for i, (mid, args, _) in enumerate(infos):
        if args:
            c.append(f'    {{"{mid}", kArgs{i}, {len(args)}}},')
        else:
            c.append(f'    {{"{mid}", nullptr, 0}},')
    c.append('};\n')
    plain = ', '.join('true' if p else 'false' for _, _, p in infos)
    c.append(f'const bool kPlainArguments[] = {{{plain}}};\n')
    c.append('} // namespace\n')
    c.append('bool l10n::messageArgumentsArePlain(int index) { return kPlainArguments[index]; }\n')
    c.append('const l10n::MessageInfo &AppLocalizations::messageInfo(int index) { return kInfos[index]; }\n')
    c.append('int AppLocalizations::indexOfMessage(std::string_view id)\n{')
    c.append('    for (int i = 0; i < messageCount; ++i) {\n        if (id == kInfos[i].id)\n            return i;\n    }')
    c.append('    return -1;\n}\n')
    c.append('std::unique_ptr<AppLocalizations> createAppLocalizationsForCode(std::string_view code)\n{')
    for code in languages:
        c.append(f'    if (code == "{code}")\n        return std::make_unique<AppLocalizations{class_suffix(code)}>();')
    c.append('    return nullptr;\n}\n')
    c.append('} // namespace quintrel')
    write_if_changed(out_dir / 'app_localizations.cpp', '\n'.join(c) + '\n')

    for code in languages:
        cls = f'AppLocalizations{class_suffix(code)}'
        lh = ['// Generated from quintrel_l10n/messages by generate_localizations.py. Do not edit.',
              '#pragma once\n', '#include "quintrel_l10n/l10n/generated/app_localizations.h"\n',
              'namespace quintrel {\n', f'class {cls} final : public AppLocalizations {{',
              'public:', f'    {cls}();', '};\n', '} // namespace quintrel']
        write_if_changed(out_dir / f'app_localizations_{code}.h', '\n'.join(lh) + '\n')
        lc = ['// Generated from quintrel_l10n/messages by generate_localizations.py. Do not edit.',
              f'#include "quintrel_l10n/l10n/generated/app_localizations_{code}.h"\n',
              'namespace quintrel {\nnamespace {\n',
              '// Every text of the language, one after the other; the table holds places in it, not',
              '// pointers, so that nothing of it is relocated when the program starts.',
              'const char16_t kTexts[] =']
        rows = []
        offset = 0
        for (mid, args, _), (forms, plural, untranslated) in zip(infos, tables[code]):
            parts = []
            for f in FORMS:
                if f in forms:
                    lit, size = cpp_u16(forms[f], args)
                    lc.append(f'    {lit}')
                    parts.append(f'{{{offset}, {size}}}')
                    offset += size
                else:
                    parts.append('{}')
            plural_index = list(args).index(plural) if plural else -1
            rows.append(f'    // {mid}')
            rows.append(f'    {{{{{", ".join(parts)}}}, {plural_index}, {"true" if untranslated else "false"}}},')
        if offset == 0:
            lc.append('    u""')
        lc[-1] += ';\n'
        lc.append(f'const l10n::PackedMessageEntry kEntries[AppLocalizations::messageCount] = {{')
        lc.extend(rows)
        lc.append('};\n} // namespace\n')
        lc.append(f'{cls}::{cls}()\n    : AppLocalizations(QStringLiteral("{code}"), kEntries, kTexts)\n{{\n}}\n')
        lc.append('} // namespace quintrel')
        write_if_changed(out_dir / f'app_localizations_{code}.cpp', '\n'.join(lc) + '\n')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--messages', required=True, type=Path)
    parser.add_argument('--out', required=True, type=Path)
    parser.add_argument('--languages', required=True, nargs='+')
    opts = parser.parse_args()
    try:
        infos, tables = read_catalogue(opts.messages, opts.languages)
        generate(infos, tables, opts.languages, opts.out)
    except CatalogueError as e:
        print(f'message catalogue: {e}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
