/*
 * Matches a box layout to the widgets named in one pass. takeWidget moves reused entries from
 * m_parts to m_next, so what is still in m_parts at end is discarded and m_next takes its place.
 */
#include "apps/desktop/widgets/desktop_kept_parts.h"

#include <QtWidgets/QBoxLayout>

namespace quintrel {

DesktopKeptParts::DesktopKeptParts(QBoxLayout *layout)
    : m_layout(layout)
{
}

DesktopKeptParts::~DesktopKeptParts() = default;

void DesktopKeptParts::begin()
{
    m_next.clear();
    m_nextOrder.clear();
}

QWidget *DesktopKeptParts::takeWidget(const QString &key, const QString &shape, const std::function<bool(QWidget *)> &fits,
    const std::function<QWidget *()> &make)
{
    // A reused entry leaves m_parts below, so a key should be named only once per pass.
    if (const auto it = m_parts.find(key); it != m_parts.end() && it->second.shape == shape && it->second.widget
        && fits(it->second.widget.data())) {
        QWidget *kept = it->second.widget.data();
        m_nextOrder << kept;
        m_next[key] = it->second;
        m_parts.erase(it);
        return kept;
    }
    QWidget *made = make();
    m_next[key] = Part{made, shape};
    m_nextOrder << made;
    return made;
}

void DesktopKeptParts::end()
{
    // What is left is not shown now; it may hold the button whose press led here.
    for (auto &[key, part] : m_parts) {
        // The QPointer is null when the widget was already deleted elsewhere.
        if (!part.widget)
            continue;
        m_layout->removeWidget(part.widget);
        part.widget->hide();
        part.widget->setParent(nullptr);
        part.widget->deleteLater();
    }
    m_parts = std::move(m_next);
    m_next.clear();
    // New and dropped widgets change this list too. All are taken out before insertion from index
    // 0, so each index matches its place in the list.
    if (m_nextOrder != m_order) {
        for (QWidget *w : std::as_const(m_nextOrder))
            m_layout->removeWidget(w);
        for (int i = 0; i < m_nextOrder.size(); ++i) {
            m_layout->insertWidget(i, m_nextOrder[i]);
            m_nextOrder[i]->show();
        }
        m_order = m_nextOrder;
    }
    m_nextOrder.clear();
}

} // namespace quintrel
