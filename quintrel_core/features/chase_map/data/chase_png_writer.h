#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quintrel {

// A region that does not fit the pixel buffer; argument() names the offending input.
class ChasePngArgumentError : public std::invalid_argument {
public:
    ChasePngArgumentError(QString argument, qint64 value, const QString &message);
    const QString &argument() const { return m_argument; }
    qint64 value() const { return m_value; }

private:
    QString m_argument;
    qint64 m_value;
};

struct ChasePngAtlasCell {
    QString path;
    int x = 0;
    int y = 0;
    bool operator==(const ChasePngAtlasCell &) const = default;
};

// Writes the bytes of one file, replacing it; throws on failure.
using ChasePngFileWriter = std::function<void(const QString &path, const QByteArray &bytes)>;

quint32 chasePngCrc32(const unsigned char *data, std::size_t size, quint32 crc = 0);

// An opaque RGB PNG (Sub filter on every row, zlib level 1) of a region of straight RGBA
// pixels; the alpha bytes are dropped. Throws ChasePngArgumentError for a region outside the buffer.
QByteArray encodeOpaqueRgbaAsPng(const QByteArray &rgba, int width, int height, qint64 offset, qint64 rowStride);

// One cell of an atlas as a PNG file: none when written, else the failure's type name.
std::optional<QString> writeChasePngCell(const QByteArray &rgba, int atlasWidth, int cellWidth, int cellHeight,
    const ChasePngAtlasCell &cell, const ChasePngFileWriter &writer = {});

// Every cell in order on a worker; one result per cell as writeChasePngCell gives it.
QCoro::Task<std::vector<std::optional<QString>>> writeOpaquePngCellsInBackground(std::shared_ptr<const QByteArray> rgba,
    int atlasWidth, int cellWidth, int cellHeight, std::vector<ChasePngAtlasCell> cells,
    ChasePngFileWriter writer = {});

} // namespace quintrel
