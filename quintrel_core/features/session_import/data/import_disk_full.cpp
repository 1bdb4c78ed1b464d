#include "quintrel_core/features/session_import/data/import_disk_full.h"

#include "quintrel_core/platform/sqlite/sqlite_connection.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QString>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace quintrel {

namespace {

bool isDiskFullCode(int code)
{
    return code == ENOSPC || code == EDQUOT;
}

// The sample writers say why a write failed in the file's own error text: the system's text for
// the code, which Qt gives in the program's language for a full disk.
bool saysDiskFull(const char *what)
{
    const QString text = QString::fromUtf8(what);
    const QString phrases[] = {
        QString::fromLocal8Bit(std::strerror(ENOSPC)),
        QString::fromLocal8Bit(std::strerror(EDQUOT)),
        QCoreApplication::translate("QIODevice", "No space left on device"),
        QStringLiteral("No space left on device"),
        QStringLiteral("Disk quota exceeded"),
    };
    for (const QString &phrase : phrases) {
        if (!phrase.isEmpty() && text.contains(phrase, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

bool isDiskFullImportFailure(const std::exception_ptr &failure)
{
    std::exception_ptr at = failure;
    // A wrapped failure is looked into, a few levels deep.
    for (int depth = 0; at && depth < 4; ++depth) {
        try {
            std::rethrow_exception(at);
        } catch (const std::exception &error) {
            const auto *sqlite = dynamic_cast<const SqliteException *>(&error);
            if (sqlite && sqlite->primaryCode() == SQLITE_FULL)
                return true;
            if (const auto *system = dynamic_cast<const std::system_error *>(&error)) {
                const auto &category = system->code().category();
                if ((category == std::generic_category() || category == std::system_category())
                    && isDiskFullCode(system->code().value()))
                    return true;
            }
            if (saysDiskFull(error.what()))
                return true;
            const auto *nested = dynamic_cast<const std::nested_exception *>(&error);
            at = nested ? nested->nested_ptr() : nullptr;
        } catch (...) {
            return false;
        }
    }
    return false;
}

} // namespace quintrel
