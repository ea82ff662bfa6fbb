#!/bin/sh
# Whether the program holds the code it carries without calling it: the offline-message panes,
# the knowledge-base search pane with its results list and task-panel page, the property grid's
# four-number item and colour text, and the tools anchor (registered by its class name).
program="$1"
fail=0
if ! strings "$program" | grep -qF 'Are you sure you want to delete the selected e-mail?'; then
    echo "missing the mail queue's question"
    fail=1
fi
if ! strings -e L "$program" | grep -qxF CControlTools; then
    echo "missing the class name CControlTools"
    fail=1
fi
symbols="$(nm -C "$program")"
for symbol in 'console::ui::CMailQueueDlg::Create' 'console::ui::CMailView::CMailView' \
    'console::ui::CKBSearchDlg::Create' 'console::ui::CKBResultsListCtrl::AddResult' \
    'console::ui::CTaskPanelDlg::Create' 'console::ui::CCustomItemChilds::ChildChanged' \
    'console::workspace::ColorToHexText' 'console::ui::CControlTools::LayOut'; do
    if ! printf '%s\n' "$symbols" | grep -qF "$symbol"; then
        echo "missing $symbol"
        fail=1
    fi
done
exit $fail
