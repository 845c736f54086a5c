// Vendor handles kept under a host ID: the transfers open under a download ID, and the playbacks
// under a playback ID that the device would not stop.
#pragma once

#include <cstdint>
#include <vector>

#include "core/registry.h"

// Never changed once registered: a change registers a changed copy.
struct VendorHandles {
  std::vector<int32_t> handles;
};

namespace media {

using HandleRegistry = core::Registry<VendorHandles>;

// Adds the handle under the key, once.
void AddHandle(HandleRegistry& registry, int64_t key, int32_t handle);
// Takes the handles out from under the key, and the key out once it holds none.
void RemoveHandles(HandleRegistry& registry, int64_t key, const std::vector<int32_t>& removed);
// The same for one handle; allocates nothing when the key does not hold it.
void RemoveHandle(HandleRegistry& registry, int64_t key, int32_t handle);

bool HoldsHandle(const std::vector<int32_t>& handles, int32_t handle);

}  // namespace media
