/*
 * Checks the two entries of the change-password dialog and passes an accepted password to the
 * application; the returned text decides whether the dialog stays open.
 */
#include "console/core/SmallClasses.h"

#include "console/core/QuillmereApp.h"

namespace console {

namespace {

// Strips only the space character, so tabs remain part of the password.
std::u16string TrimBlanks(const std::u16string& text) {
    const size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string::npos) {
        return std::u16string();
    }
    return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

}  // namespace

std::string SubmitPasswordChange(CQuillmereApp& app, const std::u16string& newPassword,
                                 const std::u16string& retyped) {
    const std::u16string password = TrimBlanks(newPassword);
    // Two entries of blanks only are equal here and fall to the empty check.
    if (password != TrimBlanks(retyped)) {
        return kPasswordsDifferText;
    }
    if (password.empty()) {
        return kPasswordEmptyText;
    }
    app.SendPasswordChange(password);
    return std::string();
}

}  // namespace console
