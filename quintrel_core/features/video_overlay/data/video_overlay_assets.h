#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <stdexcept>

namespace quintrel {

class VideoOverlayAssetMissingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a packaged asset by its path ("packages/quintrel_core/assets/data/..."); throws
// when there is none. Sources take one so tests can hand them other files.
using VideoOverlayAssetReader = std::function<QByteArray(const QString &assetPath)>;

// The assets compiled into the program as resources.
QByteArray readPackagedVideoOverlayAsset(const QString &assetPath);

} // namespace quintrel
