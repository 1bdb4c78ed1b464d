#pragma once

#include <QtCore/QObject>

#include <functional>
#include <memory>

namespace quintrel {

class VideoLayoutEditorViewModel;

// The editor page's keys, installed as an event filter on the page and its children: undo and
// redo, deleting the selection and arrow nudges. Text fields keep their own editing keys.
class LayoutEditorKeyMap final : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<bool()> isSaving;
        std::function<void()> undo;
        std::function<void()> redo;
        // One history entry.
        std::function<void(const std::function<void()> &)> mutate;
    };

    LayoutEditorKeyMap(std::shared_ptr<VideoLayoutEditorViewModel> model, Actions actions, QObject *parent = nullptr);

    static constexpr double kNudgeStep = 0.02;
    static constexpr double kShiftNudgeStep = 0.1;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handleKey(QObject *watched, int key, Qt::KeyboardModifiers modifiers);
    void nudge(double dx, double dy);

    std::shared_ptr<VideoLayoutEditorViewModel> m_model;
    Actions m_actions;
};

} // namespace quintrel
