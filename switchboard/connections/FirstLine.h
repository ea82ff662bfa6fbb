#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/QMSocketConn.h"

// The first line of an accepted connection, which says what kind of connection it is.
namespace switchboard {

// What a first line asks for.
enum class ConnectionKind { Refused, Agent, VisitorRequests, Applet, Session };

// Where a connection comes from, as far as the kinds care.
enum class PeerPlace { Remote, Loopback };

// The kind of a first line's tokens, and the answer to write on the plain socket (empty: none).
ConnectionKind ClassifyFirstLine(const std::vector<std::string>& tokens, PeerPlace peer,
                                 std::string& answer);

// What a read of the first line came to.
enum class FirstLineRead { Complete, Partial, Failed };

// Takes what has arrived of the first line without waiting, appending it to line, up to and
// including its line feed and never a byte behind it: Complete once the line feed is in,
// Partial while more is to come, Failed for a closed peer, an error or a line longer than
// maxLength.
FirstLineRead TakeFirstLine(int fd, std::string& line, size_t maxLength);

// How long an accepted connection may stay silent before its first byte, and how long its whole
// first line may take.
inline constexpr int kFirstByteTimeoutMs = 5000;
inline constexpr int kFirstLineTimeoutMs = 30000;
// The longest first line taken.
inline constexpr size_t kFirstLineMax = 1024;

}  // namespace switchboard
