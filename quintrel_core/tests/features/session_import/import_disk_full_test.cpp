/*
 * Checks that isDiskFullImportFailure recognises a full disk or an exceeded quota whichever
 * exception type carries it: a system error, a filesystem error, a SQLite exception, a sample
 * writer's failure or a wrapper around another exception. One table pairs each exception with the
 * expected answer, and a single loop runs through it, naming the row that fails.
 */
#include "quintrel_core/features/session_import/data/import_disk_full.h"

#include "quintrel_core/platform/sqlite/sqlite_connection.h"
#include "quintrel_core/tests/features/session_import/recording_import_sink.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace quintrel {
namespace {

// Rethrows the given exception so that it is the current one while throw_with_nested builds the
// wrapper, which captures it; the outer catch then hands the wrapper back. The argument must not
// be null, because rethrow_exception needs an exception to throw.
std::exception_ptr nestedIn(std::exception_ptr inner)
{
    try {
        try {
            std::rethrow_exception(inner);
        } catch (...) {
            std::throw_with_nested(std::runtime_error("Could not import the session"));
        }
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(ImportDiskFullTest, TellsAFullDiskOrQuotaFromOtherFailures)
{
    const auto sampleWriterFailure = [](const char *why) {
        return std::make_exception_ptr(std::runtime_error(std::string("Cannot write sessions/s/gps.csv: ") + why));
    };
    const struct {
        const char *label;
        std::exception_ptr failure;
        bool diskFull;
    } cases[] = {
        {"a sample file's write", testing::fullDiskSampleWriteFailure(), true},
        {"ENOSPC", std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category())), true},
        {"EDQUOT", std::make_exception_ptr(std::system_error(EDQUOT, std::system_category())), true},
        {"a folder's copy", std::make_exception_ptr(std::filesystem::filesystem_error(
                                "copy", std::error_code(ENOSPC, std::generic_category()))),
         true},
        {"the library database", std::make_exception_ptr(SqliteException(SQLITE_FULL, "database or disk is full")), true},
        {"wrapped", nestedIn(std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category()))), true},
        {"a locked database", std::make_exception_ptr(SqliteException(SQLITE_BUSY, "database is locked")), false},
        {"no right to write", std::make_exception_ptr(std::system_error(EACCES, std::generic_category())), false},
        {"another file error", sampleWriterFailure("Permission denied"), false},
        {"not an exception", std::make_exception_ptr(42), false},
        {"none", nullptr, false},
    };
    // Stops the test when the helper returns its text for a missing /dev/full, since the table's
    // first row rests on a real failed write.
    ASSERT_NE(testing::fullDiskWriteError(), QStringLiteral("(no /dev/full)"));
    for (const auto &c : cases)
        EXPECT_EQ(isDiskFullImportFailure(c.failure), c.diskFull) << c.label;
}

} // namespace
} // namespace quintrel
