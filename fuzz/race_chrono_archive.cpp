/*
 * Hands the raw input to the archive reader as a whole .rcz file and checks the order and channel
 * lengths of what it yields.
 */
#include "fuzz/fuzz_text_reader.h"
#include "quintrel_core/features/session_import/data/race_chrono_session_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quintrel;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    ArchiveInflateLimits limits;
    // 8 MiB a member and 32 MiB in total bound what a small input can inflate to.
    limits.maxMemberBytes = 8 << 20;
    limits.maxTotalBytes = 32 << 20;
    try {
        if (const auto session = RaceChronoSessionArchive::parse(bytes, QStringLiteral("s.rcz"), limits))
            fuzz::checkSession(*session);
    } catch (const ImportParseException &) {
    }
    return 0;
}
