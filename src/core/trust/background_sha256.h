// SHA-256 of one stream, computed on a thread of its own, so that the thread that receives a download's
// bytes only copies them: `add` puts them into a ring of kRingBytes and the hashing thread takes them out
// in the order they were given. A full ring makes `add` wait for room, so memory does not grow with the
// stream. The digest is the one Sha256 gives for the same bytes. Its calls are made one at a time (by one
// thread, or by threads that hand it on); when no thread can be started the bytes are hashed within `add`.
#pragma once

#include "core/trust/sha256.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillbeat {

class BackgroundSha256 {
 public:
  // The bytes held at most, given and not yet hashed.
  static constexpr std::size_t kRingBytes = std::size_t{2} << 20;
  // The hashing thread is woken for this many bytes at a time (or the last of the stream), not for every add.
  static constexpr std::size_t kBatchBytes = std::size_t{256} << 10;

  BackgroundSha256();
  // Ends the hashing thread, once it has hashed what it was given.
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  void add(std::string_view bytes);
  // Waits until every byte given has been hashed and gives the digest as Sha256::finish does. Called once;
  // nothing may be added after it.
  [[nodiscard]] std::string finish();

 private:
  void hash_until_ended();
  void end_thread();

  Sha256 hash_;  // touched by the hashing thread only while it runs
  std::vector<char> ring_;
  std::mutex mutex_;
  std::condition_variable room_;   // the ring has room again
  std::condition_variable bytes_;  // a batch, or the end, is there
  // Guarded by mutex_: the bytes given and the bytes hashed since the start; the ring holds the ones
  // between them.
  std::uint64_t given_ = 0;
  std::uint64_t hashed_ = 0;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace quillbeat
