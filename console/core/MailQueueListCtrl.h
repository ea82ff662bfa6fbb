#pragma once

#include <string>

namespace console {

// An offline-message list.
class IMailQueueListCtrl {
public:
    virtual ~IMailQueueListCtrl() = default;
    // The row of the e-mail id, or -1.
    virtual int FindEmailItem(const std::u16string& emailId) = 0;
    // The row of the id, existing or newly inserted, or -1.
    virtual int InsertEmailItem(const std::u16string& emailId) = 0;
    virtual void DeleteItem(int row) = 0;
    virtual void SetItemText(int row, int column, const std::u16string& text) = 0;
    virtual void SetItemImage(int row, int image) = 0;
};

}  // namespace console
