#include "core/trust/background_sha256.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace quillbeat {

BackgroundSha256::BackgroundSha256() : ring_(kRingBytes) {
  try {
    thread_ = std::thread([this] { hash_until_ended(); });
  } catch (const std::system_error&) {
    // add hashes the bytes itself.
  }
}

BackgroundSha256::~BackgroundSha256() { end_thread(); }

void BackgroundSha256::add(std::string_view bytes) {
  if (!thread_.joinable()) {
    hash_.add(bytes);
    return;
  }
  while (!bytes.empty()) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return given_ - hashed_ < ring_.size(); });
    const std::size_t at = static_cast<std::size_t>(given_ % ring_.size());
    // Up to the ring's end at most; the rest goes in from its start on the next turn.
    const std::size_t room = std::min(ring_.size() - static_cast<std::size_t>(given_ - hashed_), ring_.size() - at);
    const std::size_t count = std::min(room, bytes.size());
    // The hashing thread reads no byte at or after given_, so the copy needs no lock.
    lock.unlock();
    std::memcpy(ring_.data() + at, bytes.data(), count);
    lock.lock();
    given_ += count;
    const bool batch = given_ - hashed_ >= kBatchBytes;
    lock.unlock();
    if (batch) bytes_.notify_one();
    bytes.remove_prefix(count);
  }
}

std::string BackgroundSha256::finish() {
  end_thread();
  return hash_.finish();
}

void BackgroundSha256::hash_until_ended() {
  std::unique_lock lock(mutex_);
  for (;;) {
    bytes_.wait(lock, [this] { return given_ - hashed_ >= kBatchBytes || ending_; });
    if (given_ == hashed_) return;
    const std::size_t at = static_cast<std::size_t>(hashed_ % ring_.size());
    const std::size_t count = std::min(static_cast<std::size_t>(given_ - hashed_), ring_.size() - at);
    // add writes no byte before given_ until hashed_ has passed it.
    lock.unlock();
    hash_.add(std::string_view(ring_.data() + at, count));
    lock.lock();
    hashed_ += count;
    room_.notify_one();
  }
}

void BackgroundSha256::end_thread() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  bytes_.notify_one();
  thread_.join();
}

}  // namespace quillbeat
