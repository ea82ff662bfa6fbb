#pragma once
// Menu ids above the toolkit's 16-bit check, as the console's commands are.

#include <gtest/gtest.h>
#include <wx/debug.h>

namespace guitest {

// The toolkit asserts on menu ids that would not fit Windows' 16 bits; the console's command
// ids have always been above that (32771 "Sign In..."), and GTK takes any int. Every other
// assertion fails the test.
inline void IgnoreMenuIdAssertion(const wxString& file, int line, const wxString&,
                                  const wxString& cond, const wxString& message) {
    if (message != "invalid itemid value") {
        ADD_FAILURE() << file << ":" << line << " " << cond << " " << message;
    }
}

class ScopedMenuIdAssertions {
public:
    ScopedMenuIdAssertions() : m_previous(wxSetAssertHandler(IgnoreMenuIdAssertion)) {}
    ~ScopedMenuIdAssertions() { wxSetAssertHandler(m_previous); }

private:
    wxAssertHandler_t m_previous;
};

}  // namespace guitest
