/*
 * Splits each input at its first NUL into two named CSV files; without a NUL the parser gets only
 * the first.
 */
#include "fuzz/fuzz_text_reader.h"
#include "quintrel_core/features/session_import/domain/parsers/harrys_lap_timer_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const quintrel::HarrysLapTimerParser parser;
    return quintrel::fuzz::run(parser, data, size, "run_LapTimerGPSRecDB.csv", "run_LapTimerDB.csv");
}
