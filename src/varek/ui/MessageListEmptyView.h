#pragma once
// What the message list shows in place of its rows when it has none: the
// state's symbol, title and description, and its buttons. It binds to an
// `MessageListEmptyState` value and reports which button was pressed; the
// list carries the action out.

#include "varek/foundation/Task.h"
#include "varek/viewmodels/MessageListEmptyState.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace varek::ui {

class MessageListEmptyView : public QWidget {
    Q_OBJECT
public:
    explicit MessageListEmptyView(QWidget* parent = nullptr);

    void setState(const viewmodels::MessageListEmptyState& state);
    const viewmodels::MessageListEmptyState& state() const { return state_; }

signals:
    void actionRequested(viewmodels::MessageListEmptyState::Action action);

protected:
    void changeEvent(QEvent* event) override;

private:
    void showSymbol();
    void tintFailure();

    viewmodels::MessageListEmptyState state_;
    QLabel* symbol_;
    QLabel* title_;
    QLabel* description_;
    QWidget* actions_;
    QVBoxLayout* actionsLayout_;
    QLabel* failure_ = nullptr;
};

} // namespace varek::ui
