#pragma once
// A column of row widgets keyed by id: applying a new list inserts rows for
// new ids, removes the rows of ids that went away, moves rows into the new
// order and updates the rows that stay, so a row keeps its widget (and its
// state on screen) for as long as its id is listed.
//
// Threads: GUI thread.

#include <QWidget>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QVBoxLayout;

namespace tarvolin {

class KeyedRowList final : public QWidget {
    Q_OBJECT
public:
    explicit KeyedRowList(int spacing, QWidget* parent = nullptr);

    void apply(const std::vector<std::string>& keys, const std::function<QWidget*(std::size_t index)>& make,
               const std::function<void(QWidget* row, std::size_t index)>& update);

    std::size_t count() const { return rows_.size(); }
    QWidget* row(std::size_t index) const { return rows_.at(index).second; }
    const std::string& key(std::size_t index) const { return rows_.at(index).first; }

private:
    QVBoxLayout* layout_;
    std::vector<std::pair<std::string, QWidget*>> rows_;
};

}  // namespace tarvolin
