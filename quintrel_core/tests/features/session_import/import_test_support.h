#pragma once

#include "quintrel_core/features/session_import/domain/import_source_file.h"
#include "quintrel_core/features/session_import/domain/parsed_import_session.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace quintrel::testing {

inline QString sampleLogPath(const QString &relative)
{
    return QString::fromUtf8(QUINTREL_SAMPLES_DIR) + QStringLiteral("/logs/") + relative;
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Real logs are UTF-8 or Latin-1 (VBO loggers write Latin-1): decoded as the picker decodes them.
inline ImportSourceFile sampleLog(const QString &relative)
{
    const QString path = sampleLogPath(relative);
    return {QFileInfo(path).fileName(), decodeImportText(readBytes(path))};
}

inline ImportSourceFile textFile(const QString &name, const QString &text)
{
    return {name, text};
}

inline QList<ImportWarningKind> warningKinds(const ParsedImportSession &session)
{
    QList<ImportWarningKind> kinds;
    for (const auto &w : session.warnings)
        kinds.append(w.kind);
    return kinds;
}

// The zip with the uncompressed size its central directory (and local header, unless a data
// descriptor follows the data) declares for each member of that name replaced; what the member
// inflates to is unchanged.
inline QByteArray withDeclaredSize(QByteArray zip, const QByteArray &member, quint32 size)
{
    auto patch = [&](const QByteArray &signature, int flagsAt, int sizeAt, int nameLengthAt, int nameAt) {
        for (qsizetype at = zip.indexOf(signature); at >= 0; at = zip.indexOf(signature, at + 4)) {
            const auto byte = [&](qsizetype i) { return quint32(quint8(zip[at + i])); };
            const quint32 nameLength = byte(nameLengthAt) | byte(nameLengthAt + 1) << 8;
            const bool descriptor = flagsAt >= 0 && (byte(flagsAt) & 0x08);
            if (descriptor || zip.mid(at + nameAt, nameLength) != member)
                continue;
            for (int i = 0; i < 4; ++i)
                zip[at + sizeAt + i] = char((size >> (8 * i)) & 0xFF);
        }
    };
    patch(QByteArray("PK\x03\x04", 4), 6, 22, 26, 30);
    patch(QByteArray("PK\x01\x02", 4), -1, 24, 28, 46);
    return zip;
}

// Runs a test body with this process's local zone fixed, restoring it afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char *zone)
    {
        if (const char *old = std::getenv("TZ"))
            previous_ = old;
        had_ = std::getenv("TZ") != nullptr;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (had_)
            setenv("TZ", previous_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string previous_;
    bool had_ = false;
};

} // namespace quintrel::testing
