/*
 * Sockets from Net::get() are tried against small local servers: exchange of bytes, polling,
 * refused and timed out connections, failed name lookup and writing to a closed peer. Failures are
 * expected as exceptions, with their code or text checked where callers can tell them apart. The
 * last test replaces the Net instance for a scope and checks that it comes back.
 */
#include "platform/net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "support/script_server.h"
#include "vesk/errors.h"

namespace platform {
namespace {

using testing_support::Answer;
using testing_support::FullBacklog;
using testing_support::ScriptServer;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string recv_all(Socket& socket) {
  std::string out;
  // Smaller than many answers, so longer ones take several rounds. The loop ends when recv returns
  // 0, at the peer's close; the server therefore has to close, or recv runs into the idle timeout
  // and throws.
  char buf[100];
  while (size_t n = socket.recv(buf, sizeof buf)) out.append(buf, n);
  return out;
}

TEST(PosixNet, ExchangesBytesWithAServer) {
  ScriptServer server;
  server.answer(Answer{"HTTP/1.1 200 OK\r\n\r\nhello", false, true});
  auto socket = Net::get().connect_tcp("localhost", server.port(), 5, 5);
  EXPECT_FALSE(socket->is_closed());
  EXPECT_NE(socket->describe().find(":" + std::to_string(server.port())), std::string::npos);
  socket->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(recv_all(*socket), "HTTP/1.1 200 OK\r\n\r\nhello");
  ASSERT_TRUE(server.wait_received(1));
  EXPECT_EQ(server.received()[0].request_line(), "GET / HTTP/1.1");
  socket->close();
  // A second close has to be harmless.
  socket->close();
  EXPECT_TRUE(socket->is_closed());
  EXPECT_EQ(socket->fd(), -1);
  char c;
  EXPECT_THROW(socket->recv(&c, 1), vesk::SocketError);
  EXPECT_THROW(socket->send("x"), vesk::SocketError);
}

TEST(PosixNet, PollTellsIdleFromReadable) {
  ScriptServer server;
  server.answer(Answer{"ab", false, true});
  auto socket = Net::get().connect_tcp("127.0.0.1", server.port(), 5, 5);
  EXPECT_FALSE(socket->poll_readable(0));  // nothing has come yet
  socket->send("GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(socket->poll_readable(10));
  EXPECT_EQ(recv_all(*socket), "ab");
  EXPECT_TRUE(socket->poll_readable(0));  // the peer's close reads at once
}

TEST(PosixNet, RefusedConnection) {
  int port;
  {
    // Lends a port that was just in use and is free again after the block, so nobody listens
    // there.
    ScriptServer closed_again;
    port = closed_again.port();
  }
  try {
    Net::get().connect_tcp("127.0.0.1", port, 5, 5);
    FAIL() << "connected";
  } catch (const vesk::DnsError&) {
    FAIL() << "not a name resolution failure";
  } catch (const vesk::SocketError& e) {
    EXPECT_EQ(e.code(), ECONNREFUSED);
    // 111 is the number of ECONNREFUSED on Linux.
    EXPECT_EQ(e.message(),
              "[Errno 111] Connection refused: connecting to 127.0.0.1:" + std::to_string(port));
  }
}

TEST(PosixNet, UnknownNameIsADnsError) {
  try {
    // The top-level name "invalid" is reserved and never resolves, so no connection to port 80 is
    // tried.
    Net::get().connect_tcp("no-such-host.invalid", 80, 5, 5);
    FAIL() << "connected";
  } catch (const vesk::DnsError& e) {
    EXPECT_NE(e.message().find("no-such-host.invalid"), std::string::npos) << e.message();
  }
}

TEST(PosixNet, ConnectTimesOut) {
  FullBacklog backlog;
  // With room left in the queue the connection would succeed, and there would be no timeout to
  // test.
  ASSERT_TRUE(backlog.full());
  auto start = std::chrono::steady_clock::now();
  try {
    // Only the connect timeout is short. Ending in less than the 5 seconds of the idle timeout
    // shows which of the two was applied.
    Net::get().connect_tcp("127.0.0.1", backlog.port(), 0.2, 5);
    FAIL() << "connected";
  } catch (const vesk::SocketError& e) {
    EXPECT_EQ(e.message(), "timed out: connecting to 127.0.0.1:" + std::to_string(backlog.port()));
    EXPECT_EQ(e.code(), ETIMEDOUT);
  }
  EXPECT_LT(seconds_since(start), 5);
}

TEST(PosixNet, SilentPeerTimesOut) {
  ScriptServer server;
  Answer hold;
  hold.hold = true;
  server.answer(hold);
  // The other way round than in ConnectTimesOut: the connection has 5 seconds, and waiting for
  // data just 0.2.
  auto socket = Net::get().connect_tcp("127.0.0.1", server.port(), 5, 0.2);
  socket->send("GET / HTTP/1.1\r\n\r\n");
  auto start = std::chrono::steady_clock::now();
  char c;
  try {
    socket->recv(&c, 1);
    FAIL() << "received";
  } catch (const vesk::SocketError& e) {
    EXPECT_EQ(e.message(),
              "timed out: waiting for data from 127.0.0.1:" + std::to_string(server.port()));
  }
  EXPECT_LT(seconds_since(start), 5);
  EXPECT_EQ(socket->idle_timeout(), 0.2);
}

TEST(PosixNet, WritingToAClosedPeerIsAnErrorNotASignal) {
  // Without MSG_NOSIGNAL the second write would kill the test program with SIGPIPE.
  struct sigaction previous {};
  struct sigaction dfl {};
  // Sets the default action, which ends the process, so that a SIGPIPE ignored elsewhere in the
  // test program cannot hide a signal. The previous action is put back at the end.
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &previous);
  ScriptServer server;
  server.answer(Answer{"", false, true});
  auto socket = Net::get().connect_tcp("127.0.0.1", server.port(), 5, 5);
  socket->send("GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(server.wait_closed(1));
  // Makes sure that the peer's close has arrived on this side before writing starts.
  ASSERT_TRUE(socket->poll_readable(10));
  std::string block(64 * 1024, 'x');
  // The first write after the close can still succeed, because the kernel just buffers it; the
  // error comes once the peer has answered with a reset. Hence a loop, bounded at 1000 blocks of
  // 64 KiB.
  EXPECT_THROW(
      {
        for (int i = 0; i < 1000; ++i) socket->send(block);
      },
      vesk::SocketError);
  ::sigaction(SIGPIPE, &previous, nullptr);
}

// A test Net that counts connections and can refuse them.
class CountingNet : public NetWrapper {
 public:
  CountingNet() : NetWrapper(posix_net()) {}
  std::unique_ptr<Socket> connect_tcp(const std::string& host, int port, double connect_timeout,
                                      double idle_timeout) override {
    // Counted before the call is passed on, so a connection that fails counts too: the test below
    // gets a DnsError and still finds 1.
    ++calls;
    return target().connect_tcp(host, port, connect_timeout, idle_timeout);
  }
  int calls = 0;
};

TEST(PosixNet, ScopedNetReplacesTheInstance) {
  // Declared outside the block so that it outlives the scope that points to it and can be read
  // afterwards.
  CountingNet counting;
  {
    ScopedNet scoped(counting);
    EXPECT_EQ(&Net::get(), &counting);
    EXPECT_THROW(Net::get().connect_tcp("no-such-host.invalid", 1, 1, 1), vesk::DnsError);
  }
  EXPECT_EQ(counting.calls, 1);
  EXPECT_EQ(&Net::get(), &posix_net());
}

}  // namespace
}  // namespace platform
