/*
 * Runs the features' start, stop and login hooks in table order, skipping null ones; stopping uses
 * the same order as starting, not the reverse.
 */
#include "core/feature.h"

namespace core {

namespace {

// Runs each() on the features in the order of the table.
template <class Each>
void ForEachFeature(Each each) {
  const FeatureTable table = Features();
  for (size_t i = 0; i < table.count; ++i) each(i, table.features[i]);
}

}  // namespace

void StartFeatures() {
  ForEachFeature([](size_t, const Feature& feature) {
    if (feature.start != nullptr) feature.start();
  });
}

void StopFeatures() {
  ForEachFeature([](size_t, const Feature& feature) {
    if (feature.stop != nullptr) feature.stop();
  });
}

DetachedLogin::DetachedLogin(int32_t loginId) : loginId_(loginId) {
  ForEachFeature([this](size_t i, const Feature& feature) {
    // The result is kept under the feature's table index, where Finish picks it up for the same
    // feature. Features from index kMostFeatures on get neither login hook.
    if (i < kMostFeatures && feature.login.detach != nullptr) detached_[i] = feature.login.detach(loginId_);
  });
}

void DetachedLogin::Finish(bool loggedOut) {
  ForEachFeature([this, loggedOut](size_t i, const Feature& feature) {
    if (i < kMostFeatures && feature.login.finish != nullptr) feature.login.finish(loginId_, detached_[i], loggedOut);
  });
}

}  // namespace core
