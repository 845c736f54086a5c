// Scripted answers: queued per operation, taken by the operations that serve them.
#include <algorithm>
#include <deque>
#include <map>

#include "hcnetsdk_sim_answers.h"
#include "sim_internal.h"

namespace sim {

namespace {

// One scripted reply: the value the operation will return and the record bytes it will hand out,
// which may be empty.
struct Answer {
  int32_t result;
  std::vector<uint8_t> bytes;
};

// Guarded by Lock().
std::map<std::string, std::deque<Answer>>& Answers() {
  // Built on first use, so it exists even when another module's static initialiser gets here
  // first.
  static std::map<std::string, std::deque<Answer>> answers;
  return answers;
}

// Takes Lock() itself, so a caller must not already hold it.
void ForgetAnswers() {
  std::lock_guard<std::mutex> guard(Lock());
  Answers().clear();
}

const bool kRegistered = [] {
  AddResetHook(&ForgetAnswers);
  return true;
}();

}  // namespace

// Answers leave in the order they were queued, one per call. The lock covers only the map; the
// copy to the caller works on a moved-out answer.
std::optional<int32_t> TakeAnswer(const std::string& operation, void* record, size_t recordSize, DWORD* written) {
  Answer answer;
  {
    std::lock_guard<std::mutex> guard(Lock());
    auto queue = Answers().find(operation);
    // A drained queue stays in the map, so a missing entry and an empty one both mean that nothing
    // is scripted.
    if (queue == Answers().end() || queue->second.empty()) return std::nullopt;
    answer = std::move(queue->second.front());
    queue->second.pop_front();
  }
  // With 80 scripted bytes and a 24-byte record, 24 are copied while written reports 80.
  const size_t size = record == nullptr ? 0 : std::min(answer.bytes.size(), recordSize);
  if (size > 0) std::memcpy(record, answer.bytes.data(), size);
  if (written != nullptr) *written = static_cast<DWORD>(answer.bytes.size());
  return answer.result;
}

}  // namespace sim

using namespace sim;

extern "C" {

SIM_API void sim_answer_next(const char* operation, int32_t result, const void* bytes, uint32_t size) {
  // Null bytes are accepted only with size 0, which queues a result without a record.
  if (operation == nullptr || (bytes == nullptr && size != 0)) return;
  EnsureStarted();
  const auto* begin = static_cast<const uint8_t*>(bytes);
  std::lock_guard<std::mutex> guard(Lock());
  Answers()[operation].push_back(Answer{result, std::vector<uint8_t>(begin, begin + size)});
}

SIM_API int32_t sim_answers_left(const char* operation) {
  if (operation == nullptr) return 0;
  std::lock_guard<std::mutex> guard(Lock());
  auto queue = Answers().find(operation);
  return queue == Answers().end() ? 0 : static_cast<int32_t>(queue->second.size());
}

SIM_API void sim_answers_clear(void) { ForgetAnswers(); }

}  // extern "C"
