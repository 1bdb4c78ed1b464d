#include "quintrel_core/features/session_import/domain/import_source_file.h"

#include "quintrel_core/platform/parallel_parts.h"

#include <QtCore/QStringDecoder>

#include <algorithm>
#include <cstring>
#include <optional>

namespace quintrel {

namespace {

QByteArrayView withoutByteOrderMark(QByteArrayView view)
{
    if (view.size() > 2 && view.startsWith("\xEF\xBB\xBF"))
        return view.sliced(3);
    return view;
}

// The first byte at or above 0x80 from `from`, or the size.
qsizetype firstHighByte(QByteArrayView view, qsizetype from)
{
    const auto *data = reinterpret_cast<const unsigned char *>(view.data());
    const qsizetype n = view.size();
    qsizetype i = from;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, 8);
        if (word & 0x8080808080808080ULL)
            break;
    }
    for (; i < n; ++i) {
        if (data[i] >= 0x80)
            return i;
    }
    return n;
}

QString decodeUtf8(QByteArrayView view, bool firstLine, bool *failed)
{
    // Past the file's start a U+FEFF is text, not a mark to drop.
    const QStringDecoder::Flags flags = firstLine ? QStringDecoder::Flag::Stateless
                                                  : QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;
    QStringDecoder utf8(QStringDecoder::Utf8, flags);
    QString text = utf8.decode(view);
    if (failed)
        *failed = utf8.hasError();
    return text;
}

// Whether the bytes are strict UTF-8: line by line, as no multi-byte sequence spans a line
// break, and only the lines that are not plain ASCII.
bool isStrictUtf8(QByteArrayView view)
{
    const qsizetype n = view.size();
    qsizetype high = firstHighByte(view, 0);
    while (high < n) {
        qsizetype start = high;
        while (start > 0 && view[start - 1] != '\n' && view[start - 1] != '\r')
            --start;
        qsizetype end = high;
        while (end < n && view[end] != '\n' && view[end] != '\r')
            ++end;
        bool failed = false;
        decodeUtf8(view.sliced(start, end - start), start == 0, &failed);
        if (failed)
            return false;
        high = firstHighByte(view, end);
    }
    return true;
}

// Text saved as UTF-16: after its byte order mark, or without one where its first characters
// are plain ASCII with every other byte zero, as logs and their headers are. Little-endian first,
// as most editors save it.
std::optional<QStringDecoder::Encoding> utf16Encoding(QByteArrayView view)
{
    if (view.startsWith("\xFF\xFE"))
        return QStringDecoder::Utf16LE;
    if (view.startsWith("\xFE\xFF"))
        return QStringDecoder::Utf16BE;
    const qsizetype pairs = std::min<qsizetype>(view.size() / 2, 512);
    if (pairs < 4)
        return std::nullopt;
    qsizetype highZero = 0, lowZero = 0;
    for (qsizetype i = 0; i < pairs; ++i) {
        const char first = view[2 * i];
        const char second = view[2 * i + 1];
        highZero += first != 0 && second == 0;
        lowZero += first == 0 && second != 0;
    }
    if (highZero * 10 >= pairs * 9)
        return QStringDecoder::Utf16LE;
    if (lowZero * 10 >= pairs * 9)
        return QStringDecoder::Utf16BE;
    return std::nullopt;
}

// UTF-16 bytes as UTF-8, the encoding the readers take their bytes in; none for other bytes.
std::optional<QByteArray> utf16AsUtf8(QByteArrayView view)
{
    const auto encoding = utf16Encoding(view);
    if (!encoding)
        return std::nullopt;
    // The decoder drops the mark at the start.
    QStringDecoder decoder(*encoding, QStringDecoder::Flag::Stateless);
    return QString(decoder.decode(view)).toUtf8();
}

void widen(QByteArrayView bytes, QString &out)
{
    out.resize(bytes.size());
    char16_t *to = reinterpret_cast<char16_t *>(out.data());
    const auto *from = reinterpret_cast<const unsigned char *>(bytes.data());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        to[i] = from[i];
}

} // namespace

QString decodeImportText(const QByteArray &bytes)
{
    if (const auto encoding = utf16Encoding(bytes)) {
        QStringDecoder decoder(*encoding, QStringDecoder::Flag::Stateless);
        return decoder.decode(bytes);
    }
    const QByteArrayView view = withoutByteOrderMark(bytes);
    bool failed = false;
    QString text = decodeUtf8(view, true, &failed);
    if (!failed)
        return text;
    return QString::fromLatin1(view);
}

void decodeImportLine(QByteArrayView line, bool utf8, bool firstLine, QString &out)
{
    if (!utf8 || firstHighByte(line, 0) == line.size())
        widen(line, out);
    else
        out = decodeUtf8(line, firstLine, nullptr);
}

ImportSourceFile ImportSourceFile::fromBytes(QString name, const QByteArray &bytes)
{
    if (const auto utf8 = utf16AsUtf8(bytes))
        return fromBytes(std::move(name), *utf8);
    const QByteArrayView view = withoutByteOrderMark(bytes);
    ImportSourceFile file;
    file.name = std::move(name);
    file.bytesAreUtf8 = isStrictUtf8(view);
    // A second mark and nothing else decodes to no text at all, not to one empty line.
    if (file.bytesAreUtf8 && view == QByteArrayView("\xEF\xBB\xBF"))
        return file;
    file.bytes = view.size() == bytes.size() ? bytes : view.toByteArray();
    return file;
}

QString ImportSourceFile::decodedText() const
{
    if (bytes.isEmpty())
        return text;
    // Plain ASCII (most logs) or Latin-1 is one unit per byte: widened in parts side by side.
    if (!bytesAreUtf8 || firstHighByte(bytes, 0) == bytes.size()) {
        constexpr qsizetype kPartBytes = 1 << 20;
        QString out(bytes.size(), Qt::Uninitialized);
        char16_t *to = reinterpret_cast<char16_t *>(out.data());
        const auto *from = reinterpret_cast<const unsigned char *>(bytes.constData());
        const qsizetype n = bytes.size();
        const int parts = parallelPartCount(n, kPartBytes);
        runParallelParts(parts, [&](int part) {
            const qsizetype begin = n * part / parts;
            const qsizetype end = n * (part + 1) / parts;
            for (qsizetype i = begin; i < end; ++i)
                to[i] = from[i];
        });
        return out;
    }
    return decodeUtf8(bytes, true, nullptr);
}

QString ImportSourceFile::head(qsizetype chars) const
{
    if (bytes.isEmpty())
        return text.size() > chars ? text.first(chars) : text;
    // A UTF-16 unit takes at most three bytes, so this many bytes hold `chars` whole units after
    // a mark the decoder drops; a sequence cut at the end decodes past them.
    const QByteArrayView view(bytes);
    const QByteArrayView prefix = view.first(std::min<qsizetype>(view.size(), bytesAreUtf8 ? 3 * chars + 6 : chars));
    QString decoded = bytesAreUtf8 ? decodeUtf8(prefix, true, nullptr) : QString::fromLatin1(prefix);
    if (decoded.size() > chars)
        decoded.truncate(chars);
    return decoded;
}

qsizetype ImportSourceFile::textSize() const
{
    if (bytes.isEmpty())
        return text.size();
    if (!bytesAreUtf8)
        return bytes.size();
    // One unit per sequence, two for a four-byte one; a second mark at the start is dropped as
    // the first was.
    qsizetype units = bytes.startsWith("\xEF\xBB\xBF") ? -1 : 0;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        units += (b & 0xC0) != 0x80;
        units += b >= 0xF0;
    }
    return units;
}

bool ImportSourceFile::textSizeExceeds(qsizetype limit) const
{
    // No byte decodes to more than one unit, but for the four-byte sequences, whose two units
    // take four bytes.
    if (!bytes.isEmpty() && bytes.size() <= limit)
        return false;
    return textSize() > limit;
}

} // namespace quintrel
