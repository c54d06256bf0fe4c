#pragma once

// A list of the main window drawn from one of the core's list models (WindowModels): the rows the
// model holds, in its order, and nothing else. The list is drawn again whenever the model says it
// changed; the row that was selected stays selected when the model still holds it. A command asks for
// the selected row's key through selected(), which reads it from the model, never from the widget.

#include "app/WindowModels.h"
#include "platform/Notifier.h"
#include "ui/widgets/HVListCtrl.h"

#include <QIcon>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hv {

template <class Row> class ModelListView {
public:
    struct Drawing {
        // The cells of a row, and its picture.
        std::function<QStringList(const Row&)> cells;
        std::function<QIcon(const Row&)> icon;
        // Draws anything more on the item made for the row (a second picture); may be empty.
        std::function<void(QTreeWidgetItem&, const Row&)> decorate{};
        // What identifies a row across a redraw; empty: its place in the list.
        std::function<std::string(const Row&)> key{};
    };

    ModelListView(ListModel<Row>& model, CHVListCtrl& list, Drawing drawing)
        : m_model(model), m_list(list), m_drawing(std::move(drawing)) {
        m_changed = m_model.Changed.Subscribe([this] { draw(); });
    }

    CHVListCtrl& list() { return m_list; }
    ListModel<Row>& model() { return m_model; }

    // The model's row that the selected item shows; null without a selection.
    const Row* selected() {
        const int row = m_list.selectedRow();
        return row < 0 ? nullptr : m_model.At(size_t(row));
    }

    // Draws every row of the model again.
    void draw() {
        const int keepRow = m_list.selectedRow();
        // The key of the selected row as it was drawn: the model holds its new rows already.
        const std::optional<std::string> keep = keepRow >= 0 && size_t(keepRow) < m_keys.size()
                                                    ? std::optional(m_keys[size_t(keepRow)])
                                                    : std::nullopt;
        m_list.setUpdatesEnabled(false);
        m_list.clear();
        m_keys.clear();
        int select = -1;
        for (const Row& row : m_model.Rows()) {
            QTreeWidgetItem* item = m_list.insertRow(-1, m_drawing.cells(row), m_drawing.icon(row));
            if (m_drawing.decorate)
                m_drawing.decorate(*item, row);
            if (m_drawing.key) {
                m_keys.push_back(m_drawing.key(row));
                if (keep && m_keys.back() == *keep)
                    select = m_list.topLevelItemCount() - 1;
            }
        }
        if (!m_drawing.key && keepRow >= 0 && keepRow < m_list.topLevelItemCount())
            select = keepRow;
        if (select >= 0)
            m_list.selectRow(select);
        m_list.setUpdatesEnabled(true);
    }

private:
    ListModel<Row>& m_model;
    CHVListCtrl& m_list;
    Drawing m_drawing;
    std::vector<std::string> m_keys; // of the rows drawn, with a key function
    Subscription m_changed;
};

} // namespace hv
