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
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_fullText;
};

} // namespace quintrel
