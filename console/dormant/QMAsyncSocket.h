#pragma once

#include "console/dormant/AsyncSocket.h"

namespace dormant {

// An asynchronous socket of the second socket set with no behaviour of its own: its connect and
// close notifications only pass to the base.
class CQMAsyncSocket : public AsyncSocket {
public:
    void OnConnect(int error) override { AsyncSocket::OnConnect(error); }
    void OnClose(int error) override { AsyncSocket::OnClose(error); }
};

}  // namespace dormant
