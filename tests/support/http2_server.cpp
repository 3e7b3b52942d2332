/*
 * Runs a Node script as a child process and steers it over a socket pair that serves as the
 * child's standard input and output. Each command is one line of JSON answered by one line of
 * JSON, and all of them pass through exchange, whose mutex keeps every request paired with its own
 * answer. The constructor's first exchange hands over the certificate, key and stream limit and
 * brings back the port, so base is usable once construction succeeds. The routing methods differ
 * only in the JSON they send.
 */
#include "support/http2_server.h"

#include "support/test_certificates.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace quillbeat::testing {
namespace {

// Applies to each wait for data, not to an exchange as a whole.
constexpr int kAnswerWaitMs = 15000;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("HTTP/2 test server: " + what); }

}  // namespace

Http2Server::Http2Server(std::size_t max_streams) {
  std::array<int, 2> ends{};
  // Close-on-exec applies to both ends, but the dup2 copies made for the child's streams stay open
  // across exec.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) fail("no socket pair");
  channel_ = ends[0];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  std::string node = QUILLBEAT_NODE;
  std::string script = QUILLBEAT_TEST_SUPPORT_DIR "/http2_server.mjs";
  std::vector<char*> argv = {node.data(), script.data(), nullptr};
  const int spawned = posix_spawnp(&pid_, node.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy closed, recv reports the end of the stream once the child's own copies are
  // gone, instead of waiting out the poll.
  close(ends[1]);
  if (spawned != 0) {
    close(channel_);
    fail("node could not be started");
  }
  // A throwing constructor gets no destructor call, so a failed first exchange has to kill, reap
  // and close here.
  try {
    const Identity& identity = test_server_identity();
    const nlohmann::json started = exchange({{"cert", certificate_pem(identity.certificate)},
                                             {"key", key_pem(identity.key)},
                                             {"max_streams", max_streams}});
    port_ = started.at("port").get<int>();
  } catch (...) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(channel_);
    throw;
  }
}

Http2Server::~Http2Server() {
  // Shutting down only the sending side gives the child end of input.
  shutdown(channel_, SHUT_WR);
  int status = 0;
  // 500 rounds of 10 ms make the five seconds. If the loop reaped the child, the next waitpid
  // returns -1 rather than 0, so no kill follows.
  for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (waitpid(pid_, &status, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  close(channel_);
}

std::string Http2Server::base() const { return "https://127.0.0.1:" + std::to_string(port_); }

nlohmann::json Http2Server::exchange(const nlohmann::json& request) {
  std::lock_guard lock(mutex_);
  // dump() without indentation escapes line breaks inside strings, so a body containing them still
  // travels as one line.
  const std::string line = request.dump() + "\n";
  for (std::size_t sent = 0; sent < line.size();) {
    // MSG_NOSIGNAL turns a vanished child into an error return instead of a SIGPIPE that would end
    // the test program. A send may also take only part of the line, hence the loop.
    const ssize_t wrote = send(channel_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) fail("the server stopped reading");
    sent += static_cast<std::size_t>(wrote);
  }
  for (;;) {
    // Looks at the leftover bytes before polling, since one recv may bring more than a line.
    if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
      const std::string answer = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return nlohmann::json::parse(answer);
    }
    pollfd waiting{.fd = channel_, .events = POLLIN, .revents = 0};
    if (poll(&waiting, 1, kAnswerWaitMs) != 1) fail("no answer");
    std::array<char, 4096> buffer{};
    const ssize_t got = recv(channel_, buffer.data(), buffer.size(), 0);
    if (got <= 0) fail("the server ended");
    pending_.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// Returns only after the child has answered; the answer's content is not used.
void Http2Server::route(const std::string& path, nlohmann::json answer) {
  static_cast<void>(exchange({{"route", path}, {"answer", std::move(answer)}}));
}

void Http2Server::serve(const std::string& path, std::string body, int status, int gate) {
  route(path, {{"status", status}, {"body", std::move(body)}, {"gate", gate}});
}

void Http2Server::hold(const std::string& path, std::string body, const std::string& until) {
  route(path, {{"status", 200}, {"body", std::move(body)}, {"until", until}});
}

void Http2Server::stall(const std::string& path) { route(path, {{"stall", true}}); }

void Http2Server::endless(const std::string& path) { route(path, {{"endless", true}}); }

void Http2Server::redirect(const std::string& path, const std::string& location, int status) {
  route(path, {{"redirect", location}, {"status", status}});
}

Http2Server::Counts Http2Server::counts() {
  // at() throws when a counter is absent from the answer, so a mismatch with the script does not
  // pass as zero.
  const nlohmann::json got = exchange({{"counts", true}});
  return Counts{.connections = got.at("connections").get<std::size_t>(),
                .requests = got.at("requests").get<std::size_t>(),
                .most_at_once = got.at("most_at_once").get<std::size_t>(),
                .reset_streams = got.at("reset_streams").get<std::size_t>(),
                .endless_bytes = got.at("endless_bytes").get<std::size_t>()};
}

}  // namespace quillbeat::testing
