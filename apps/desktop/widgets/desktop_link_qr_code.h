#pragma once

#include <QtWidgets/QWidget>

#include <vector>

namespace quintrel {

// The QR symbol of a text as rows of dark (true) and light modules; empty when the text
// cannot be encoded.
struct DesktopQrSymbol {
    int width = 0;
    std::vector<bool> modules; // width * width, row by row
    bool dark(int x, int y) const { return modules[size_t(y) * size_t(width) + size_t(x)]; }
};
DesktopQrSymbol encodeDesktopQrSymbol(const QString &payload);

// The link's QR code drawn `size` wide on a white panel with rounded corners and a 16 margin.
class DesktopLinkQrCode final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMargin = 16;

    DesktopLinkQrCode(const QString &payload, int size, QWidget *parent = nullptr);
    const QString &payload() const { return m_payload; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_payload;
    int m_size;
    DesktopQrSymbol m_symbol;
};

} // namespace quintrel
