#pragma once

// The logic of the console's small dialogs and the column headings of its list controls.

#include <array>
#include <string>

class CQuillmereApp;

namespace console {

// "Submit" of the change-password dialog: both entries lose the blanks at their ends; when they
// are equal and not empty, the new password goes to the server and the dialog closes (empty
// answer). Otherwise nothing is sent and the answer is the text of the box to show while the
// dialog stays open. An empty password is refused: the server would store it, and sign-in with
// no password would then succeed.
std::string SubmitPasswordChange(CQuillmereApp& app, const std::u16string& newPassword,
                                 const std::u16string& retyped);

inline constexpr char kPasswordsDifferText[] = "Your new password does not match";
inline constexpr char kPasswordEmptyText[] = "Please enter a new password";

// Column headings, in column order; " " heads a column of status pictures.
inline constexpr std::array<const char*, 6> kChatRequestColumns = {
    " ", " ", "Visitor", "Wait Time", "Page Title", "Current Page"};
inline constexpr std::array<const char*, 5> kMailColumns = {" ", " ", "From", "Subject",
                                                            "Received"};
inline constexpr std::array<const char*, 2> kKbSearchColumns = {"ID", "Subject"};
inline constexpr std::array<const char*, 7> kMailQueueColumns = {
    " ", " ", "From", "Received", "Subject", "Department", "Number"};
inline constexpr std::array<const char*, 5> kVisitPagesColumns = {" ", "Page", "Title", "Referrer",
                                                                  "Time Accessed"};
inline constexpr std::array<const char*, 11> kVisitorColumns = {" ",
                                                                " ",
                                                                "Visitor",
                                                                "Department",
                                                                "Status",
                                                                "Time On Page",
                                                                "Page Title",
                                                                "Current Page",
                                                                "Time On Site",
                                                                "Wait Time",
                                                                "Agents"};

}  // namespace console
