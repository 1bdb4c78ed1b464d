#pragma once

#include <QtWidgets/QLabel>

#include <limits>

namespace quintrel {

// A plain-text label that wraps its text, to at most maxLines lines, the last then ending with an
// ellipsis. Right to left it shows the text broken into the lines it wraps to, so no wrapped line
// is pushed out of the label by the blank it broke at.
class DesktopWrappedLabel final : public QLabel {
public:
    DesktopWrappedLabel(QString text, QWidget *parent, int maxLines = std::numeric_limits<int>::max());

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showLines();

    QString m_fullText;
    int m_maxLines;
};

} // namespace quintrel
