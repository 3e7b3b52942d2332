// Runs the libcurl transfers of one fetcher, handed over by any number of threads at once, on one multi
// handle driven by one thread of the engine's own. Transfers to the same host share its connections:
// on an HTTP/2 server every transfer is a stream of one connection, on an HTTP/1.1 server each transfer
// in flight has a connection of its own and later transfers reuse the idle ones.
// `run` may be called from many threads at once; the engine must outlive every call.
#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quillbeat {

class TransferEngine {
 public:
  TransferEngine();
  // Ends the engine's thread and closes every connection. No call of `run` may still be under way.
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  // Performs `handle`, fully configured by the caller, to its end and gives libcurl's result, as
  // curl_easy_perform would. The handle's callbacks run on the engine's thread, where every other
  // transfer of the engine waits for them: they must be quick. When the call returns the engine no
  // longer uses the handle, and its information (status, address) can be read on the caller's thread.
  // CURLE_OUT_OF_MEMORY when the engine could not be set up or its thread could not be started.
  // The handle's CURLOPT_PRIVATE belongs to the engine.
  [[nodiscard]] CURLcode run(CURL* handle);

 private:
  struct Job;

  void start_thread_locked();
  void loop();
  void finish_locked(Job& job, CURLcode result);

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<Job*> incoming_;  // handed over, not yet added to the multi handle
  bool stopping_ = false;
  bool thread_failed_ = false;
  std::thread thread_;
};

}  // namespace quillbeat
