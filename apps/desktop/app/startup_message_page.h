#pragma once

#include <QtWidgets/QWidget>

#include <functional>

namespace quintrel {

// A page that is the whole window of a process that cannot go on: an icon, a headline, a
// muted body and one button. Used for the already-running screen and for start-up failures.
class StartupMessagePage final : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString title;
        QString body;
        QString button;
    };

    // key names the page; its parts are "<key>-title", "<key>-body" and "<key>-close".
    StartupMessagePage(
        const QString &key, const Texts &texts, std::function<void()> onButton, QWidget *parent = nullptr);
};

} // namespace quintrel
