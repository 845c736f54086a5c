// A host thread that keeps changing a login's message subscription and logging it out and in again,
// while device threads flood that login with alarms and the callbacks change the subscription from
// inside (a change that cannot wait for them). Each callback and user value the host gives is a
// generation; once the change or logout that replaced it from outside has returned, the host may
// free it, and a call still running or starting with it is late.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "alarm_support.h"
#include "plugin_fixture.h"

namespace nvrtest {

class SubscriptionChurn {
 public:
  explicit SubscriptionChurn(int64_t hostDeviceId) : hostDeviceId_(hostDeviceId) {}
  SubscriptionChurn(const SubscriptionChurn&) = delete;
  SubscriptionChurn& operator=(const SubscriptionChurn&) = delete;
  ~SubscriptionChurn() { Stop(); }

  void Start() {
    subscriber_ = std::thread([this] { Subscribe(); });
    for (std::thread& sender : senders_) sender = std::thread([this] { Send(); });
  }

  // Ends the threads; the last session is logged out.
  void Stop() {
    if (!subscriber_.joinable()) return;
    stop_.store(true);
    subscriber_.join();
    for (std::thread& sender : senders_) sender.join();
  }

  uint64_t LateCalls() const { return late_.load(); }
  uint64_t Calls() const { return calls_.load(); }
  int Changes() const { return changes_.load(); }
  int Logouts() const { return logouts_.load(); }

 private:
  static constexpr int kChangesPerSession = 4;
  static constexpr uint64_t kCallsPerGeneration = 4;
  static constexpr uint64_t kCallsBetweenInsideChanges = 8;

  struct Generation {
    SubscriptionChurn* churn;
    int64_t login;
    std::atomic<bool> retired{false};
    std::atomic<uint64_t> calls{0};
  };

  static int64_t Callback(int32_t, void*, void* user) {
    auto* generation = static_cast<Generation*>(user);
    SubscriptionChurn& churn = *generation->churn;
    churn.CountIfLate(*generation);
    churn.calls_.fetch_add(1);
    if (generation->calls.fetch_add(1) % kCallsBetweenInsideChanges == 1) {
      // The same callback and user value, under a new copy of the subscription.
      const IvaListenParams params{0, 1};
      const int64_t channel = SDK_StartIvaListen(generation->login, &params);
      if (channel >= 0) SDK_StopListen(0, channel);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));  // keeps calls in flight at a change
    churn.CountIfLate(*generation);
    return 0;
  }

  void CountIfLate(const Generation& generation) {
    if (generation.retired.load()) late_.fetch_add(1);
  }

  // Kept to the end: a late call must find its generation, not freed memory.
  Generation* NewGeneration(int64_t login) {
    std::lock_guard<std::mutex> guard(lock_);
    generations_.emplace_back();
    Generation* generation = &generations_.back();
    generation->churn = this;
    generation->login = login;
    return generation;
  }

  void AwaitCalls(const Generation& generation) {
    WaitUntil([&] { return stop_.load() || generation.calls.load() >= kCallsPerGeneration; }, std::chrono::seconds(2));
  }

  void Subscribe() {
    const LoginRecord record = MakeLogin(DefaultDevice());
    while (!stop_.load()) {
      const int64_t login = SDK_Login(hostDeviceId_, &record, nullptr);
      EXPECT_GE(login, 0);
      if (login < 0) return;
      Generation* current = NewGeneration(login);
      EXPECT_EQ(SDK_SetMessCallback(login, &Callback, current), 0);
      const IvaListenParams params{0, 1};
      EXPECT_GE(SDK_StartIvaListen(login, &params), 0);
      login_.store(login);
      for (int change = 0; change < kChangesPerSession && !stop_.load(); ++change) {
        AwaitCalls(*current);
        Generation* next = NewGeneration(login);
        EXPECT_EQ(SDK_SetMessCallback(login, &Callback, next), 0);
        current->retired.store(true);
        current = next;
        changes_.fetch_add(1);
      }
      AwaitCalls(*current);
      EXPECT_EQ(SDK_Logout(login), 0);
      current->retired.store(true);
      logouts_.fetch_add(1);
    }
  }

  void Send() {
    const VendorMessage message = InputMessage(SIM_ALARM_STATE, 1);
    while (!stop_.load()) {
      const int64_t login = login_.load();
      if (login < 0 || nvrtest::Send(login, message) < 0) std::this_thread::yield();
    }
  }

  const int64_t hostDeviceId_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> login_{-1};
  std::atomic<uint64_t> late_{0};
  std::atomic<uint64_t> calls_{0};
  std::atomic<int> changes_{0};
  std::atomic<int> logouts_{0};
  std::mutex lock_;
  std::deque<Generation> generations_;
  std::thread subscriber_;
  std::thread senders_[2];
};

}  // namespace nvrtest
