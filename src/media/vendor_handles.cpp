/*
 * Keeps lists of vendor handles in a registry that the caller passes in, one list per key. Adding
 * and removing both go through CreateOrUpdate, which gets one callback to change an entry and one
 * to make it. RemoveHandle looks first and hands over to RemoveHandles, which also drops a key
 * left with an empty list.
 */
#include "media/vendor_handles.h"

#include <algorithm>
#include <memory>

namespace media {

bool HoldsHandle(const std::vector<int32_t>& handles, int32_t handle) {
  return std::find(handles.begin(), handles.end(), handle) != handles.end();
}

void AddHandle(HandleRegistry& registry, int64_t key, int32_t handle) {
  registry.CreateOrUpdate(
      key,
      [handle](VendorHandles& next, const auto&) {
        if (!HoldsHandle(next.handles, handle)) next.handles.push_back(handle);
      },
      [handle] {
        auto made = std::make_shared<VendorHandles>();
        made->handles.push_back(handle);
        return made;
      });
}

void RemoveHandles(HandleRegistry& registry, int64_t key, const std::vector<int32_t>& removed) {
  // Without this, removing from an unknown key could register an empty entry.
  if (!registry.CopyLookup(key)) return;
  registry.CreateOrUpdate(
      key,
      [&](VendorHandles& next, const auto&) {
        auto& handles = next.handles;
        handles.erase(std::remove_if(handles.begin(), handles.end(),
                                     [&](int32_t handle) { return HoldsHandle(removed, handle); }),
                      handles.end());
      },
      [] { return std::make_shared<VendorHandles>(); });
  const auto left = registry.CopyLookup(key);
  // Names the entry seen empty, not just the key.
  if (left && left->handles.empty()) registry.UnregisterIf(key, left);
}

void RemoveHandle(HandleRegistry& registry, int64_t key, int32_t handle) {
  const auto present = registry.CopyLookup(key);
  if (present && HoldsHandle(present->handles, handle)) RemoveHandles(registry, key, {handle});
}

}  // namespace media
