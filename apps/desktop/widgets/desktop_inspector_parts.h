#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace quintrel {

struct DesktopInspectorFieldWidths {
    double label = 0;
    double value = 0;
    bool operator==(const DesktopInspectorFieldWidths &) const = default;
};

// The value group is laid out first and takes up to 72% of the row; the label gets the rest
// less the 8-pixel gap, cut with an ellipsis. With the label kept whole it is the other way
// round: the label takes its width and the value the rest.
DesktopInspectorFieldWidths desktopInspectorFieldWidths(
    double rowWidth, double labelNatural, double valueNatural, bool labelWhole = false);

// A horizontal 1-pixel line in the outline-variant colour.
class DesktopInspectorRule final : public QWidget {
    Q_OBJECT
public:
    explicit DesktopInspectorRule(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The inspector's title in title-large bold with an optional subtitle and trailing control.
class DesktopInspectorTitle final : public QWidget {
    Q_OBJECT
public:
    DesktopInspectorTitle(const QString &title, const std::optional<QString> &subtitle, QWidget *trailing = nullptr,
        const QString &titleKey = {}, QWidget *parent = nullptr);
};

// A rule, then the upper-case label (11, semi-bold, spaced, muted) and a trailing control.
class DesktopInspectorSectionHeader final : public QWidget {
    Q_OBJECT
public:
    DesktopInspectorSectionHeader(const QString &label, QWidget *trailing = nullptr, QWidget *parent = nullptr);
    void setLabel(const QString &label);

private:
    QLabel *m_text;
};

// A collapsible section; the owner keeps and persists the expanded state.
class DesktopInspectorSection final : public QWidget {
    Q_OBJECT
public:
    DesktopInspectorSection(const QString &label, bool expanded, std::function<void()> onToggle, QWidget *body,
        const QString &headerKey, bool rule = false, QWidget *trailing = nullptr, QWidget *parent = nullptr);
    QWidget *header() const { return m_header; }
    // Opens or closes the section in place, keeping its header and body.
    void setExpanded(bool expanded);

private:
    QWidget *m_header;
    QLabel *m_chevron = nullptr;
    QWidget *m_body = nullptr;
};

// One label / value row; the value may be monospaced, coloured and followed by a note.
class DesktopInspectorField final : public QWidget {
    Q_OBJECT
public:
    DesktopInspectorField(const QString &label, const QString &value, std::optional<QColor> valueColor = std::nullopt,
        std::optional<QString> note = std::nullopt, bool monospace = false, const QString &valueKey = {},
        QWidget *parent = nullptr);
    // The same row with other contents; repaints only when something changed.
    void setContent(const QString &label, const QString &value, std::optional<QColor> valueColor = std::nullopt,
        std::optional<QString> note = std::nullopt);
    // For a value that can run long beside short labels: the label is never the part cut.
    void keepLabelWhole();
    // For a value that may not fit beside its label at all (a sentence): it wraps onto further
    // lines at the end of the row instead of being cut, the label kept whole on the first.
    void wrapValue();
    QString shownLabel() const;
    QString shownValue() const;
    const std::optional<QColor> &valueColor() const { return m_valueColor; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wrapValue; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    QString m_value;
    std::optional<QColor> m_valueColor;
    std::optional<QString> m_note;
    bool m_monospace;
    bool m_labelWhole = false;
    bool m_wrapValue = false;

    DesktopInspectorFieldWidths widths() const;
    DesktopInspectorFieldWidths widthsAt(int rowWidth) const;
    // The value's wrapped box at a row width, when it takes more than one line; none otherwise.
    std::optional<QRect> wrappedValueBox(int rowWidth) const;
};

} // namespace quintrel
