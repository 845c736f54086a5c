// Start-up and shutdown: the vendor calls of SDK_Init and SDK_CleanUp in their order, repeated and
// failed start-ups, the console lines and the scratch folder temp_download.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "hcnetsdk_sim_live.h"
#include "plugin_fixture.h"
#include "session_support.h"
#include "text_lines.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

using nvrtest::Lines;
using nvrtest::StatusRecorder;

// Relative name: the tests join it to the folder they expect SDK_Init to use as working directory.
const char kScratchFolder[] = "temp_download";

// Atomic, so a status callback arriving on another thread can be counted without a race. It
// outlives a single test, hence the reset in SetUp.
std::atomic<int> g_otherStatusCalls{0};

// Stands beside StatusRecorder::Callback so that, after two start-ups, a report shows which of the
// two callbacks is in force.
int64_t OtherStatusCallback(intptr_t, MessageCallback, void*) {
  ++g_otherStatusCalls;
  return 0;
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// call looks for it. A failed open is silent: callers that care check whether the file exists.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string, so comparing with the expected text also catches a file
// that was deleted.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The separator is a wide character on Windows, hence the cast before it goes into a narrow
// string.
std::string Separator() { return std::string(1, static_cast<char>(fs::path::preferred_separator)); }

// A fresh working directory for one test; the previous one is restored afterwards.
class WorkingDirectory {
 public:
  WorkingDirectory() : original_(fs::current_path()) {
    static std::atomic<int> counter{0};
    // The clock ticks keep apart test processes that share the temporary folder; the counter keeps
    // apart directories made within one process.
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path root =
        fs::temp_directory_path() / ("nvr-lifecycle-" + std::to_string(ticks) + "-" + std::to_string(++counter));
    fs::create_directories(root);
    fs::current_path(root);
    // The temporary folder may be reached through a link. Reading the path back gives the spelling
    // a later current_path() call returns, which the expected run path has to match.
    root_ = fs::current_path();  // as the system spells it
  }
  // The process must leave the folder first, because Windows refuses to delete a current
  // directory. The error_code overloads keep a failure from throwing out of the destructor.
  ~WorkingDirectory() {
    std::error_code ignored;
    fs::current_path(original_, ignored);
    fs::remove_all(root_, ignored);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  const fs::path& Root() const { return root_; }
  // Const because it changes the process's directory and not this object. Tests that moved into a
  // removed or read-only folder use it to get back to a usable one.
  void Restore() const { fs::current_path(root_); }

 private:
  fs::path original_;
  fs::path root_;
};

// What one SDK_Init or SDK_CleanUp returned, with what was printed to standard output while it
// ran.
struct Outcome {
  int64_t result;
  std::vector<std::string> lines;
};

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Simulator, recorder and counter are shared by the whole process, so whatever an earlier test
    // left in them is cleared before this one starts.
    sim_reset();
    sim_load_default_site();
    StatusRecorder::Instance().Clear();
    g_otherStatusCalls = 0;
  }
  void TearDown() override {
    // Runs even if the test has already shut the plug-in down, which is a valid repeated call. The
    // recorder is cleared afterwards, so a report made during the shutdown does not reach the next
    // test.
    CleanUp();
    StatusRecorder::Instance().Clear();
  }

  // GoogleTest allows one capture of standard output at a time, so neither this helper nor CleanUp
  // may be called while a capture is open or from several threads at once.
  static Outcome Init(StatusCallback statusCallback = &StatusRecorder::Callback, void* statusUser = nullptr) {
    testing::internal::CaptureStdout();
    const int64_t result = SDK_Init(statusCallback, statusUser);
    return Outcome{result, Lines(testing::internal::GetCapturedStdout())};
  }

  // A worker's exit line is caught here if it is printed before SDK_CleanUp returns, so the
  // expected lines also show that the worker was waited for.
  static Outcome CleanUp() {
    testing::internal::CaptureStdout();
    const int64_t result = SDK_CleanUp();
    return Outcome{result, Lines(testing::internal::GetCapturedStdout())};
  }

  // Holds for tests that stay in the root directory; those that move into a subfolder build their
  // own expected line.
  std::string RunPathLine() const {
    return "Plugin run path: " + (directory_.Root() / kScratchFolder).string();
  }

  // Absolute, so it stays valid after a test changes the working directory.
  fs::path Scratch() const { return directory_.Root() / kScratchFolder; }


  // As a member it exists before SetUp and is destroyed after TearDown, so the plug-in is stopped
  // before its scratch folder is deleted.
  WorkingDirectory directory_;
};

TEST_F(LifecycleTest, InitStartsTheVendorSdkInOrder) {
  ASSERT_EQ(Init().result, 0);

  const auto calls = simclient::Calls();
  // The names are asserted before the arguments are looked at: a shorter journal ends the test
  // here instead of being indexed past its end.
  ASSERT_EQ(simclient::Names(), (std::vector<std::string>{"NET_DVR_Init", "NET_DVR_SetExceptionCallBack_V30",
                                                         "NET_DVR_SetDVRMessageCallBack_V30",
                                                         "NET_DVR_StartListen_V30"}));
  EXPECT_EQ(calls[1].Arg("message"), "0");
  EXPECT_EQ(calls[1].Arg("window"), "0x0");
  EXPECT_EQ(calls[1].Arg("callback"), "set");
  EXPECT_EQ(calls[1].Arg("user"), "0x0");
  EXPECT_EQ(calls[2].Arg("callback"), "set");
  EXPECT_EQ(calls[2].Arg("user"), "0x0");
  EXPECT_EQ(calls[3].Arg("address"), "(null)");
  EXPECT_EQ(calls[3].Int("port"), 7200);
  EXPECT_EQ(calls[3].Arg("callback"), "set");
  EXPECT_EQ(calls[3].Arg("user"), "0x0");
}

// With nothing to watch the three workers only pause: many idle passes reach no vendor operation.
TEST_F(LifecycleTest, IdleWorkersCallNothing) {
  ASSERT_EQ(Init().result, 0);
  // Drops the four start-up calls, so whatever the journal holds later was called by the workers.
  sim_journal_clear();
  // The expected result is that nothing happens, so there is no condition to wait for, just a
  // fixed span.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(simclient::Names().empty());
}

TEST_F(LifecycleTest, CleanUpStopsTheStoredListenerThenTheWorkersThenTheVendorSdk) {
  struct Case {
    const char* what;
    bool listenerRefused;
    int64_t storedHandle;
  };
  // After a reset the first listener gets handle 0, while a refused start leaves -1 stored.
  // Clean-up hands either value to NET_DVR_StopListen_V30 and does not skip the call for -1.
  const Case cases[] = {{"listener started", false, 0}, {"listener refused", true, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim_reset();
    sim_load_default_site();
    if (c.listenerRefused) sim_fail("NET_DVR_StartListen_V30", 1, SIM_ERROR_NETWORK);
    // A refused listener does not fail the start-up: the result is 0 in both cases.
    ASSERT_EQ(Init().result, 0);
    sim_journal_clear();

    const Outcome cleanUp = CleanUp();

    EXPECT_EQ(cleanUp.result, 0);
    const auto calls = simclient::Calls();
    ASSERT_EQ(simclient::Names(), (std::vector<std::string>{"NET_DVR_StopListen_V30", "NET_DVR_Cleanup"}));
    EXPECT_EQ(calls[0].Int("handle"), c.storedHandle);
    // The worker's exit line comes before the final line, which places the end of the workers
    // ahead of the end of the shutdown.
    EXPECT_EQ(cleanUp.lines, (std::vector<std::string>{"Download position thread exiting", "!!!!cleanup"}));
    EXPECT_EQ(sim_initialised(), 0);
  }
}

TEST_F(LifecycleTest, CleanUpWithoutInitStopsListenerZeroAndCleansTheVendorUp) {
  // The second round shows that a clean-up leaves nothing behind that would change the next one.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    sim_journal_clear();

    const Outcome cleanUp = CleanUp();

    EXPECT_EQ(cleanUp.result, 0);
    const auto calls = simclient::Calls();
    ASSERT_EQ(simclient::Names(), (std::vector<std::string>{"NET_DVR_StopListen_V30", "NET_DVR_Cleanup"}));
    // Earlier tests in the process may have stored 1 or -1, so expecting 0 also requires a
    // shutdown to put the stored handle back to 0.
    EXPECT_EQ(calls[0].Int("handle"), 0);
    EXPECT_EQ(cleanUp.lines, std::vector<std::string>{"!!!!cleanup"});
  }
}

TEST_F(LifecycleTest, SecondInitRegistersAgainAndReplacesTheStatusCallback) {
  ASSERT_EQ(Init(&StatusRecorder::Callback).result, 0);
  // A leftover that has to be gone after the second start-up, which shows that a repeated SDK_Init
  // empties the folder again.
  WriteFile(Scratch() / "left.dat", "x");
  // Known before the second start-up, which keeps the context.
  const LoginRecord login = nvrtest::MakeLogin(nvrtest::DefaultDevice());
  const int64_t loginId = SDK_Login(9, &login, nullptr);
  ASSERT_GE(loginId, 0);
  ASSERT_EQ(SDK_SetMessCallback(loginId, &nvrtest::MessageSink, nullptr), 0);
  sim_journal_clear();

  int statusUser = 0;
  // A start-up without a clean-up in between succeeds and makes the full series of vendor calls
  // once more.
  ASSERT_EQ(Init(&OtherStatusCallback, &statusUser).result, 0);

  EXPECT_EQ(simclient::Names(), (std::vector<std::string>{"NET_DVR_Init", "NET_DVR_SetExceptionCallBack_V30",
                                                         "NET_DVR_SetDVRMessageCallBack_V30",
                                                         "NET_DVR_StartListen_V30"}));
  EXPECT_TRUE(fs::is_empty(Scratch()));

  // The login and its message callback date from before the second start-up. The exception still
  // finds them, but the report goes to the new status callback: one call there, none in the
  // recorder.
  ASSERT_EQ(sim_raise_exception(static_cast<int32_t>(loginId), nvrtest::kAlarmChannelException), 0);
  EXPECT_EQ(g_otherStatusCalls.load(), 1);
  EXPECT_TRUE(StatusRecorder::Instance().Reports().empty());

  sim_journal_clear();
  const Outcome cleanUp = CleanUp();
  const auto stops = simclient::Calls("NET_DVR_StopListen_V30");
  ASSERT_EQ(stops.size(), 1u);
  // The first listener had handle 0 and the second got 1; the stored handle is the later one.
  EXPECT_EQ(stops[0].Int("handle"), 1);  // the second listener's
  // A single exit line shows that the second start-up did not add another download position
  // worker.
  EXPECT_EQ(cleanUp.lines, (std::vector<std::string>{"Download position thread exiting", "!!!!cleanup"}));
}

TEST_F(LifecycleTest, FailedVendorInitStartsNothing) {
  // The vendor's initialisation comes first, so its failure must end SDK_Init before callbacks,
  // listener, run path line, scratch folder and workers.
  sim_fail("NET_DVR_Init", 1, SIM_ERROR_NOT_INITIALISED);

  const Outcome init = Init();

  EXPECT_EQ(init.result, NVR_FAILED);
  EXPECT_EQ(simclient::Names(), std::vector<std::string>{"NET_DVR_Init"});
  EXPECT_TRUE(init.lines.empty());
  EXPECT_FALSE(fs::exists(Scratch()));
  EXPECT_EQ(sim_raise_exception(0, nvrtest::kAlarmChannelException), -1);  // no exception callback
  EXPECT_EQ(CleanUp().lines, std::vector<std::string>{"!!!!cleanup"});    // no workers to stop
}

TEST_F(LifecycleTest, FailedVendorInitKeepsTheEarlierStatusCallback) {
  ASSERT_EQ(Init(&StatusRecorder::Callback).result, 0);
  const LoginRecord login = nvrtest::MakeLogin(nvrtest::DefaultDevice());
  const int64_t loginId = SDK_Login(9, &login, nullptr);
  ASSERT_GE(loginId, 0);
  ASSERT_EQ(SDK_SetMessCallback(loginId, &nvrtest::MessageSink, nullptr), 0);
  // Set after the first start-up has succeeded, so the failure hits the second one.
  sim_fail("NET_DVR_Init", 1, SIM_ERROR_NOT_INITIALISED);
  sim_journal_clear();

  EXPECT_EQ(Init(&OtherStatusCallback).result, NVR_FAILED);

  EXPECT_EQ(simclient::Names(), std::vector<std::string>{"NET_DVR_Init"});
  // The status callback is replaced once the vendor's initialisation has succeeded. After the
  // failed attempt the old login therefore still reports to the recorder: one report there, and a
  // count of 0 for the other callback.
  ASSERT_EQ(sim_raise_exception(static_cast<int32_t>(loginId), nvrtest::kAlarmChannelException), 0);
  EXPECT_EQ(StatusRecorder::Instance().Reports().size(), 1u);
  EXPECT_EQ(g_otherStatusCalls.load(), 0);
}

TEST_F(LifecycleTest, ExportsAfterCleanUpFailAndOpenNoSession) {
  ASSERT_EQ(Init().result, 0);
  CleanUp();

  const LoginRecord login = nvrtest::MakeLogin(nvrtest::DefaultDevice());
  // Without a context each export answers with its own error code: login and logout have theirs,
  // while SDK_SetMessCallback returns the general NVR_FAILED.
  EXPECT_EQ(SDK_Login(1, &login, nullptr), NVR_ERR_LOGIN);
  EXPECT_EQ(SDK_SetMessCallback(0, &nvrtest::MessageSink, nullptr), NVR_FAILED);
  EXPECT_EQ(SDK_Logout(0), NVR_ERR_LOGOUT);
  EXPECT_EQ(sim_session_count(), 0);
}

TEST_F(LifecycleTest, InitPrintsTheRunPathAndCreatesTheScratchFolder) {
  const Outcome init = Init();

  EXPECT_EQ(init.result, 0);
  // Comparing the whole list also rules out further lines, such as a complaint about the folder.
  EXPECT_EQ(init.lines, std::vector<std::string>{RunPathLine()});
  EXPECT_TRUE(fs::is_directory(Scratch()));
}

TEST_F(LifecycleTest, InitEmptiesTheScratchFolderOfAnEarlierRun) {
  // The leftovers cover a nested tree, an empty folder and files at three depths, so emptying one
  // level would not be enough.
  fs::create_directories(Scratch() / "sub" / "nested");
  fs::create_directories(Scratch() / "empty");
  WriteFile(Scratch() / "12.dat", "left over");
  WriteFile(Scratch() / "sub" / "a.dat", "a");
  WriteFile(Scratch() / "sub" / "nested" / "b.dat", "b");
  // The default option replaces the permissions, so the file keeps the owner's read right and
  // loses write. Windows refuses to delete a read-only file until that attribute is cleared.
  fs::permissions(Scratch() / "12.dat", fs::perms::owner_read);  // read-only files go too

  const Outcome init = Init();

  EXPECT_EQ(init.result, 0);
  EXPECT_EQ(init.lines, std::vector<std::string>{RunPathLine()});
  ASSERT_TRUE(fs::is_directory(Scratch()));
  EXPECT_TRUE(fs::is_empty(Scratch()));
}

TEST_F(LifecycleTest, LinksInTheScratchFolderAreRemovedButNeverFollowed) {
  const fs::path outsideFile = directory_.Root() / "outside.txt";
  const fs::path outsideFolder = directory_.Root() / "outside";
  WriteFile(outsideFile, "keep me");
  fs::create_directories(outsideFolder);
  WriteFile(outsideFolder / "keep.txt", "keep me too");
  fs::create_directories(Scratch() / "sub");
  std::error_code error;
  fs::create_symlink(outsideFile, Scratch() / "file-link", error);
  // Each link is tried only if the one before it worked, so error keeps the first failure and the
  // test is skipped when the system or user may not create links.
  if (!error) fs::create_directory_symlink(outsideFolder, Scratch() / "folder-link", error);
  if (!error) fs::create_directory_symlink(outsideFolder, Scratch() / "sub" / "nested-link", error);
  if (error) GTEST_SKIP() << "cannot create symbolic links here: " << error.message();

  EXPECT_EQ(Init().result, 0);

  EXPECT_TRUE(fs::is_empty(Scratch()));
  // Had the emptying gone through a link, the text outside would be gone and this would read as
  // empty.
  EXPECT_EQ(ReadFile(outsideFile), "keep me");
  EXPECT_EQ(ReadFile(outsideFolder / "keep.txt"), "keep me too");
}

TEST_F(LifecycleTest, ScratchPathThatIsNoFolderIsLeftAlone) {
  const fs::path outsideFolder = directory_.Root() / "outside";
  fs::create_directories(outsideFolder);
  WriteFile(outsideFolder / "keep.txt", "keep me");

  struct Case {
    const char* what;
    bool link;
  };
  for (const Case& c : {Case{"a file", false}, Case{"a link to a folder", true}}) {
    SCOPED_TRACE(c.what);
    sim_reset();
    sim_load_default_site();
    // On the first pass there is nothing to remove, which is no error. On the second it deletes
    // the file of the first case and makes room for the link.
    fs::remove(Scratch());
    if (c.link) {
      std::error_code error;
      fs::create_directory_symlink(outsideFolder, Scratch(), error);
      if (error) GTEST_SKIP() << "cannot create symbolic links here: " << error.message();
    } else {
      WriteFile(Scratch(), "not a folder");
    }

    const Outcome init = Init();

    EXPECT_EQ(init.result, 0);
    ASSERT_GE(init.lines.size(), 2u);  // the run path, then why the folder is left alone
    EXPECT_EQ(init.lines[0], RunPathLine());
    if (c.link) {
      // The link itself must survive: it is neither emptied through its target nor replaced by a
      // real folder.
      EXPECT_TRUE(fs::is_symlink(Scratch()));
    } else {
      EXPECT_EQ(ReadFile(Scratch()), "not a folder");
    }
    EXPECT_EQ(ReadFile(outsideFolder / "keep.txt"), "keep me");
    // Ends this case's start-up, so the next case begins with a first start-up and not a repeated
    // one.
    CleanUp();
  }
}

TEST_F(LifecycleTest, RunPathIsPrintedInTheAnsiCodePage) {
#ifdef _WIN32
  if (GetACP() != 936) GTEST_SKIP() << "needs the Chinese ANSI code page 936";
  // The name of the folder created below as narrow bytes: two per character in code page 936,
  // three in the UTF-8 branch.
  const std::string folderInAnsi = "\xB2\xE2\xCA\xD4";
#else
  const std::string folderInAnsi = "\xE6\xB5\x8B\xE8\xAF\x95";
#endif
  // u8path reads the name as UTF-8 whatever the code page, so the folder gets the right name on
  // both platforms.
  const fs::path folder = directory_.Root() / fs::u8path(u8"测试");
  fs::create_directories(folder);
  fs::current_path(folder);

  const Outcome init = Init();

  EXPECT_EQ(init.result, 0);
  // The Chinese part is joined as bytes and not taken from path::string(), so the expected line
  // does not depend on that conversion of the name.
  const std::string expected = "Plugin run path: " + directory_.Root().string() + Separator() + folderInAnsi +
                               Separator() + kScratchFolder;
  EXPECT_EQ(init.lines, std::vector<std::string>{expected});
  EXPECT_TRUE(fs::is_directory(folder / kScratchFolder));
}

// Under a working directory of Chinese name, the scratch folder holds names that the Chinese
// ANSI code page cannot spell (Korean): they go all the same, and a link among them is removed
// without what it points to.
TEST_F(LifecycleTest, NamesOutsideTheAnsiCodePageAreRemovedToo) {
  const fs::path folder = directory_.Root() / fs::u8path(u8"测试");
  const fs::path outside = directory_.Root() / fs::u8path(u8"바깥");
  fs::create_directories(outside);
  WriteFile(outside / fs::u8path(u8"남김.txt"), "keep me");
  const fs::path scratch = folder / kScratchFolder;
  // The Korean names cover a file, a folder, a folder inside it and a file at the bottom, so both
  // the walk and the removal have to cope with them.
  fs::create_directories(scratch / fs::u8path(u8"폴더") / fs::u8path(u8"안쪽"));
  WriteFile(scratch / fs::u8path(u8"녹화.dat"), "left over");
  WriteFile(scratch / fs::u8path(u8"폴더") / fs::u8path(u8"안쪽") / fs::u8path(u8"파일.dat"), "deep");
  std::error_code linkNotMade;  // where links cannot be made, the rest is still tried
  fs::create_directory_symlink(outside, scratch / fs::u8path(u8"링크"), linkNotMade);
  fs::current_path(folder);

  const Outcome init = Init();

  EXPECT_EQ(init.result, 0);
  // Counting the lines instead of comparing their text lets this test run under any code page,
  // unlike the one above.
  ASSERT_EQ(init.lines.size(), 1u) << init.lines.back();  // the run path, and no complaint
  EXPECT_TRUE(fs::is_empty(scratch));
  EXPECT_EQ(ReadFile(outside / fs::u8path(u8"남김.txt")), "keep me");
}

TEST_F(LifecycleTest, UnreadableWorkingDirectoryStillStartsThePlugIn) {
  const fs::path gone = directory_.Root() / "gone";
  fs::create_directories(gone);
  fs::current_path(gone);
  std::error_code error;
  // POSIX systems let a process remove the directory it stands in; where that is refused, the test
  // is skipped.
  fs::remove(gone, error);
  if (error || fs::exists(gone)) {
    directory_.Restore();
    GTEST_SKIP() << "the working directory cannot be removed here";
  }

  const Outcome init = Init();
  // Back to an existing directory at once, so the checks and the login below do not run from the
  // removed one.
  directory_.Restore();

  EXPECT_EQ(init.result, 0);
  EXPECT_FALSE(init.lines.empty());  // says why there is no scratch folder
  // The failure over the folder did not cut the start-up short: the listener was still started,
  // and the login below works.
  EXPECT_EQ(simclient::Calls("NET_DVR_StartListen_V30").size(), 1u);
  const LoginRecord login = nvrtest::MakeLogin(nvrtest::DefaultDevice());
  EXPECT_GE(SDK_Login(1, &login, nullptr), 0);
}

TEST_F(LifecycleTest, ScratchFolderThatCannotBeCreatedStillStartsThePlugIn) {
  const fs::path readOnly = directory_.Root() / "read-only";
  fs::create_directories(readOnly);
  fs::permissions(readOnly, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Permission bits do not bind an administrator, and Windows does not apply them to folders this
  // way. Trying to write a file tells whether the folder really refuses.
  WriteFile(readOnly / "probe", "x");
  if (fs::exists(readOnly / "probe")) {
    fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::add);
    GTEST_SKIP() << "folder permissions are not enforced for this user";
  }
  fs::current_path(readOnly);

  const Outcome init = Init();
  directory_.Restore();
  // The write right is given back before an ASSERT can end the test, so that the folder's contents
  // can be deleted afterwards.
  fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::add);

  EXPECT_EQ(init.result, 0);
  ASSERT_GE(init.lines.size(), 2u);  // the run path, then why the folder is missing
  EXPECT_EQ(init.lines[0], "Plugin run path: " + (readOnly / kScratchFolder).string());
  EXPECT_FALSE(fs::exists(readOnly / kScratchFolder));
  const LoginRecord login = nvrtest::MakeLogin(nvrtest::DefaultDevice());
  EXPECT_GE(SDK_Login(1, &login, nullptr), 0);
}

// Runs body on `threads` threads that all start at once.
template <class Body>
void AllAtOnce(int threads, Body body) {
  // Holds the threads back until the last one is created; otherwise the first could finish before
  // the others exist and the calls would not overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) {
    // Capturing by reference is valid because the threads are joined before the function returns.
    // They share one body, so what it touches must be safe to use concurrently.
    running.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      body();
    });
  }
  go.store(true);
  for (std::thread& thread : running) thread.join();
}

// A host that starts and stops the plug-in from several threads at once gets one start-up or
// shutdown after the other: no context, worker or listener is made twice or freed twice.
TEST_F(LifecycleTest, InitAndCleanUpCalledFromSeveralThreadsAtOnceTakeTurns) {
  constexpr int kThreads = 4;
  const LoginRecord login = nvrtest::MakeLogin(nvrtest::DefaultDevice());
  std::atomic<int> failures{0};
  // One capture spans the concurrent part, and the exports are called directly, because the
  // fixture's helpers would each open their own.
  testing::internal::CaptureStdout();

  // The comparison adds 1 for a start-up that did not return 0. The four calls take turns, and
  // each reaches NET_DVR_Init, hence the count of 4.
  AllAtOnce(kThreads, [&] { failures += SDK_Init(&StatusRecorder::Callback, nullptr) != 0; });
  EXPECT_EQ(simclient::Calls("NET_DVR_Init").size(), static_cast<size_t>(kThreads));
  const int64_t loginId = SDK_Login(1, &login, nullptr);
  EXPECT_GE(loginId, 0);

  // One of the four clean-ups ends the running plug-in; the others find it stopped and must return
  // 0 as well.
  AllAtOnce(kThreads, [&] { failures += SDK_CleanUp() != 0; });
  EXPECT_EQ(sim_initialised(), 0);
  EXPECT_EQ(SDK_Logout(loginId), NVR_ERR_LOGOUT);

  // Four threads with ten rounds make 40 start-ups and 40 clean-ups in arbitrary order. One thread
  // may stop what another has just started, and both calls must still return 0.
  AllAtOnce(kThreads, [&] {
    for (int round = 0; round < 10; ++round) {
      failures += SDK_Init(nullptr, nullptr) != 0;
      failures += SDK_CleanUp() != 0;
    }
  });
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(failures.load(), 0);
  // Each thread ends with a clean-up, so whatever the interleaving, the last call of all is a
  // clean-up and the vendor SDK must be down.
  EXPECT_EQ(sim_initialised(), 0);
  ASSERT_EQ(Init().result, 0);
  EXPECT_GE(SDK_Login(1, &login, nullptr), 0);
}

// Inside a live block's callback, held while another thread's SDK_CleanUp waits for it inside the
// vendor's clean-up: the callback starts and stops the plug-in.
struct CallbackDuringCleanUp {
  std::atomic<bool> entered{false};
  std::atomic<bool> go{false};
  // Both results start at 1, so a callback that did not get this far cannot pass for one whose
  // calls returned 0.
  std::atomic<int64_t> initResult{1};
  std::atomic<int64_t> cleanUpResult{1};

  static int64_t Live(int32_t, void*, void* user) {
    auto* self = static_cast<CallbackDuringCleanUp*>(user);
    // The exchange lets the first block through; later ones return at once, so the start and stop
    // happen a single time.
    if (self->entered.exchange(true)) return 0;
    // The wait is limited, so the callback goes on by itself if the test does not release it.
    nvrtest::WaitUntil([self] { return self->go.load(); }, nvrtest::kWorkerWaitLimit);
    self->initResult.store(SDK_Init(nullptr, nullptr));
    self->cleanUpResult.store(SDK_CleanUp());
    return 0;
  }
};

// The clean-up under way waits for this very callback, so the callback must not wait for its turn:
// its start-up fails and its clean-up returns at once, and the clean-up under way still ends all.
TEST_F(LifecycleTest, ACallbackStartingOrStoppingThePlugInDuringAnotherThreadsCleanUpDoesNotWait) {
  ASSERT_EQ(Init().result, 0);
  const LoginRecord login = nvrtest::MakeLogin(nvrtest::DefaultDevice());
  const int64_t loginId = SDK_Login(1, &login, nullptr);
  ASSERT_GE(loginId, 0);
  CallbackDuringCleanUp probe;
  // The probe is passed as the user pointer, so it has to outlive the callback; the joins at the
  // end see to that.
  const int64_t live = SDK_StartRealPlay(loginId, 0, 0, 0, &probe, nullptr, &CallbackDuringCleanUp::Live);
  ASSERT_GE(live, 0);
  const uint8_t block[16] = {};
  // The callback blocks until it is released, so the block is delivered from a thread of its own
  // and the test can carry on.
  std::thread device([&] { sim_live_deliver(static_cast<int32_t>(live), SIM_LIVE_DATA, block, sizeof block); });
  ASSERT_TRUE(nvrtest::WaitUntil([&] { return probe.entered.load(); }));
  // Removes the first start-up's NET_DVR_Init, so the count of 0 below speaks for the callback's
  // attempt alone.
  sim_journal_clear();
  testing::internal::CaptureStdout();

  // The value 1 means still running; the wait below looks for it to change.
  std::atomic<int64_t> cleanUpResult{1};
  std::thread host([&] { cleanUpResult.store(SDK_CleanUp()); });
  // Once NET_DVR_Cleanup is in the journal, the host thread has got as far as the vendor's
  // clean-up, the moment at which the callback is to act.
  const bool cleaning = nvrtest::WaitUntil([] { return !simclient::Calls("NET_DVR_Cleanup").empty(); });
  // Released before the check, so the callback is let go even if the clean-up was not seen in
  // time.
  probe.go.store(true);
  EXPECT_TRUE(cleaning);
  const bool ended = nvrtest::WaitUntil([&] { return cleanUpResult.load() != 1; }, nvrtest::kWorkerWaitLimit);
  if (!ended) {
    std::fprintf(stderr, "the clean-up waits for a callback that waits for it\n");
    // If both threads are stuck, joining would hang and destroying a joinable thread would
    // terminate the program. The process ends at once instead, with the reason on stderr because
    // standard output is captured.
    std::_Exit(1);
  }
  host.join();
  device.join();
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(cleanUpResult.load(), 0);
  EXPECT_EQ(probe.initResult.load(), NVR_FAILED);
  // The callback's clean-up reports success although it did no work itself; the host's clean-up is
  // the one that ends the SDK and the login.
  EXPECT_EQ(probe.cleanUpResult.load(), 0);
  EXPECT_EQ(simclient::Calls("NET_DVR_Init").size(), 0u);
  EXPECT_EQ(sim_initialised(), 0);
  EXPECT_EQ(SDK_Logout(loginId), NVR_ERR_LOGOUT);
}

}  // namespace
