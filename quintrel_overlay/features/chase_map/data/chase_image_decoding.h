#pragma once

#include <QtCore/QByteArray>
#include <QtGui/QImage>

#include <optional>

namespace quintrel {

// Encoded image bytes (PNG, JPEG) as an image; none for anything that does not decode.
std::optional<QImage> decodeImageBytesNow(const QByteArray &bytes);

} // namespace quintrel
