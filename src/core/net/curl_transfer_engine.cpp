// The transfer engine: one multi handle, touched only by the engine's thread (curl_multi_wakeup, the
// one call that is safe from other threads, aside), and a queue of transfers handed over under a mutex.
//
// Connection rules: HTTP/2 is multiplexed, and a transfer to a host whose first connection is still
// being set up waits for it (CURLOPT_PIPEWAIT, set by the caller) instead of opening one of its own, so
// a burst of requests to one HTTP/2 server opens one connection. There is no cap on connections per
// host or in all: an HTTP/1.1 server gets one connection per transfer in flight, as many as the burst
// asks for. The cache keeps up to kCachedConnections idle connections for reuse; libcurl's own default
// ties it to the number of transfers in flight, which drops kept-alive connections as a burst ends.
//
// Waiting for a stream: libcurl opens a further connection to an HTTP/2 server whose connection has
// all its streams taken, by our limit or by the server's (which libcurl takes as 100 until the server
// names its own). The engine refuses that connection instead: it sees every request's connection
// (the pre-request callback names both ends), calls a connection multiplexed once it carries two
// requests at once, and refuses a new socket to a host while a multiplexed connection to it carries a
// request. The refused transfer ends at once, having sent nothing, and waits in its host's queue. Each
// request that ends on such a connection frees a stream, so one waiting transfer is added again; one
// that gets carried adds the next (the server may allow more than libcurl first assumed); and when no
// multiplexed connection to the host is busy any more, one is added so the queue cannot stall. An
// HTTP/1.1 connection never carries two requests at once, so its host is never refused.
#include "core/net/curl_transfer_engine.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace quillbeat {
namespace {

constexpr long kCachedConnections = 64;
// Longest sleep between two looks at the multi handle; a hand-over or a libcurl timer wakes it sooner.
constexpr int kIdleWaitMs = 1000;

// "host:port" of the address the transfer is working on now (after any redirect), the host in lower
// case as libcurl compares it; empty when it cannot be read.
std::string origin_of(CURL* handle) {
  char* address = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &address) != CURLE_OK || address == nullptr) return {};
  CURLU* url = curl_url();
  if (url == nullptr) return {};
  std::string origin;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(url, CURLUPART_URL, address, 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    origin = std::string(host) + ":" + port;
    std::ranges::transform(origin, origin.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  }
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(url);
  return origin;
}

}  // namespace

struct CurlTransferEngine::Job {
  CurlTransferEngine* engine = nullptr;
  CURL* handle = nullptr;
  CURLcode result = CURLE_OK;
  bool connected = false;
  bool done = false;
  std::condition_variable wake;
  // The rest belongs to the engine's thread.
  std::string connection;  // the connection carrying its current request; empty before one does
  std::string refused;     // the host a new connection was refused to in this attempt
  std::string waits_for;   // the host whose queue it is in, or was taken from and not yet carried
};

CurlTransferEngine::CurlTransferEngine() {
  multi_ = curl_multi_init();
  if (multi_ == nullptr) return;
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 0L);
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, 0L);
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kCachedConnections);
  curl_multi_setopt(multi_, CURLMOPT_MAX_CONCURRENT_STREAMS, kStreamsPerConnection);
}

CurlTransferEngine::~CurlTransferEngine() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (thread_.joinable()) {
    curl_multi_wakeup(multi_);
    thread_.join();
  }
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

CurlTransferEngine::Result CurlTransferEngine::run(CURL* handle) {
  if (multi_ == nullptr) return {.code = CURLE_OUT_OF_MEMORY};
  Job job;
  job.engine = this;
  job.handle = handle;
  const bool ready = curl_easy_setopt(handle, CURLOPT_PRIVATE, &job) == CURLE_OK &&
                     curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &on_request) == CURLE_OK &&
                     curl_easy_setopt(handle, CURLOPT_PREREQDATA, &job) == CURLE_OK &&
                     curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &on_socket) == CURLE_OK &&
                     curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, &job) == CURLE_OK;
  if (!ready) return {.code = CURLE_OUT_OF_MEMORY};
  std::unique_lock lock(mutex_);
  start_thread_locked();
  if (thread_failed_) return {.code = CURLE_OUT_OF_MEMORY};
  incoming_.push_back(&job);
  lock.unlock();
  curl_multi_wakeup(multi_);
  lock.lock();
  job.wake.wait(lock, [&job] { return job.done; });
  return {.code = job.result, .connected = job.connected};
}

// The thread starts with the first transfer, so a fetcher that never fetches costs no thread.
void CurlTransferEngine::start_thread_locked() {
  if (thread_.joinable() || thread_failed_) return;
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error&) {
    thread_failed_ = true;
  }
}

void CurlTransferEngine::loop() {
  for (;;) {
    std::vector<Job*> arrived;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      arrived.swap(incoming_);
    }
    for (Job* job : arrived) static_cast<void>(add(*job));
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* handle = message->easy_handle;
      const CURLcode result = message->data.result;
      Job* job = nullptr;
      curl_easy_getinfo(handle, CURLINFO_PRIVATE, &job);
      curl_multi_remove_handle(multi_, handle);
      ended(*job, result);
    }
    admit_waiting();
    curl_multi_poll(multi_, nullptr, 0, kIdleWaitMs, nullptr);
  }
}

// False, with the transfer finished, when the multi handle would not take it.
bool CurlTransferEngine::add(Job& job) {
  if (curl_multi_add_handle(multi_, job.handle) == CURLM_OK) return true;
  finish(job, CURLE_OUT_OF_MEMORY);
  return false;
}

// A transfer's attempt is over: either it was refused a connection and waits for a stream, or it ended.
void CurlTransferEngine::ended(Job& job, CURLcode result) {
  const auto connection = connections_.find(job.connection);
  const std::string origin = connection != connections_.end() ? connection->second.origin : std::string();
  leave_connection(job);
  if (!job.waits_for.empty()) {
    // Taken from the queue, and refused again or failed before any connection carried it.
    --waiting_[job.waits_for].probing;
    job.waits_for.clear();
  }
  if (!job.refused.empty() && result != CURLE_OK) {
    job.waits_for = std::exchange(job.refused, {});
    try {
      waiting_[job.waits_for].jobs.push_back(&job);
      return;
    } catch (const std::bad_alloc&) {
      // With no room to wait, it ends as libcurl ended it: unable to connect.
      job.waits_for.clear();
    }
  }
  // A request that ended on a connection frees a stream for whoever waits for that host.
  if (!origin.empty()) {
    if (const auto waiting = waiting_.find(origin); waiting != waiting_.end()) ++waiting->second.grants;
  }
  finish(job, result);
}

// Adds transfers from the queues as streams free up (see the top of this file), oldest first.
void CurlTransferEngine::admit_waiting() {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    Waiting& waiting = it->second;
    if (waiting.probing == 0 && !has_busy_multiplexed(it->first))
      waiting.grants = std::max<std::size_t>(waiting.grants, 1);
    for (; waiting.grants > 0 && !waiting.jobs.empty(); --waiting.grants) {
      Job& job = *waiting.jobs.front();
      waiting.jobs.pop_front();
      if (add(job)) {
        ++waiting.probing;
      } else {
        job.waits_for.clear();
      }
    }
    waiting.grants = 0;
    if (waiting.jobs.empty() && waiting.probing == 0) {
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
}

// Runs on the engine's thread inside libcurl as each request is about to be sent, on the connection
// with these two ends. Nothing may be thrown here: without room for the record, the engine simply
// does not know of this connection, and at worst lets a second one open.
int CurlTransferEngine::on_request(void* data, char* primary_ip, char* local_ip, int primary_port, int local_port) {
  auto& job = *static_cast<Job*>(data);
  job.connected = true;
  try {
    job.engine->carried(job, std::string(local_ip) + " " + std::to_string(local_port) + " " + primary_ip + " " +
                                 std::to_string(primary_port));
  } catch (const std::bad_alloc&) {
    job.engine->leave_connection(job);
  }
  return CURL_PREREQFUNC_OK;
}

// Runs on the engine's thread inside libcurl when it has made a socket for a new connection.
int CurlTransferEngine::on_socket(void* data, curl_socket_t, curlsocktype purpose) {
  auto& job = *static_cast<Job*>(data);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  try {
    std::string origin = origin_of(job.handle);
    if (origin.empty() || !job.engine->has_busy_multiplexed(origin)) return CURL_SOCKOPT_OK;
    job.refused = std::move(origin);
    return CURL_SOCKOPT_ERROR;
  } catch (const std::bad_alloc&) {
    return CURL_SOCKOPT_OK;
  }
}

// Each request of a transfer follows the one before it (a redirect), so the transfer leaves the
// connection of its last request as its new one is carried.
void CurlTransferEngine::carried(Job& job, std::string connection) {
  if (!job.waits_for.empty()) {
    // Taken from the queue and carried: there may be room for the next one too.
    Waiting& waiting = waiting_[job.waits_for];
    --waiting.probing;
    ++waiting.grants;
    job.waits_for.clear();
  }
  // Another address of the same attempt may have been let through after one was refused.
  job.refused.clear();
  leave_connection(job);
  auto it = connections_.find(connection);
  if (it == connections_.end())
    it = connections_.emplace(connection, Connection{.origin = origin_of(job.handle), .jobs = {}, .multiplexed = false})
             .first;
  Connection& carrier = it->second;
  // HTTP/1 lets a request out on a connection only once the one before has had its whole answer, so a
  // transfer still listed here with an HTTP/1 answer has moved on: its end is not yet read, or it
  // follows a redirect. It must not make the connection look multiplexed.
  if (!carrier.multiplexed) {
    std::erase_if(carrier.jobs, [](Job* other) {
      long version = 0;
      curl_easy_getinfo(other->handle, CURLINFO_HTTP_VERSION, &version);
      const bool moved_on = version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1;
      if (moved_on) other->connection.clear();
      return moved_on;
    });
  }
  try {
    carrier.jobs.push_back(&job);
  } catch (const std::bad_alloc&) {
    if (carrier.jobs.empty()) connections_.erase(it);
    throw;
  }
  if (carrier.jobs.size() > 1) carrier.multiplexed = true;
  job.connection = std::move(connection);
}

void CurlTransferEngine::leave_connection(Job& job) {
  if (job.connection.empty()) return;
  if (const auto it = connections_.find(job.connection); it != connections_.end()) {
    std::erase(it->second.jobs, &job);
    if (it->second.jobs.empty()) connections_.erase(it);
  }
  job.connection.clear();
}

bool CurlTransferEngine::has_busy_multiplexed(const std::string& origin) const {
  return std::ranges::any_of(
      connections_, [&origin](const auto& entry) { return entry.second.multiplexed && entry.second.origin == origin; });
}

// Called on the engine's thread; the mutex is taken so the waiting caller cannot return (and take
// `job` with it) before the notification is done.
void CurlTransferEngine::finish(Job& job, CURLcode result) {
  std::lock_guard lock(mutex_);
  job.result = result;
  job.done = true;
  job.wake.notify_one();
}

}  // namespace quillbeat
