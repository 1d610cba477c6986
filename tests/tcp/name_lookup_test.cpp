// The bounded name lookup's shared part (tcp/name_lookup.h) on a name
// service of the test's own, standing in for the system's calls: an address
// answered at once without a thread, a name on a thread of its own, its
// answer or failure as it came, and a deadline that passes first ending the
// wait at once while the late answer is freed by the thread that got it.
#include "tcp/name_lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tcp {
namespace {

using namespace std::chrono_literals;

// A guard against a fault that would hang the test, not a bound under test.
constexpr auto kGuard = 10s;
constexpr int kNoAddress = -1;  // the fake's status for a host that is no address

struct Question {
  std::string host;
  std::string service;
  bool addressOnly;
  std::thread::id thread;
};

// What the fake name service was asked and what it freed. Names are
// answered only once `answerNames` is set, with `nameStatus`.
struct FakeService {
  std::mutex mutex;
  std::condition_variable changed;
  bool answerNames = false;
  int nameStatus = 0;
  std::vector<Question> asked;
  std::vector<addrinfo*> freed;
};
FakeService service;

// Stand-ins for lists of addresses: the shared part never looks inside one.
char addressList;
char nameList;
addrinfo* AddressList() { return reinterpret_cast<addrinfo*>(&addressList); }
addrinfo* NameList() { return reinterpret_cast<addrinfo*>(&nameList); }

}  // namespace

Answer AskSystem(const std::string& host, const std::string& asked, bool addressOnly) {
  std::unique_lock<std::mutex> lock(service.mutex);
  service.asked.push_back({host, asked, addressOnly, std::this_thread::get_id()});
  if (addressOnly) {
    if (host.empty() || host.front() < '0' || host.front() > '9') return Answer{kNoAddress, 0, nullptr};
    return Answer{0, 0, AddressList()};
  }
  service.changed.wait_for(lock, kGuard, [] { return service.answerNames; });
  return Answer{service.nameStatus, 0, service.nameStatus == 0 ? NameList() : nullptr};
}

void FreeAddresses(addrinfo* addresses) {
  std::lock_guard<std::mutex> lock(service.mutex);
  service.freed.push_back(addresses);
  service.changed.notify_all();
}

bool IsNoAddress(int status) { return status == kNoAddress; }

namespace {

class NameLookupTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }

  static void Reset() {
    std::lock_guard<std::mutex> lock(service.mutex);
    service.answerNames = false;
    service.nameStatus = 0;
    service.asked.clear();
    service.freed.clear();
  }

  static serial::Clock::Duration Deadline(serial::Clock::Duration from_now) {
    return serial::SystemClock().Now() + from_now;
  }

  static void AnswerNames(int status) {
    std::lock_guard<std::mutex> lock(service.mutex);
    service.answerNames = true;
    service.nameStatus = status;
    service.changed.notify_all();
  }

  // What was freed once `count` lists were (or the guard passed).
  static std::vector<addrinfo*> Freed(std::size_t count) {
    std::unique_lock<std::mutex> lock(service.mutex);
    service.changed.wait_for(lock, kGuard, [&] { return service.freed.size() >= count; });
    return service.freed;
  }

  static std::vector<Question> Asked() {
    std::lock_guard<std::mutex> lock(service.mutex);
    return service.asked;
  }
};

TEST_F(NameLookupTest, AnAddressIsAnsweredAtOnceWithoutAThread) {
  {
    const NameLookup lookup("192.168.1.20", 2217, Deadline(kGuard));
    ASSERT_EQ(lookup.Ended(), NameLookup::End::Answered);
    EXPECT_EQ(lookup.Result().status, 0);
    EXPECT_EQ(lookup.Result().addresses, AddressList());
  }
  const std::vector<Question> asked = Asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].host, "192.168.1.20");
  EXPECT_EQ(asked[0].service, "2217");
  EXPECT_TRUE(asked[0].addressOnly);
  EXPECT_EQ(asked[0].thread, std::this_thread::get_id());
  EXPECT_EQ(Freed(1), std::vector<addrinfo*>{AddressList()});
}

TEST_F(NameLookupTest, ANameIsAskedOnAThreadOfItsOwnAndItsAnswerReturned) {
  struct Case {
    const char* what;
    int status;
    addrinfo* addresses;
  };
  const Case cases[] = {
      {"found", 0, NameList()},
      {"no such host", 11001, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    AnswerNames(c.status);
    {
      const NameLookup lookup("pi.local", 5000, Deadline(kGuard));
      ASSERT_EQ(lookup.Ended(), NameLookup::End::Answered);
      EXPECT_EQ(lookup.Result().status, c.status);
      EXPECT_EQ(lookup.Result().addresses, c.addresses);
    }
    const std::vector<Question> asked = Asked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[0].addressOnly) << "an address is tried first";
    EXPECT_EQ(asked[1].host, "pi.local");
    EXPECT_EQ(asked[1].service, "5000");
    EXPECT_FALSE(asked[1].addressOnly);
    EXPECT_NE(asked[1].thread, std::this_thread::get_id());
    if (c.addresses != nullptr) {
      EXPECT_EQ(Freed(1), std::vector<addrinfo*>{c.addresses});
    }
  }
}

TEST_F(NameLookupTest, ADeadlineThatPassesFirstEndsTheWaitAndTheLateAnswerIsFreedByItsThread) {
  {
    const NameLookup lookup("slow.example", 2217, Deadline(-1ns));
    EXPECT_EQ(lookup.Ended(), NameLookup::End::TimedOut);
  }
  EXPECT_TRUE(Freed(0).empty()) << "the answer has not come yet";
  AnswerNames(0);
  EXPECT_EQ(Freed(1), std::vector<addrinfo*>{NameList()});
}

}  // namespace
}  // namespace tcp
