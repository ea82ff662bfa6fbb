#pragma once

// The message-box texts of the server connections.

#include <string>

namespace console {

inline constexpr char kNewerVersionText[] =
    "A newer version of Quillmere is available.  \n\nYou must install the newer version in "
    "order to continue.  ";
inline constexpr char kInvalidCredentialsText[] = "Invalid user name or password";
inline constexpr char kHighTrafficText[] =
    "Quillmere is experiencing unusually high call traffic.  Please try again later.";

// The "921" box: its fixed sentence, an empty line and where the new version is to be had.
inline std::string NewVersionRequiredText(const std::string& downloadPage) {
    return std::string(
               "A new version of Quillmere is available.  You must install the new "
               "version to continue.  ") +
           "\n\n" +
           (downloadPage.empty() ? std::string("Ask your administrator for the new version.")
                                 : "You can download it from " + downloadPage + ".");
}

// The server's certificate did not verify (not trusted, expired, or not for this host).
inline std::string CertificateRefusedText(const std::string& host, const std::string& reason) {
    return "Quillmere did not sign in: the certificate of the server " + host +
           " could not be verified (" + reason +
           ").\n\nCheck the server name, and the trusted certificate in the settings.";
}

// The switch to TLS failed for another reason (the server went away, or spoke no TLS).
inline std::string SecureConnectionFailedText(const std::string& host) {
    return "Quillmere did not sign in: no secure connection could be made to the server " + host +
           ".";
}

// A chat's session connection that the server's side answered with chat in plain text.
inline std::string SessionNotSecureText(const std::string& host) {
    return "The chat's connection to the server " + host + " was not secure and has been closed.";
}

}  // namespace console
