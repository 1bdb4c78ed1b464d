/*
 * Runs each fuzz input through the TrackAddict parser as one file with a dated log name.
 */
#include "fuzz/fuzz_text_reader.h"
#include "quintrel_core/features/session_import/domain/parsers/track_addict_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const quintrel::TrackAddictParser parser;
    return quintrel::fuzz::run(parser, data, size, "Log-20240501-120000.csv");
}
