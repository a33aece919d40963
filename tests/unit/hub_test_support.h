#pragma once
// What the hub tests share: the next item of a hub queue, waited for with a bound that only
// keeps a broken hub from hanging the run.
#include <gtest/gtest.h>

#include <chrono>

#include "service/ws_hub.h"  // BoundedQueue

namespace corvanta::service {

template <class T>
T nextItem(BoundedQueue<T>& queue) {
  T item;
  EXPECT_EQ(queue.pop(item, {}, std::chrono::steady_clock::now() + std::chrono::seconds(5)),
            BoundedQueue<T>::Wait::Item);
  return item;
}

}  // namespace corvanta::service
