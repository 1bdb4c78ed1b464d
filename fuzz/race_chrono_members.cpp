#include "fuzz/fuzz_text_reader.h"
#include "quintrel_core/features/session_import/domain/parsers/race_chrono_rcz_parser.h"

#include <array>

// The archive reader behind the zip front, with members cut from the input: each member is a
// name byte (picking one of the names below) and a 16-bit length, then that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quintrel;
    static const std::array<const char *, 16> names{
        "session.json",         "sessionfragment.json",   "channel_1_0_0_1_1",        "channel_1_0_0_3_1",
        "channel_1_0_0_4_0",    "channel_1_2_0_1_1",      "channel_1_2_0_3_1",        "b/channel_1_0_0_1_1",
        "b/channel_1_0_0_3_1",  "channel_4_5_0_1_1",      "channel2_4_5_0_10024_3",   "channel2_4_5_0_197622_3",
        "channel_1_0_0_41_0",   "b/sessionfragment.json", "channel2_4_5_0_1015_3",    "channel2_4_6_0_10024_3"};
    ArchiveMembers members;
    size_t at = 0;
    while (at + 3 <= size) {
        const char *name = names[data[at] % names.size()];
        const size_t length = std::min<size_t>(size_t(data[at + 1]) | (size_t(data[at + 2]) << 8), size - at - 3);
        const QByteArray bytes(reinterpret_cast<const char *>(data + at + 3), qsizetype(length));
        members.append({QString::fromLatin1(name), [bytes] { return bytes; }});
        at += 3 + length;
    }
    try {
        fuzz::checkSession(RaceChronoRczParser::parse(QStringLiteral("s.rcz"), members));
    } catch (const ImportParseException &) {
    }
    return 0;
}
