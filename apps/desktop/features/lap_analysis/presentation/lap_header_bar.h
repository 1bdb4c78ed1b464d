#pragma once

#include <QtWidgets/QWidget>

#include <utility>

namespace quintrel {

// The lap page's header row: the lead (back, title and the subtitle that gives way) and, after a
// divider, the transport. When the row cannot hold the lead whole beside the transport, the
// transport moves under the title and the lead takes the whole width, so the subtitle is cut
// only where even that is too narrow.
class LapHeaderBar final : public QWidget {
    Q_OBJECT
public:
    // The transport stands this far in from the start edge when it moves under the title.
    LapHeaderBar(QWidget *lead, QWidget *transport, int foldIndent, QWidget *parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int arrange(int width, bool apply) const;

    QWidget *m_lead;
    QWidget *m_divider;
    QWidget *m_transport;
    int m_foldIndent;
    std::pair<QSize, QSize> m_partHints;
};

} // namespace quintrel
