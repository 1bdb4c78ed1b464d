/*
 * Decodes encoded image bytes held in memory, on the calling thread, and answers empty input, a
 * buffer that does not open and a failed read alike with no value.
 */
#include "quintrel_overlay/features/chase_map/data/chase_image_decoding.h"

#include "quintrel_core/platform/run_on_worker.h"

#include <QtCore/QBuffer>
#include <QtGui/QImageReader>

namespace quintrel {

std::optional<QImage> decodeImageBytesNow(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The reader keeps only a pointer to the buffer, which must therefore outlive it.
    QImageReader reader(&buffer);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    return image;
}

} // namespace quintrel
