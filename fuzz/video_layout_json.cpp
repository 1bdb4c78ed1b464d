#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"

#include <cstddef>
#include <cstdint>

// Layout documents and libraries from stored preferences, cloud documents and assets: the
// readers never crash, a written form reads back equal, and writing is stable.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quintrel;
    const auto json = tryParseJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!json)
        return 0;
    try {
        if (const auto document = decodeVideoLayoutDocument(*json)) {
            const Json written = encodeVideoLayoutDocument(*document);
            const auto again = decodeVideoLayoutDocument(written);
            if (!again || !(*again == *document) || encodeVideoLayoutDocument(*again) != written)
                __builtin_trap();
        }
    } catch (const VideoLayoutJsonError &) {
    }
    if (const auto library = decodeVideoLayoutLibrary(*json)) {
        const Json written = encodeVideoLayoutLibrary(*library);
        const auto again = decodeVideoLayoutLibrary(written);
        if (!again || !(*again == *library) || encodeVideoLayoutLibrary(*again) != written)
            __builtin_trap();
    }
    return 0;
}
