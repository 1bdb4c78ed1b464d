#pragma once

#include <QtWidgets/QWidget>

namespace quintrel {

// Its children in a row that wraps onto further lines, each line aligned to the start, the
// centre or the end.
class DesktopWrapRow final : public QWidget {
    Q_OBJECT
public:
    DesktopWrapRow(Qt::Alignment alignment, int spacing, int lineSpacing, QWidget *parent = nullptr);

    // Takes ownership.
    void addItem(QWidget *item);
    void takeItem(QWidget *item);
    const QList<QWidget *> &items() const { return m_items; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    int place(int width, bool apply) const;

    Qt::Alignment m_alignment;
    int m_spacing;
    int m_lineSpacing;
    QList<QWidget *> m_items;
};

// The inspector's action buttons: a centred wrapping row, 8 apart and 4 between lines.
class DesktopInspectorActions final : public QWidget {
    Q_OBJECT
public:
    explicit DesktopInspectorActions(const QList<QWidget *> &buttons, QWidget *parent = nullptr);
    DesktopWrapRow *row() const { return m_row; }

private:
    DesktopWrapRow *m_row;
};

} // namespace quintrel
