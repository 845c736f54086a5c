// The vendor's numbered configuration and remote-control operations, each command served by the
// module that registered it.
#include <algorithm>
#include <map>

#include "sim_internal.h"

namespace sim {

namespace {

// The two directions of one command number. Either may be null, and the vendor calls then refuse
// that direction with a parameter error.
struct ConfigCommand {
  ConfigGetter get = nullptr;
  ConfigSetter set = nullptr;
};

// Filled by static initialisers of the modules before any vendor call, read-only afterwards.
std::map<DWORD, ConfigCommand>& ConfigCommands() {
  // Created on the first call, so modules can register from their static initialisers in whatever
  // order those run.
  static std::map<DWORD, ConfigCommand> commands;
  return commands;
}

std::map<DWORD, RemoteControlHandler>& RemoteControlCommands() {
  static std::map<DWORD, RemoteControlHandler> commands;
  return commands;
}

// Upper bound on the bytes handed to the journal per call, however large a size the caller claims.
constexpr size_t kJournalledRecordLimit = 65536;

// A null record counts as 0 bytes whatever its stated size, so the journal is never asked to read
// from null.
size_t Journalled(const void* record, DWORD size) {
  return record == nullptr ? 0 : std::min<size_t>(size, kJournalledRecordLimit);
}

// The common checks of a numbered operation: journal, injected faults (whole operation, then the
// command alone), known login.
bool EnterNumbered(const char* operation, LONG loginId, DWORD command, const std::string& args, const void* record,
                   size_t recordSize) {
  // Comes first, so calls refused by the later steps have passed through Enter too.
  if (!Enter(operation, args, record, recordSize)) return false;
  // The key of a single command looks like "NET_DVR_GetDVRConfig:1062"; other commands of the same
  // operation are not affected.
  if (TakeFault(std::string(operation) + ":" + std::to_string(command))) return false;
  if (!DeviceOfLogin(loginId)) return Fail(SIM_ERROR_USER_NOT_EXIST, false);
  return true;
}

std::string ConfigArgs(LONG loginId, DWORD command, LONG channel, DWORD size) {
  return "login=" + std::to_string(loginId) + " command=" + std::to_string(command) +
         " channel=" + std::to_string(channel) + " size=" + std::to_string(size);
}

}  // namespace

// Only non-null handlers overwrite, so reading and writing of one number can be registered in
// separate calls without one erasing the other.
void AddConfigCommand(DWORD command, ConfigGetter get, ConfigSetter set) {
  ConfigCommand& entry = ConfigCommands()[command];
  if (get != nullptr) entry.get = get;
  if (set != nullptr) entry.set = set;
}

// A second registration of the same number replaces the first.
void AddRemoteControlCommand(DWORD command, RemoteControlHandler handler) { RemoteControlCommands()[command] = handler; }

VENDOR_EXPORT BOOL NET_DVR_GetDVRConfig(LONG loginId, DWORD command, LONG channel, void* output, DWORD outputSize,
                                        DWORD* returned) {
  if (!EnterNumbered("NET_DVR_GetDVRConfig", loginId, command, ConfigArgs(loginId, command, channel, outputSize),
                     nullptr, 0)) {
    return 0;
  }
  if (output == nullptr) return Fail(SIM_ERROR_PARAMETER, 0);
  const std::string scripted = "NET_DVR_GetDVRConfig:" + std::to_string(command);
  // A scripted answer goes ahead of the registered handler. It skips the handler's size checks and
  // also works for commands that no module serves.
  if (const auto answer = TakeAnswer(scripted, output, outputSize, returned)) return *answer;
  auto found = ConfigCommands().find(command);
  // Uses find and not the index operator, which would insert an entry for an unknown number into a
  // map that is read without a lock.
  if (found == ConfigCommands().end() || found->second.get == nullptr) return Fail(SIM_ERROR_PARAMETER, 0);
  return found->second.get(loginId, channel, output, outputSize, returned);
}

VENDOR_EXPORT BOOL NET_DVR_SetDVRConfig(LONG loginId, DWORD command, LONG channel, void* input, DWORD inputSize) {
  if (!EnterNumbered("NET_DVR_SetDVRConfig", loginId, command, ConfigArgs(loginId, command, channel, inputSize), input,
                     Journalled(input, inputSize))) {
    return 0;
  }
  auto found = ConfigCommands().find(command);
  if (found == ConfigCommands().end() || found->second.set == nullptr) return Fail(SIM_ERROR_PARAMETER, 0);
  // Setters can rely on a non-null input, because it is refused here.
  if (input == nullptr) return Fail(SIM_ERROR_PARAMETER, 0);
  return found->second.set(loginId, channel, input, inputSize);
}

VENDOR_EXPORT BOOL NET_DVR_RemoteControl(LONG loginId, DWORD command, void* input, DWORD inputSize) {
  const std::string args =
      "login=" + std::to_string(loginId) + " command=" + std::to_string(command) + " size=" + std::to_string(inputSize);
  if (!EnterNumbered("NET_DVR_RemoteControl", loginId, command, args, input, Journalled(input, inputSize))) return 0;
  auto found = RemoteControlCommands().find(command);
  if (found == RemoteControlCommands().end()) return Fail(SIM_ERROR_PARAMETER, 0);
  // Null input is passed on unchecked, so each handler has to deal with it itself.
  return found->second(loginId, input, inputSize);
}

}  // namespace sim
