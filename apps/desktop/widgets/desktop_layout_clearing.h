#pragma once

#include <QtWidgets/QLayout>
#include <QtWidgets/QWidget>

namespace quintrel {

// Empties a layout that is about to be filled again, nested layouts included. Its widgets leave
// the tree at once, so lookups by name and focus see only the new content, and are deleted
// later: the old content may be running the handler that asked for the rebuild.
inline void clearLayoutForRebuild(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            clearLayoutForRebuild(inner);
        }
        delete item;
    }
}

} // namespace quintrel
