// What start-up, shutdown and a logout do for each feature. The features are listed in one table
// beside them (src/features.cpp), so that a new feature changes nothing here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace core {

// What a feature keeps for a login and gives up when the host logs it out: `detach` takes it out
// while the login ID is still the session's, before the vendor logout; `finish` then ends what
// was detached (the session ended) or puts it back (the device refused the logout).
struct LoginState {
  std::shared_ptr<void> (*detach)(int32_t loginId) = nullptr;
  void (*finish)(int32_t loginId, const std::shared_ptr<void>& detached, bool loggedOut) = nullptr;
};

// Any member may be null. SDK_Init calls the starts once the vendor SDK runs, SDK_CleanUp the stops
// before it shuts the vendor SDK down, both in the order of the table.
struct Feature {
  void (*start)() = nullptr;
  void (*stop)() = nullptr;
  LoginState login;
};

// The table's length may not pass this: a logout keeps what each feature detached on its stack.
constexpr size_t kMostFeatures = 16;

struct FeatureTable {
  const Feature* features;
  size_t count;
};

// Defined with the table.
FeatureTable Features();

void StartFeatures();
void StopFeatures();

// What the features detached from one login, in the order of the table.
class DetachedLogin {
 public:
  explicit DetachedLogin(int32_t loginId);
  DetachedLogin(const DetachedLogin&) = delete;
  DetachedLogin& operator=(const DetachedLogin&) = delete;

  void Finish(bool loggedOut);

 private:
  int32_t loginId_;
  std::shared_ptr<void> detached_[kMostFeatures];
};

}  // namespace core
