/*
 * Runs each fuzz input through the RaceChrono v3 parser as one file, session.csv.
 */
#include "fuzz/fuzz_text_reader.h"
#include "quintrel_core/features/session_import/domain/parsers/race_chrono_v3_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const quintrel::RaceChronoV3Parser parser;
    return quintrel::fuzz::run(parser, data, size, "session.csv");
}
