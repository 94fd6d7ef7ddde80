// What the window tells the desktop over the session bus, seen as another program on
// that bus sees it: a monitor of the bus this test runs on (dbus-run-session gives one
// of its own).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/common/program.h"
#include "tests/common/files.h"
#include "tests/common/wait.h"
#include "tests/window/dialog_fixture.h"
#include "window/task.h"

namespace varo::test {
namespace {

class Bus : public DialogTest {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    log = dir.Path() + "/monitor.txt";
    monitor = StartProgram({"dbus-monitor", "--session",
                            "type='signal',interface='com.canonical.Unity.LauncherEntry'",
                            "type='method_call',interface='org.freedesktop.Notifications'"},
                           log, dir.Path() + "/monitor.err");
    // The monitor says who it is first, once it listens.
    ASSERT_TRUE(WaitUntil([&] { return Seen().find("NameAcquired") != std::string::npos; }, 10000))
        << "the monitor did not start: " << Seen();
    DialogTest::SetUp();
  }
  void TearDown() override {
    DialogTest::TearDown();
    ::kill(monitor, SIGTERM);
    ::waitpid(monitor, nullptr, 0);
  }
  std::string Seen() const {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    // The monitor's layout aside: each run of blanks and line breaks as one blank.
    std::string text;
    for (char c : s.str()) {
      const bool blank = c == ' ' || c == '\n' || c == '\t';
      if (!blank || (!text.empty() && text.back() != ' ')) text += blank ? ' ' : c;
    }
    return text;
  }
  // Waits for text in what the monitor saw after `from`; where it stands, or npos.
  size_t WaitSeen(const std::string& text, size_t from = 0) {
    size_t at = std::string::npos;
    WaitUntil([&] {
      RunEvents();
      at = Seen().find(text, from);
      return at != std::string::npos;
    }, 20000);
    return at;
  }
  TempDir dir;
  std::string log;
  pid_t monitor = -1;
};

TEST_F(Bus, TheBarsProgressReachesTheLauncherEntryAndANoticeTheNotificationServer) {
  dlg.SetProgressState(ID_BAR, platform::TaskState::Running);
  dlg.SetProgress(ID_BAR, 1, 4);
  size_t at = WaitSeen("string \"application://varo.desktop\"");
  ASSERT_NE(at, std::string::npos) << Seen();
  const size_t running = WaitSeen("double 0.25", at);
  ASSERT_NE(running, std::string::npos) << Seen();
  EXPECT_NE(Seen().find("string \"progress-visible\" variant boolean true", at),
            std::string::npos) << Seen();
  // The same percent again sends nothing more; a failure asks for attention.
  dlg.SetProgress(ID_BAR, 1, 4);
  dlg.SetProgressState(ID_BAR, platform::TaskState::Failed);
  const size_t failed = WaitSeen("string \"urgent\" variant boolean true", running);
  ASSERT_NE(failed, std::string::npos) << Seen();
  dlg.SetProgressState(ID_BAR, platform::TaskState::Idle);
  ASSERT_NE(WaitSeen("string \"progress-visible\" variant boolean false", failed),
            std::string::npos) << Seen();
  // After 25%: failed and idle, one signal each, none for the same percent again.
  const std::string seen = Seen();
  size_t updates = 0;
  for (size_t i = seen.find("member=Update", running); i != std::string::npos; i = seen.find("member=Update", i + 1))
    ++updates;
  EXPECT_EQ(updates, 2u) << seen;

  platform::NotifyUser(dlg, {"Join complete: film.mkv", "Verified 3 fragments", false});
  const size_t call = WaitSeen("member=Notify");
  ASSERT_NE(call, std::string::npos) << Seen();
  const std::string notify = Seen().substr(call);
  for (const char* part : {"string \"Varo\"", "string \"varo\"", "string \"Join complete: film.mkv\"",
                           "string \"Verified 3 fragments\"", "string \"desktop-entry\""})
    EXPECT_NE(notify.find(part), std::string::npos) << part << "\n" << notify;
}

}  // namespace
}  // namespace varo::test
