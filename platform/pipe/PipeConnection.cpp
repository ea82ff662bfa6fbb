#include "platform/pipe/PipeConnection.h"

#include <sys/socket.h>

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
    request.clear();
    size_t length = 0;
    detail::Deadline deadline(timeoutMs);
    switch (detail::ReceiveMessage(fd_, kMaxRequestSize, deadline, request, length)) {
        case detail::ReceiveStatus::Message:
            return true;
        case detail::ReceiveStatus::TooLong:
            FILE_LOG(logWARNING) << "Pipe request of " << length << " bytes exceeds the limit of "
                                 << kMaxRequestSize << " bytes; dropped";
            return false;
        case detail::ReceiveStatus::TimedOut:
            FILE_LOG(logDEBUG) << "Pipe client sent no request in time";
            return false;
        case detail::ReceiveStatus::Failed:
            FILE_LOG(logDEBUG) << "Pipe request could not be read: " << std::strerror(errno);
            return false;
        case detail::ReceiveStatus::Closed:
        case detail::ReceiveStatus::Unread:
            break;
    }
    return false;
}

PipeConnection::Read PipeConnection::TakeRequest(std::string& request, std::string& scratch) {
    // One call: with MSG_TRUNC the size returned is the whole message's, also when it is cut.
    scratch.resize(kMaxRequestSize);
    ssize_t size;
    do {
        size = recv(fd_, scratch.data(), scratch.size(), MSG_TRUNC | MSG_DONTWAIT);
    } while (size < 0 && errno == EINTR);
    if (size > 0 && static_cast<size_t>(size) <= kMaxRequestSize) {
        request.assign(scratch.data(), static_cast<size_t>(size));
        return Read::Request;
    }
    request.clear();
    if (size > 0) {
        FILE_LOG(logWARNING) << "Pipe request of " << size << " bytes exceeds the limit of "
                             << kMaxRequestSize << " bytes; dropped";
        return Read::Ended;
    }
    if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return Read::NotYet;
    }
    if (size < 0 && errno != ECONNRESET && errno != ENOTCONN) {
        FILE_LOG(logDEBUG) << "Pipe request could not be read: " << std::strerror(errno);
    }
    return Read::Ended;
}

bool PipeConnection::WriteReply(const std::string& reply, bool wait) {
    if (reply.empty()) {
        return true;
    }
    if (detail::SendReply(fd_, reply, wait ? 0 : MSG_DONTWAIT)) {
        return true;
    }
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
