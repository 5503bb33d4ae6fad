// The bucket manager's work off the GUI thread, without the toolkit: listing a bucket's objects
// and deleting many objects with several requests in flight, each reporting its progress.
//
// Both run on the calling (worker) thread and raise the request errors of vesk/aws/s3 as they
// come. Progress callbacks run on the calling thread; the Throttle keeps a caller from posting
// to the GUI more than a few times a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "vesk/aws/s3/objects.h"

namespace gui {

// Answers due() at most once per `gap`; the first call is always due.
class Throttle {
 public:
  explicit Throttle(std::chrono::milliseconds gap) : gap_(gap) {}
  bool due();

 private:
  std::chrono::milliseconds gap_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

using ProgressFn = std::function<void(std::int64_t)>;

// Every object of `bucket`, page by page; `progress` hears the count listed so far after each
// object.
std::vector<vesk::aws::s3::Object> list_all_objects(vesk::aws::s3::Bucket& bucket,
                                                    const ProgressFn& progress);

// Deletes every object of `objects` with `workers` threads taking keys from one shared list, each
// request through the storage layer's retry path. The threads run in a clone of the caller's
// context state (its credentials and endpoint). `progress` hears the count deleted so far about
// every `tick` while the threads work, and once at the end. After the first failure no further
// request starts; the failure is raised once all threads have stopped.
void delete_objects(std::vector<vesk::aws::s3::Object>& objects, std::size_t workers,
                    const ProgressFn& progress,
                    std::chrono::milliseconds tick = std::chrono::milliseconds(100));

}  // namespace gui
