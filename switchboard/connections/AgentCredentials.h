#pragma once

#include <functional>
#include <string>

namespace switchboard {

// The password form that is hashed and compared: the sign-in token with its "%hh" escapes
// decoded to bytes ("+" stays as it is), so that the same UTF-8 text signs in whatever the
// console escaped.
std::string DecodeSignInPassword(const std::string& token);

// The credentials check of an identified connection (ownId and site from its digest step; lineId
// and password from the credentials line): "" and the user's display name on success, else the
// reply code, "919" or "911". Every way to fail checks the password once too, against a dummy
// hash of the configured rounds when there is no usable stored hash, so that an unknown agent is
// refused as slowly as a wrong password.
std::string CheckAgentCredentials(const std::string& ownId, const std::string& site,
                                  const std::string& lineId, const std::string& password,
                                  std::u16string& displayName);

// The password check the credentials check runs (qm::VerifyPassword); tests put their own in to
// see what was checked. An empty function puts the real one back.
using PasswordCheck = std::function<bool(const std::string& password, const std::string& stored)>;
void SetPasswordCheckForTesting(PasswordCheck check);

}  // namespace switchboard
