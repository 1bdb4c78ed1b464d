#pragma once

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>

class QBoxLayout;

namespace quintrel {

// The parts of a column kept by key from one update to the next. An update names its parts in
// order between begin and end: a part named again with the same shape is the same widget (its
// focus, state and children stay) and the caller changes what changed on it; a new key or a new
// shape makes a new one; parts not named again leave. The layout is re-ordered only when the
// order moved.
class DesktopKeptParts {
public:
    explicit DesktopKeptParts(QBoxLayout *layout);
    ~DesktopKeptParts();
    DesktopKeptParts(const DesktopKeptParts &) = delete;
    DesktopKeptParts &operator=(const DesktopKeptParts &) = delete;

    void begin();
    template <class W>
    W *take(const QString &key, const std::function<W *()> &make, const QString &shape = {})
    {
        if (const auto it = m_parts.find(key); it != m_parts.end() && it->second.shape == shape) {
            if (W *kept = dynamic_cast<W *>(it->second.widget.data())) {
                keep(it);
                return kept;
            }
        }
        W *made = make();
        placeNew(key, made, shape);
        return made;
    }
    void end();

    QWidget *find(const QString &key) const;

private:
    struct Part {
        QPointer<QWidget> widget;
        QString shape;
    };
    void keep(std::map<QString, Part>::iterator it);
    void placeNew(const QString &key, QWidget *widget, const QString &shape);

    QBoxLayout *m_layout;
    std::map<QString, Part> m_parts;
    std::map<QString, Part> m_next;
    QList<QWidget *> m_order;
    QList<QWidget *> m_nextOrder;
};

} // namespace quintrel
