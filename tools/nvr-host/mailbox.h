// What callbacks on other threads hand over to the console's own thread, taken in arrival order.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace host {

template <class Item>
class Mailbox {
 public:
  void Put(Item item) {
    std::lock_guard<std::mutex> guard(lock_);
    items_.push_back(std::move(item));
  }

  std::vector<Item> Take() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<Item> taken;
    taken.swap(items_);
    return taken;
  }

 private:
  std::mutex lock_;
  std::vector<Item> items_;
};

}  // namespace host
