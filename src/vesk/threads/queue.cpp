/*
 * Checks a Timeout's seconds once, at construction; zero and infinity pass.
 */
#include "vesk/threads/queue.h"

namespace vesk::threads {

Timeout::Timeout(double seconds) : seconds_(seconds) {
  if (!(seconds >= 0))  // also NaN
    throw ValueError("'timeout' must be a positive number");
}

}  // namespace vesk::threads
