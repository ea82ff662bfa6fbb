// The peer connection's byte-by-byte framing over a real socket pair: header lines, the length
// line and the payload, the bounds against a peer, and the socket's end.
#include <gtest/gtest.h>

#include <thread>

#include "console/dormant/PeerSocket.h"
#include "console/dormant/tests/DormantTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using dormant::CPeerMessage;
using dormant::CPeerSocket;
using dormanttest::PumpUntil;

// A peer socket that tells when it is deleted.
class TracedPeerSocket : public CPeerSocket {
public:
    explicit TracedPeerSocket(bool* deleted) : m_deleted(deleted) {}

protected:
    ~TracedPeerSocket() override { *m_deleted = true; }

private:
    bool* m_deleted;
};

// One peer socket on a socket pair, active; deleted the socket's own way at the end.
struct Peer {
    Peer() : socket(new TracedPeerSocket(&deleted)) {
        socket->Attach(std::move(pair.ours));
        socket->SetActive(true);
    }
    ~Peer() {
        if (!deleted) {
            socket->OnClose(0);
        }
    }
    // Writes the bytes (on a thread: more than the pair's buffer holds waits for the reader) and
    // pumps until a message is ready or the socket is gone.
    void Feed(const std::string& bytes) {
        bool written = false;
        std::thread writer([&] { written = pair.Write(bytes); });
        PumpUntil(*socket, [&] { return deleted || socket->IsMessageReady(); });
        writer.join();
        EXPECT_TRUE(written);
    }

    dormanttest::SocketPair pair;
    bool deleted = false;
    CPeerSocket* socket;
};

TEST(PeerSocket, HeaderLinesThenLengthThenPayload) {
    struct Case {
        const char* name;
        std::string bytes;
        std::array<std::string, 4> texts;
        std::string payload;
    };
    const std::vector<Case> cases = {
        {"no payload", "a\nb\nc\nd\n0\n", {"a", "b", "c", "d"}, ""},
        {"carriage returns stay",
         "a\r\nb\r\nc\r\nd\r\n2\r\nxy",
         {"a\r", "b\r", "c\r", "d\r"},
         "xy"},
        {"an empty line leaves its field to the next",
         "a\n\nb\nc\nd\n3\nxyz",
         {"a", "b", "c", "d"},
         "xyz"},
        {"length from its leading digits",
         "a\nb\nc\nd\n 4 bytes\nwxyz",
         {"a", "b", "c", "d"},
         "wxyz"},
        {"bytes as characters 0 to 255", "\xe9\nb\nc\nd\n1\n\n", {"\xe9", "b", "c", "d"}, "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        peer.Feed(c.bytes);
        ASSERT_TRUE(peer.socket->IsMessageReady());
        const CPeerMessage* message = peer.socket->GetMessage();
        ASSERT_NE(message, nullptr);
        for (size_t i = 0; i < 4; ++i) {
            std::u16string expected;
            for (unsigned char ch : c.texts[i]) {
                expected += static_cast<char16_t>(ch);
            }
            EXPECT_EQ(message->m_texts[i], expected);
        }
        EXPECT_EQ(message->m_nLength, static_cast<int32_t>(c.payload.size()));
        EXPECT_EQ(std::string(message->m_payload.begin(), message->m_payload.end()), c.payload);
    }
}

TEST(PeerSocket, ALargePayloadArrivesWholeAndInOrder) {
    std::string payload(3000, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i % 251);
    }
    Peer peer;
    peer.Feed("from\nto\ntype\ntext\n3000\n" + payload);
    ASSERT_TRUE(peer.socket->IsMessageReady());
    const std::vector<uint8_t>& got = peer.socket->GetMessage()->m_payload;
    EXPECT_EQ(std::string(got.begin(), got.end()), payload);
}

TEST(PeerSocket, TheNextNotificationDropsAFinishedMessage) {
    Peer peer;
    peer.Feed("a\nb\nc\nd\n0\n");
    ASSERT_TRUE(peer.socket->IsMessageReady());
    ASSERT_TRUE(peer.pair.Write("e\n"));
    ASSERT_TRUE(peer.socket->Pump(10000));
    EXPECT_FALSE(peer.socket->IsMessageReady());
    ASSERT_NE(peer.socket->GetMessage(), nullptr);
    EXPECT_EQ(peer.socket->GetMessage()->m_texts[0], u"e");
    EXPECT_TRUE(peer.socket->GetMessage()->m_texts[1].empty());
}

TEST(PeerSocket, NothingIsReadWhileInactive) {
    Peer peer;
    peer.socket->SetActive(false);
    ASSERT_TRUE(peer.pair.Write("a\nb\nc\nd\n0\n"));
    ASSERT_TRUE(peer.socket->Pump(10000));
    EXPECT_EQ(peer.socket->GetMessage(), nullptr);
    peer.socket->SetActive(true);
    PumpUntil(*peer.socket, [&] { return peer.socket->IsMessageReady(); });
    EXPECT_TRUE(peer.socket->IsMessageReady());
}

TEST(PeerSocket, WhatAPeerMayNotSendClosesTheConnection) {
    qmtest::LogCapture log;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a header line over the buffer", std::string(CPeerSocket::kLineBufferSize + 1, 'h')},
        {"a length without digits", "a\nb\nc\nd\nlots\n"},
        {"a negative length", "a\nb\nc\nd\n-5\n"},
        {"a length over the bound",
         "a\nb\nc\nd\n" + std::to_string(CPeerSocket::kMaxPayload + 1) + "\n"},
        {"a length that overflows", "a\nb\nc\nd\n99999999999999999999\n"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        Peer peer;
        ASSERT_TRUE(peer.pair.Write(bytes));
        // The socket ends the connection, and with it itself.
        EXPECT_TRUE(PumpUntil(*peer.socket, [&] { return peer.deleted; }));
    }
    // The bound itself is a length a peer may send.
    Peer peer;
    peer.Feed("a\nb\nc\nd\n" + std::to_string(CPeerSocket::kMaxPayload) + "\n" +
              std::string(CPeerSocket::kMaxPayload, 'p'));
    EXPECT_TRUE(peer.socket->IsMessageReady());
}

TEST(PeerSocket, ThePeersEndDeletesTheSocket) {
    Peer peer;
    ASSERT_TRUE(peer.pair.Write("a\nb\n"));
    peer.pair.peer->Close();
    // The data, then the end, which the close notification takes.
    while (!peer.deleted && peer.socket->Pump(10000)) {
    }
    EXPECT_TRUE(peer.deleted);
}

TEST(PeerListening, AWaitingConnectionIsNotTaken) {
    dormant::CListeningSocket listener;
    ASSERT_TRUE(listener.Listen(0));
    CQMSocketConn client;
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.GetLocalPort()));
    EXPECT_TRUE(listener.Pump(10000));
    // Still waiting: whoever takes it next gets it.
    dormant::AsyncSocket taken;
    EXPECT_TRUE(listener.Accept(taken));
    EXPECT_TRUE(taken.IsOpen());
    auto thread = dormant::CConnectToPeer::CreateObject();
    EXPECT_TRUE(thread->InitInstance());
    EXPECT_EQ(thread->ExitInstance(), 0);
}

}  // namespace
