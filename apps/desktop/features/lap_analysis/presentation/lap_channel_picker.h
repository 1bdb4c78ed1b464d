#pragma once

#include "apps/desktop/features/lap_analysis/lap_channel_descriptor.h"

#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace quintrel {

// One comparison graph the user can show or hide.
struct LapGraphToggle {
    QString id;
    QString label;
    QString unit;
    bool shown = true;
    std::function<void(bool shown)> onChanged;
};

// The channels section: a row per comparison graph, then a row per channel, each one check box
// the whole row presses, a Tab stop of its own. Takes new contents in place: with the same rows
// it only sets their states, so the focus stays on the row just pressed.
class LapChannelPicker final : public QWidget {
    Q_OBJECT
public:
    explicit LapChannelPicker(std::function<void(QStringList)> onChanged, QWidget *parent = nullptr);
    void setContents(std::vector<LapGraphToggle> toggles, const std::vector<LapChannelDescriptor> &channels, QStringList selected);

private:
    struct Row {
        QString id;
        QAbstractButton *widget = nullptr;
    };
    void choose(const QString &id, bool on);

    std::function<void(QStringList)> m_onChanged;
    std::vector<LapGraphToggle> m_toggles;
    QStringList m_selected;
    QVBoxLayout *m_layout = nullptr;
    std::vector<Row> m_rows;
};

} // namespace quintrel
