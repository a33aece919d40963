// The login throttle on a fake clock: which keys fill up, what a success clears, when the
// window lets attempts through again and what Retry-After says meanwhile.
#include <gtest/gtest.h>

#include "service/login_throttle.h"

namespace corvanta::service {
namespace {

using namespace std::chrono_literals;

class LoginThrottleTest : public ::testing::Test {
 protected:
  LoginThrottle::Clock::time_point now{std::chrono::hours(100)};
  LoginThrottle throttle{[this] { return now; }};

  void fail(const std::string& name, const std::string& ip, int times) {
    for (int i = 0; i < times; ++i) throttle.failed(name, ip);
  }
};

TEST_F(LoginThrottleTest, APairIsRefusedAfterTenFailuresAndOnlyThatPair) {
  fail("alice", "203.0.113.1", 9);
  EXPECT_EQ(throttle.retryAfter("alice", "203.0.113.1"), 0s);
  fail("alice", "203.0.113.1", 1);
  EXPECT_EQ(throttle.retryAfter("alice", "203.0.113.1"), 15min);
  EXPECT_EQ(throttle.retryAfter("alice", "198.51.100.1"), 0s) << "the owner elsewhere";
  EXPECT_EQ(throttle.retryAfter("bob", "203.0.113.1"), 0s) << "another name from there";
}

TEST_F(LoginThrottleTest, TheWindowSlidesAndASuccessClearsItsPair) {
  fail("alice", "203.0.113.1", 5);
  now += 10min;
  fail("alice", "203.0.113.1", 5);
  // Free once the first five have left the window, five minutes from now.
  EXPECT_EQ(throttle.retryAfter("alice", "203.0.113.1"), 5min);
  now += 5min;
  EXPECT_EQ(throttle.retryAfter("alice", "203.0.113.1"), 0s);
  fail("alice", "203.0.113.1", 5);
  EXPECT_GT(throttle.retryAfter("alice", "203.0.113.1"), 0s);
  throttle.succeeded("alice", "203.0.113.1");
  EXPECT_EQ(throttle.retryAfter("alice", "203.0.113.1"), 0s);
}

TEST_F(LoginThrottleTest, OneAddressSprayingManyNamesIsRefusedForEveryName) {
  for (size_t i = 0; i < LoginThrottle::kMaxAddressFailures; ++i) throttle.failed("user" + std::to_string(i), "203.0.113.7");
  EXPECT_GT(throttle.retryAfter("somebody", "203.0.113.7"), 0s);
  EXPECT_EQ(throttle.retryAfter("somebody", "203.0.113.8"), 0s);
  // A success clears the pair, not the address.
  throttle.succeeded("user0", "203.0.113.7");
  EXPECT_GT(throttle.retryAfter("user0", "203.0.113.7"), 0s);
}

TEST_F(LoginThrottleTest, TrackedKeysStayBounded) {
  for (size_t i = 0; i < LoginThrottle::kMaxKeys; ++i) throttle.failed("u", "10.0." + std::to_string(i) + ".1");
  fail("alice", "203.0.113.1", 10);
  EXPECT_EQ(throttle.retryAfter("alice", "203.0.113.1"), 15min) << "the newest keys are kept";
}

}  // namespace
}  // namespace corvanta::service
