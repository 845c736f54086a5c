// alarms: subscribes to a device's alarms and prints each state change, event and picture as it
// arrives; --pictures DIR saves the pictures.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "commands.h"
#include "host_platform.h"
#include "alarm_listen.h"
#include "mailbox.h"
#include "steps.h"
#include "times.h"

namespace host {

namespace {

// Subscribes an inbox to the device's messages and prints what arrives until the listening time is
// up. The vendor's callback copies each record it knows into a Message and puts it in a mailbox;
// the command side takes the messages out, prints them and, when a folder was given, writes the
// pictures to files. The mailbox is what the two sides share. The folder is created and the
// callback set before the listening starts, and the mailbox is emptied once more after it ends.
constexpr int kMaxPictureCopies = 1000;

// Filled while the command line is parsed, then read by Run and SavePicture. An empty pictures
// means that no picture is saved.
struct Options {
  int64_t seconds = 30;
  std::string pictures;
} g_options;

// Codes 71, 78 and 83 share one name and any code not listed becomes "rule event", so Print puts
// the code beside the name to tell them apart.
const char* AlarmName(int32_t code) {
  switch (code) {
    case 1: return "video loss";
    case 2: return "alarm input";
    case 3: return "motion";
    case 4: return "tamper";
    case 5: return "disk full";
    case 6: return "disk error";
    case 11: return "illegal access";
    case 13: return "picture event";
    case 71:
    case 78:
    case 83: return "event";
    default: return "rule event";
  }
}

// What the message callback received, copied during the call; it runs on vendor threads.
class Inbox {
 public:
  // One struct serves three message types, and type says which fields were filled; the rest keep
  // these defaults. A state message uses state, an event the channel, code, time, id and picture
  // flag, a picture the channel, id and bytes.
  struct Message {
    int32_t type = 0;
    HostTime received{};
    AlarmStateRecord state{};
    int64_t channel = 0;
    int32_t code = 0;
    HostTime eventTime{};
    std::string eventId;
    bool hasPicture = false;
    std::vector<uint8_t> picture;
  };

  // Static so that it can be passed as a plain function pointer; user brings back the Inbox given
  // at subscription. A null record or user is ignored, and the answer is 0 either way.
  static int64_t OnMessage(int32_t type, void* record, void* user) {
    if (record != nullptr && user != nullptr) static_cast<Inbox*>(user)->Add(type, record);
    return 0;
  }

  std::vector<Message> Take() { return messages_.Take(); }

 private:
  // The record is cast according to type, so the two must belong together.
  void Add(int32_t type, const void* record) {
    Message message;
    message.type = type;
    // Taken inside the callback, so the printed time is that of arrival and not of printing.
    message.received = Now();
    if (type == NVR_MESSAGE_ALARM_STATE) {
      message.state = *static_cast<const AlarmStateRecord*>(record);
    } else if (type == NVR_MESSAGE_EVENT) {
      const auto* event = static_cast<const EventAlarmRecord*>(record);
      message.channel = event->channelIndex;
      message.code = event->alarmCode;
      message.eventTime = event->time;
      message.eventId = DeviceText(event->eventId, sizeof event->eventId);
      message.hasPicture = event->hasPicture != 0;
    } else if (type == NVR_MESSAGE_EVENT_PICTURE) {
      const auto* picture = static_cast<const EventPictureRecord*>(record);
      message.channel = picture->channelIndex;
      message.eventId = DeviceText(picture->eventId, sizeof picture->eventId);
      // A null pointer leaves the vector empty: the picture's line is still printed, with 0 bytes,
      // and no file is written.
      if (picture->picture != nullptr)
        message.picture.assign(picture->picture, picture->picture + picture->pictureLength);
    } else {
      // Other types stop here and do not reach the mailbox, which lets Print treat whatever is
      // neither a state nor an event as a picture.
      return;
    }
    messages_.Put(std::move(message));
  }

  Mailbox<Message> messages_;
};

// A file name from the event id (a device text): only letters, digits, - and _ are kept.
std::string PictureName(const std::string& eventId, const std::vector<uint8_t>& picture) {
  std::string name;
  // Dots and separators are dropped as well, so the id cannot lead out of the folder: "../a:7"
  // becomes "a7". The cast matters because isalnum is undefined for negative char values.
  for (char c : eventId)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') name += c;
  // Ids with nothing left share this name and are told apart by the number NewPictureFile adds.
  if (name.empty()) name = "picture";
  // The content decides the extension: FF D8 gives .jpg, "BM" gives .bmp, anything else .bin. The
  // size is tested first, so a short or empty vector is not indexed.
  const bool jpeg = picture.size() > 2 && picture[0] == 0xFF && picture[1] == 0xD8;
  const bool bitmap = picture.size() > 2 && picture[0] == 'B' && picture[1] == 'M';
  return name + (jpeg ? ".jpg" : bitmap ? ".bmp" : ".bin");
}

// A picture never replaces a file: a name taken gets a number.
std::FILE* NewPictureFile(const std::string& folder, const std::string& name, std::string* path) {
  const std::filesystem::path file = std::filesystem::u8path(name);
  std::string error;
  for (int copy = 0; copy < kMaxPictureCopies; ++copy) {
    // The number goes between stem and extension: "a7.jpg" is tried first, then "a7-1.jpg", up to
    // "a7-999.jpg".
    const std::string suffix = copy == 0 ? std::string() : "-" + std::to_string(copy);
    *path = (std::filesystem::u8path(folder) / file.stem()).u8string() + suffix + file.extension().u8string();
    // Whatever the reason for a failed opening, the next number is tried, so an unwritable folder
    // is reported once all the tries are used up.
    if (std::FILE* opened = CreateNewFile(*path, &error)) return opened;
  }
  // No return follows, so the function relies on Fail not coming back.
  Fail(kExitFailure, "cannot write " + error);
}

// Returns the path written, or an empty string when there is no folder or no picture; Print turns
// the empty string into a null "file".
std::string SavePicture(const Inbox::Message& message) {
  if (g_options.pictures.empty() || message.picture.empty()) return std::string();
  std::string path;
  std::FILE* file = NewPictureFile(g_options.pictures, PictureName(message.eventId, message.picture), &path);
  const bool written = std::fwrite(message.picture.data(), 1, message.picture.size(), file) == message.picture.size();
  // Closing flushes buffered bytes and can fail after a good fwrite, so both results count. fclose
  // stands first in the condition so that the file is closed even after a short write.
  if (std::fclose(file) != 0 || !written) Fail(kExitFailure, "cannot write " + path);
  return path;
}

void Print(Session& session, const Inbox::Message& message) {
  const std::string when = TimeText(message.received);
  if (message.type == NVR_MESSAGE_ALARM_STATE) {
    const AlarmStateRecord& state = message.state;
    session.out.Say(when + "  " + AlarmName(state.alarmCode) + " (code " + std::to_string(state.alarmCode) +
                        "), index " + std::to_string(state.index) + ": " + (state.value != 0 ? "active" : "inactive"),
                    {{"type", "alarm"},
                     {"received", IsoTime(message.received)},
                     {"code", state.alarmCode},
                     {"alarm", AlarmName(state.alarmCode)},
                     {"index", state.index},
                     {"active", state.value != 0}});
  } else if (message.type == NVR_MESSAGE_EVENT) {
    // A year of 0 marks an event without a time: the text then leaves the time out and the record
    // carries null.
    const bool timed = message.eventTime.year != 0;
    session.out.Say(when + "  " + AlarmName(message.code) + " (code " + std::to_string(message.code) + "), channel " +
                        std::to_string(message.channel) + ", id " + message.eventId +
                        (timed ? ", at " + TimeText(message.eventTime) : "") +
                        (message.hasPicture ? ", with picture" : ""),
                    {{"type", "event"},
                     {"received", IsoTime(message.received)},
                     {"code", message.code},
                     {"alarm", AlarmName(message.code)},
                     {"channel", message.channel},
                     {"eventId", message.eventId},
                     {"time", timed ? Json(IsoTime(message.eventTime)) : Json(nullptr)},
                     {"hasPicture", message.hasPicture}});
  } else {
    // Saved before the line is composed, because the line names the file; a failed write therefore
    // ends the command without printing it.
    const std::string saved = SavePicture(message);
    session.out.Say(when + "  picture of event " + message.eventId + ", " + std::to_string(message.picture.size()) +
                        " bytes" + (saved.empty() ? "" : ", saved as " + saved),
                    {{"type", "picture"},
                     {"received", IsoTime(message.received)},
                     {"eventId", message.eventId},
                     {"channel", message.channel},
                     {"bytes", message.picture.size()},
                     {"file", saved.empty() ? Json(nullptr) : Json(saved)}});
  }
}

void Run(Session& session) {
  const auto subscribe = Need(session.api.SetMessCallback, "SDK_SetMessCallback");
  if (!g_options.pictures.empty()) {
    // With an error_code the call reports a failure here instead of throwing, and a folder that
    // already exists is no error.
    std::error_code error;
    std::filesystem::create_directories(g_options.pictures, error);
    if (error) Fail(kExitFailure, "cannot create " + g_options.pictures + ": " + error.message());
  }
  // Static: the subscription lasts until the logout, past this function.
  static Inbox inbox;
  Check("SDK_SetMessCallback", subscribe(session.loginId, &Inbox::OnMessage, &inbox));
  const auto printArrived = [&] {
    for (const Inbox::Message& message : inbox.Take()) Print(session, message);
  };
  ListenToAlarms(
      session, static_cast<double>(g_options.seconds),
      [&](int64_t handle) {
        session.out.Say("listening to the device's alarms for " + std::to_string(g_options.seconds) + " s",
                        {{"type", "listening"}, {"handle", handle}, {"seconds", g_options.seconds}});
      },
      printArrived);
  // Picks up messages that came in after the last call made from ListenToAlarms; without it they
  // would stay unprinted.
  printArrived();
}

void AddOptions(CLI::App& app) {
  // The range is checked during parsing, so Run sees between one second and one day.
  app.add_option("--seconds", g_options.seconds, "How long to listen")
      ->check(CLI::Range(1, 86400))
      ->capture_default_str();
  app.add_option("--pictures", g_options.pictures, "Folder to save the events' pictures in");
}

const RegisterCommand kAlarms{{"alarms", "Print the device's alarms, events and pictures as they arrive",
                               "nvr-host alarms --seconds 60 --pictures alarm-pictures", &AddOptions, &Run}};

}  // namespace

}  // namespace host
