/*
 * Runs each fuzz input through the GPX parser as one file, dropping whatever follows a NUL.
 */
#include "fuzz/fuzz_text_reader.h"
#include "quintrel_core/features/session_import/domain/parsers/gpx_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const quintrel::GpxParser parser;
    return quintrel::fuzz::run(parser, data, size, "track.gpx");
}
