#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"

#include <cstddef>
#include <cstdint>

namespace {

// The first write gives the canonical form (clamped, defaults left out, raw entries last):
// reading it back and writing again must give the same JSON and an equal value.
template <typename Decode, typename Encode>
void checkCanonicalRoundTrip(const quintrel::Json &firstWrite, Decode decode, Encode encode)
{
    const auto read = decode(firstWrite);
    if (!read)
        __builtin_trap();
    const quintrel::Json secondWrite = encode(*read);
    if (secondWrite != firstWrite)
        __builtin_trap();
    const auto again = decode(secondWrite);
    if (!again || !(*again == *read))
        __builtin_trap();
}

} // namespace

// Layout documents and libraries as preferences, cloud documents and assets hold them: the
// readers never crash and their written form is stable.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quintrel;
    const auto json = tryParseJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!json)
        return 0;
    try {
        if (const auto document = decodeVideoLayoutDocument(*json))
            checkCanonicalRoundTrip(
                encodeVideoLayoutDocument(*document), decodeVideoLayoutDocument, encodeVideoLayoutDocument);
    } catch (const VideoLayoutJsonError &) {
    }
    if (const auto library = decodeVideoLayoutLibrary(*json)) {
        auto decodeLibrary = [](const Json &value) { return decodeVideoLayoutLibrary(value); };
        checkCanonicalRoundTrip(encodeVideoLayoutLibrary(*library), decodeLibrary, encodeVideoLayoutLibrary);
    }
    return 0;
}
