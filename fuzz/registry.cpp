/*
 * Offers each input to the standard parser registry as an upload of one or two files and checks
 * the session it picks.
 */
#include "fuzz/fuzz_text_reader.h"

// The whole text road: detection, ranking, fall-through and heart-rate binding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quintrel;
    // Built once and reused for every input.
    static const auto registry = SessionImportParserRegistry::standard();
    const ImportCandidate candidate{fuzz::filesOf(data, size, "upload.csv", "LapTimerDB.csv")};
    try {
        if (const auto session = registry.parseBest(candidate))
            fuzz::checkSession(*session);
    } catch (const ImportParseException &) {
    }
    return 0;
}
