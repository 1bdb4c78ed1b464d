#pragma once

// Feeds one fuzz input to a text reader as one or two files: the part before the first NUL byte
// is the first file, the rest the second. Only the reader's own refusal may escape.

#include "quintrel_core/features/session_import/domain/import_source_file.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"
#include "quintrel_core/features/session_import/domain/session_import_parser.h"
#include "quintrel_core/features/session_import/domain/session_import_parser_registry.h"

#include <cstddef>
#include <cstdint>

namespace quintrel::fuzz {

inline QList<ImportSourceFile> filesOf(const uint8_t *data, size_t size, const char *name, const char *secondName)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype nul = bytes.indexOf('\0');
    QList<ImportSourceFile> files{{QString::fromLatin1(name), QString::fromUtf8(nul < 0 ? bytes : bytes.first(nul))}};
    if (nul >= 0 && secondName)
        files.append({QString::fromLatin1(secondName), QString::fromUtf8(bytes.sliced(nul + 1))});
    return files;
}

inline void checkSession(const ParsedImportSession &session)
{
    for (qsizetype i = 1; i < session.samples.size(); ++i) {
        if (session.samples[i].elapsedMs <= session.samples[i - 1].elapsedMs)
            __builtin_trap();
    }
    if (!session.samples.isEmpty() && session.samples.first().elapsedMs < 0)
        __builtin_trap();
    for (const auto &channel : session.extraChannels) {
        if (channel.elapsedMs.size() != channel.values.size())
            __builtin_trap();
    }
}

inline int run(const SessionImportParser &parser, const uint8_t *data, size_t size, const char *name,
               const char *secondName = nullptr)
{
    const QList<ImportSourceFile> files = filesOf(data, size, name, secondName);
    parser.detect(files);
    try {
        checkSession(parser.parse(files));
    } catch (const ImportParseException &) {
    }
    return 0;
}

} // namespace quintrel::fuzz
