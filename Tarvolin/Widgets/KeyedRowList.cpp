/*
 * Reconciles a column of widgets with a new list of ids. apply matches ids against the current
 * rows, updates the matches and makes the rest, drops the unclaimed rows left in its lookup, then
 * puts the layout in the new order before storing the list.
 */
#include "Tarvolin/Widgets/KeyedRowList.h"

#include <QVBoxLayout>
#include <map>

namespace tarvolin {

KeyedRowList::KeyedRowList(int spacing, QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(spacing);
}

void KeyedRowList::apply(const std::vector<std::string>& keys, const std::function<QWidget*(std::size_t)>& make,
                         const std::function<void(QWidget*, std::size_t)>& update) {
    std::map<std::string, QWidget*> existing(rows_.begin(), rows_.end());
    std::vector<std::pair<std::string, QWidget*>> next;
    next.reserve(keys.size());
    for (std::size_t index = 0; index < keys.size(); ++index) {
        auto found = existing.find(keys[index]);
        if (found != existing.end() && found->second) {
            update(found->second, index);
            next.emplace_back(keys[index], found->second);
            found->second = nullptr;  // a repeated id gets a row of its own
        } else {
            next.emplace_back(keys[index], make(index));
        }
    }
    for (auto& [key, row] : existing)
        if (row) {
            layout_->removeWidget(row);
            row->hide();
            row->deleteLater();
        }
    for (std::size_t index = 0; index < next.size(); ++index) {
        QWidget* row = next[index].second;
        // Positions before index are already settled, so a row is moved only when out of place:
        // going from a, b, c to c, a, b moves c alone, and a and b then already match.
        if (layout_->indexOf(row) != int(index)) {
            layout_->removeWidget(row);
            layout_->insertWidget(int(index), row);
        }
        row->show();
    }
    rows_ = std::move(next);
}

}  // namespace tarvolin
