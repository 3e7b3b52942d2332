// The transfer engine: one multi handle, touched only by the engine's thread (curl_multi_wakeup, the
// one call that is safe from other threads, aside), and a queue of transfers handed over under a mutex.
//
// Connection rules: HTTP/2 is multiplexed, and a transfer to a host whose first connection is still
// being set up waits for it (CURLOPT_PIPEWAIT, set by the caller) instead of opening one of its own, so
// a burst of requests to one HTTP/2 server opens one connection. There is no cap on connections per
// host or in all: an HTTP/1.1 server gets one connection per transfer in flight, as many as the burst
// asks for. The cache keeps up to kCachedConnections idle connections for reuse; libcurl's own default
// ties it to the number of transfers in flight, which drops kept-alive connections as a burst ends.
#include "core/transfer_engine.h"

#include <system_error>

namespace quillbeat {
namespace {

constexpr long kCachedConnections = 64;
// Longest sleep between two looks at the multi handle; a hand-over or a libcurl timer wakes it sooner.
constexpr int kIdleWaitMs = 1000;

}  // namespace

struct TransferEngine::Job {
  CURL* handle = nullptr;
  CURLcode result = CURLE_OK;
  bool done = false;
  std::condition_variable wake;
};

TransferEngine::TransferEngine() {
  multi_ = curl_multi_init();
  if (multi_ == nullptr) return;
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 0L);
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, 0L);
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kCachedConnections);
}

TransferEngine::~TransferEngine() {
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

CURLcode TransferEngine::run(CURL* handle) {
  if (multi_ == nullptr) return CURLE_OUT_OF_MEMORY;
  Job job;
  job.handle = handle;
  if (curl_easy_setopt(handle, CURLOPT_PRIVATE, &job) != CURLE_OK) return CURLE_OUT_OF_MEMORY;
  std::unique_lock lock(mutex_);
  start_thread_locked();
  if (thread_failed_) return CURLE_OUT_OF_MEMORY;
  incoming_.push_back(&job);
  lock.unlock();
  curl_multi_wakeup(multi_);
  lock.lock();
  job.wake.wait(lock, [&job] { return job.done; });
  return job.result;
}

// The thread starts with the first transfer, so a fetcher that never fetches costs no thread.
void TransferEngine::start_thread_locked() {
  if (thread_.joinable() || thread_failed_) return;
  try {
    thread_ = std::thread([this] { loop(); });
  } catch (const std::system_error&) {
    thread_failed_ = true;
  }
}

void TransferEngine::loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      for (Job* job : incoming_) {
        if (curl_multi_add_handle(multi_, job->handle) != CURLM_OK) finish_locked(*job, CURLE_OUT_OF_MEMORY);
      }
      incoming_.clear();
    }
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
      std::lock_guard lock(mutex_);
      finish_locked(*job, result);
    }
    curl_multi_poll(multi_, nullptr, 0, kIdleWaitMs, nullptr);
  }
}

// Called with the mutex held, so the waiting caller cannot return (and take `job` with it) before
// the notification is done.
void TransferEngine::finish_locked(Job& job, CURLcode result) {
  job.result = result;
  job.done = true;
  job.wake.notify_one();
}

}  // namespace quillbeat
