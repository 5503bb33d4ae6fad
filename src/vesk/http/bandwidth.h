// The bandwidth limit: a rate that all requests of the process share, so that a backup leaves
// room on a home connection for the user's own work.
//
// Uploads (request bodies) share one budget and downloads (response bodies) another, each at the
// rate of the setting; heads and TLS handshakes are not counted. The rate is read from the
// calling thread's state at each use, so a transfer keeps the limit it started with while a new
// one takes the new setting. A budget left unused stays available for kBurst seconds, which lets
// many small requests through at full speed and keeps long transfers at the rate on average.
//
// Safe for concurrent use: every thread reserves its share of one timeline and sleeps
// (platform::Env::sleep) until its turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "vesk/context/setting.h"

namespace vesk::http {

// Bytes per second; 0: no limit.
const context::Setting<std::int64_t>& bandwidth_limit_setting();

inline constexpr double kBurst = 0.25;
// Request bodies are sent in pieces of at most this size while a limit applies.
inline constexpr std::size_t kThrottledPiece = 65536;

class RateLimiter {
 public:
  // Waits until `bytes` more fit the rate (bytes per second; 0 or less waits for nothing).
  void take(std::size_t bytes, std::int64_t rate);

 private:
  std::mutex mutex_;
  double next_ = 0;  // the monotonic time at which what was taken so far has passed
};

// The budgets of the process, at the rate of the setting in the calling thread's state.
void throttle_upload(std::size_t bytes);
void throttle_download(std::size_t bytes);

}  // namespace vesk::http
