#pragma once

#include <QtWidgets/QLabel>

namespace quintrel {

// A one-line label that may shrink below its text and ends with an ellipsis when it does.
class DesktopElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit DesktopElidedLabel(const QString &text = {}, QWidget *parent = nullptr);

    void setFullText(const QString &text);
    const QString &fullText() const { return m_fullText; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void measureInk();

    QString m_fullText;
    // Rows the text takes above and below its baseline.
    int m_above = 0;
    int m_below = 0;
};

} // namespace quintrel
