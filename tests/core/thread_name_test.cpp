#include "core/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace kavrel {
namespace {

std::string name_given(const char* name) {
  std::string seen;
  std::thread([&] {
    name_this_thread(name);
    char buf[64] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen = buf;
  }).join();
  return seen;
}

TEST(NameThisThread, KeepsShortNamesAndCutsLongOnesToFifteenBytes) {
  EXPECT_EQ(name_given("kv-send"), "kv-send");
  // The system refuses a name longer than 15 bytes outright; the cut keeps the thread named.
  EXPECT_EQ(name_given("kv-a-rather-long-name"), "kv-a-rather-lon");
}

}  // namespace
}  // namespace kavrel
