/*
 * Turns the results of the socket helpers into the outcomes the server acts on. ReadRequest and
 * TakeRequest both go through Receive and differ only in how long they wait and what they tell the
 * caller. After Ended, or a false from WriteReply, the caller is expected to drop the connection.
 */
#include "platform/pipe/PipeConnection.h"

#include <cerrno>
#include <cstring>

#include "common/Log.h"
#include "platform/pipe/Pipe.h"
#include "platform/pipe/PipeSocket.h"

namespace platform::pipe {

PipeConnection::PipeConnection(int fd) : fd_(fd) {}

PipeConnection::~PipeConnection() {
    Close();
}

bool PipeConnection::ReadRequest(std::string& request, int timeoutMs) {
    // Ended needs no message here: Receive has already logged what is worth logging. A time-out is
    // logged only here, since for TakeRequest NotYet is an ordinary answer.
    const Read read = Receive(request, timeoutMs);
    if (read == Read::NotYet) {
        FILE_LOG(logDEBUG) << "Pipe client sent no request in time";
    }
    return read == Read::Request;
}

PipeConnection::Read PipeConnection::TakeRequest(std::string& request) {
    return Receive(request, 0);
}

PipeConnection::Read PipeConnection::Receive(std::string& request, int timeoutMs) {
    size_t length = 0;
    switch (detail::ReceiveRequest(fd_, timeoutMs, request, length)) {
        case detail::ReceiveStatus::Message:
            return Read::Request;
        case detail::ReceiveStatus::TimedOut:
            return Read::NotYet;
        case detail::ReceiveStatus::TooLong:
            FILE_LOG(logWARNING) << "Pipe request of " << length << " bytes exceeds the limit of "
                                 << kMaxRequestSize << " bytes; dropped";
            return Read::Ended;
        case detail::ReceiveStatus::Failed:
            FILE_LOG(logDEBUG) << "Pipe request could not be read: " << std::strerror(errno);
            return Read::Ended;
        // Neither leaves a request to answer, and no log line is written for them here.
        case detail::ReceiveStatus::Closed:
        case detail::ReceiveStatus::Unread:
            break;
    }
    return Read::Ended;
}

bool PipeConnection::WriteReply(const std::string& reply, bool wait) {
    if (reply.empty()) {
        return true;
    }
    // With wait false a full send buffer fails the call at once instead of blocking the calling
    // thread.
    if (detail::SendReply(fd_, reply, wait ? 0 : MSG_DONTWAIT)) {
        return true;
    }
    // Copied first, since building the log line may change errno.
    int error = errno;
    if (error == EMSGSIZE || error == ENOBUFS || error == ENOMEM) {
        FILE_LOG(logERROR) << "Pipe reply of " << reply.size()
                           << " bytes is too large for one message: " << std::strerror(error);
    } else {
        FILE_LOG(logDEBUG) << "Pipe reply could not be sent: " << std::strerror(error);
    }
    return false;
}

void PipeConnection::Close() {
    detail::CloseFd(fd_);
}

}  // namespace platform::pipe
