#pragma once

#include <QtGui/QColor>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <optional>
#include <vector>

namespace quintrel {

// One lap's value in a legend: its colour and the value as text.
struct LapChartLegendEntry {
    QColor color;
    QString value;
    bool operator==(const LapChartLegendEntry &) const = default;
};

// The values under the cursor, one line per lap: a short bar in the lap's colour, the lap's
// name when given, and the value; an optional title above them. Lines end at the reading end
// of the box. Takes no pointer input.
class LapChartLegend final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::vector<LapChartLegendEntry> entries;
        std::optional<QString> title;
        QStringList names; // one per entry by position; missing ones show no name
        bool operator==(const Inputs &) const = default;
    };

    explicit LapChartLegend(QWidget *parent = nullptr);
    // Shown only with entries or a title.
    void setInputs(Inputs inputs);
    const Inputs &inputs() const { return m_inputs; }
    bool isEmpty() const { return m_inputs.entries.empty() && !m_inputs.title; }
    // The lines as they read: the title, then each entry's name and value.
    QStringList lines() const;
    // One line's height: the text size times the legend's line height.
    int lineHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QFont valueFont() const;
    QFont nameFont() const;
    QFont titleFont() const;
    // The width of an entry's line: bar, gap, name and its gap, value.
    int entryWidth(size_t index) const;

    Inputs m_inputs;
};

} // namespace quintrel
