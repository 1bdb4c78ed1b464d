/*
 * Encodes a text into a grid of dark and light modules once, when the widget is built, and paints
 * that grid on each repaint. The encoder copies the library's result into a DesktopQrSymbol, so
 * painting needs nothing from the library. A width of 0 means that no code could be made, and then
 * just the white panel is drawn.
 */
#include "apps/desktop/widgets/desktop_link_qr_code.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <qrencode.h>

namespace quintrel {

DesktopQrSymbol encodeDesktopQrSymbol(const QString &payload)
{
    const QByteArray utf8 = payload.toUtf8();
    // Version 0 lets the library choose the smallest symbol that holds the text; the last argument
    // keeps upper and lower case distinct.
    QRcode *code = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code)
        return {};
    DesktopQrSymbol symbol;
    symbol.width = code->width;
    symbol.modules.resize(size_t(code->width) * size_t(code->width));
    // The lowest bit of each byte holds the colour; the higher bits describe the module's role in
    // the symbol.
    for (size_t i = 0; i < symbol.modules.size(); ++i)
        symbol.modules[i] = (code->data[i] & 1) != 0;
    QRcode_free(code);
    return symbol;
}

DesktopLinkQrCode::DesktopLinkQrCode(const QString &payload, int size, QWidget *parent)
    : QWidget(parent)
    , m_payload(payload)
    , m_size(size)
    , m_symbol(encodeDesktopQrSymbol(payload))
{
    setObjectName(QStringLiteral("desktop-link-qr-code"));
    setFixedSize(size + 2 * kMargin, size + 2 * kMargin);
}

void DesktopLinkQrCode::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), 16, 16);
    p.fillPath(panel, Qt::white);
    if (m_symbol.width == 0)
        return;
    p.setRenderHint(QPainter::Antialiasing, false);
    // Often a fraction: a size of 200 over 33 modules gives 6.06, so module 0 is 6 pixels wide and
    // module 16, from 96 to 103, is 7.
    const double module = double(m_size) / m_symbol.width;
    for (int y = 0; y < m_symbol.width; ++y) {
        for (int x = 0; x < m_symbol.width; ++x) {
            if (!m_symbol.dark(x, y))
                continue;
            // Edges rounded to whole pixels so neighbouring modules leave no seams.
            const int left = kMargin + int(std::floor(x * module));
            const int top = kMargin + int(std::floor(y * module));
            const int right = kMargin + int(std::floor((x + 1) * module));
            const int bottom = kMargin + int(std::floor((y + 1) * module));
            p.fillRect(QRect(left, top, right - left, bottom - top), Qt::black);
        }
    }
}

} // namespace quintrel
