#include "tcp/name_lookup.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tcp {

// Shared with the lookup's thread, which may outlive the caller's wait.
struct NameLookup::Shared {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  Answer answer;
  ~Shared() {
    if (answer.addresses != nullptr) FreeAddresses(answer.addresses);
  }
};

NameLookup::NameLookup(const std::string& host, std::uint16_t port, serial::Clock::Duration deadline)
    : shared_(std::make_shared<Shared>()) {
  const std::string service = std::to_string(port);
  shared_->answer = AskSystem(host, service, true);
  if (!IsNoAddress(shared_->answer.status)) return;
  shared_ = std::make_shared<Shared>();
  try {
    std::thread([shared = shared_, host, service] {
      Answer answer = AskSystem(host, service, false);
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->answer = answer;
      shared->finished = true;
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    end_ = End::NoThread;
    threadError_ = e;
    return;
  }
  std::unique_lock<std::mutex> lock(shared_->mutex);
  const auto left = std::chrono::nanoseconds(deadline - serial::SystemClock().Now());
  if (!shared_->done.wait_for(lock, left, [&] { return shared_->finished; })) end_ = End::TimedOut;
}

const Answer& NameLookup::Result() const { return shared_->answer; }

void ReportNoAnswer(const std::string& host, int timedOutCode, serial::OpenError* error) {
  error->kind = serial::OpenError::Kind::Other;
  error->systemCode = timedOutCode;
  error->message = "no answer from the name service for " + host;
}

}  // namespace tcp
