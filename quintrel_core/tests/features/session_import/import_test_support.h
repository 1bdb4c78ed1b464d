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

// Real logs are UTF-8 or Latin-1; decoding is the picker's job, this stands in for it.
inline ImportSourceFile sampleLog(const QString &relative)
{
    const QString path = sampleLogPath(relative);
    return {QFileInfo(path).fileName(), QString::fromUtf8(readBytes(path))};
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
