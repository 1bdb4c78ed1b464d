#pragma once

#include <QtWidgets/QLabel>

namespace quintrel {

// A plain-text label that wraps its whole text. Right to left it shows the text broken into the
// lines it wraps to, so no wrapped line is pushed out of the label by the blank it broke at.
class DesktopWrappedLabel final : public QLabel {
public:
    DesktopWrappedLabel(QString text, QWidget *parent);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showLines();

    QString m_fullText;
};

} // namespace quintrel
