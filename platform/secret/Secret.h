#pragma once

#include <optional>
#include <string>

// Protects short secrets (the console's saved password) for the current user, in place of the
// platform's per-user data protection.
namespace platform::secret {

// AES-256-GCM under a key of the user's own: 32 random bytes in a key file of mode 0600 in a
// folder of mode 0700, made on first use. A protected text is "QMS1", a fresh 12-byte nonce, the
// cipher text and the 16-byte tag; nothing of the plain text shows in it.
//
// A key file that others may read or write, that another user owns or that has the wrong size is
// not used: Protect and Unprotect then fail (and say why in the log), so a secret is never
// protected under a key that others could have read.
class Protector {
public:
    explicit Protector(std::string keyFile);

    // $XDG_CONFIG_HOME/Quillmere/secret.key (~/.config without XDG_CONFIG_HOME).
    static std::string DefaultKeyPath();

    const std::string& KeyFile() const { return m_keyFile; }

    // Nullopt when there is no usable key and none can be made.
    std::optional<std::string> Protect(const std::string& plain) const;
    // Nullopt for anything not protected under this key: another user's key, a changed byte,
    // a truncated text.
    std::optional<std::string> Unprotect(const std::string& data) const;

private:
    // The key, read from the key file or made into a new one.
    std::optional<std::string> Key(bool create) const;

    std::string m_keyFile;
};

}  // namespace platform::secret
