// Runs the libcurl transfers of one fetcher, handed over by any number of threads at once, on one multi
// handle driven by one thread of the engine's own. Transfers to the same host share its connections:
// on an HTTP/2 server every transfer is a stream of one connection, and a transfer that finds that
// connection's streams all taken (ours or the server's limit) waits for one to end rather than opening
// a second connection; on an HTTP/1.1 server each transfer in flight has a connection of its own and
// later transfers reuse the idle ones.
// `run` may be called from many threads at once; the engine must outlive every call.
#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quillbeat {

class CurlTransferEngine {
 public:
  // The most streams the engine opens at once on one HTTP/2 connection: more than the manifests a
  // signed list of 64 KiB can name (about 330), so a refresh waits only where the server sets a lower
  // limit.
  static constexpr long kStreamsPerConnection = 400;

  // What became of one transfer: libcurl's result, and whether it got as far as a connection ready
  // for its request (which tells a time-out in connecting from one while waiting for the answer).
  struct Result {
    CURLcode code = CURLE_OK;
    bool connected = false;
  };

  CurlTransferEngine();
  // Ends the engine's thread and closes every connection. No call of `run` may still be under way.
  ~CurlTransferEngine();
  CurlTransferEngine(const CurlTransferEngine&) = delete;
  CurlTransferEngine& operator=(const CurlTransferEngine&) = delete;

  // Performs `handle`, fully configured by the caller, to its end and gives libcurl's result, as
  // curl_easy_perform would. The handle's callbacks run on the engine's thread, where every other
  // transfer of the engine waits for them: they must be quick. When the call returns the engine no
  // longer uses the handle, and its information (status, address) can be read on the caller's thread.
  // A transfer that waited for a free stream starts again from its first address when it gets one;
  // nothing of it was sent or received before, and its time-outs count from that start.
  // CURLE_OUT_OF_MEMORY when the engine could not be set up or its thread could not be started.
  // The handle's CURLOPT_PRIVATE, CURLOPT_PREREQFUNCTION, CURLOPT_SOCKOPTFUNCTION and their data
  // belong to the engine.
  [[nodiscard]] Result run(CURL* handle);

 private:
  struct Job;
  // A connection carrying requests, known by its two ends: the host it was opened to and the
  // transfers whose current request it carries. Forgotten when it carries none.
  struct Connection {
    std::string origin;
    std::vector<Job*> jobs;
    bool multiplexed = false;  // it has carried two requests at once
  };
  // The transfers to one host ("name:port") that wait for a free stream.
  struct Waiting {
    std::deque<Job*> jobs;
    std::size_t grants = 0;   // free streams seen since the last look
    std::size_t probing = 0;  // taken from `jobs` and not yet carried or ended
  };

  static int on_request(void* job, char* primary_ip, char* local_ip, int primary_port, int local_port);
  static int on_socket(void* job, curl_socket_t socket, curlsocktype purpose);

  void start_thread_locked();
  void loop();
  void ended(Job& job, CURLcode result);
  void carried(Job& job, std::string connection);
  void leave_connection(Job& job);
  [[nodiscard]] bool has_busy_multiplexed(const std::string& origin) const;
  void admit_waiting();
  [[nodiscard]] bool add(Job& job);
  void finish(Job& job, CURLcode result);

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<Job*> incoming_;  // handed over, not yet added to the multi handle
  bool stopping_ = false;
  bool thread_failed_ = false;
  std::thread thread_;
  // Touched by the engine's thread only.
  std::unordered_map<std::string, Connection> connections_;
  std::unordered_map<std::string, Waiting> waiting_;
};

}  // namespace quillbeat
