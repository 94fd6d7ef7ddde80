#pragma once
// The application object: start-up, the command line, help.
#include "app/command_line.h"
#include "window/dialog.h"

namespace varo {

class CSplitterDlg;

class CSplitterApp : public platform::Application {
 public:
  CSplitterApp() = default;
  // Runs the main dialog for the command line until it closes; returns the exit status.
  // unattended: nobody can answer the dialog (no display).
  int InitInstance(const CommandLine& command, bool unattended);
  bool OnCommand(int id) override;
  // Opens "help.chm" of the current folder with the system's program for it, or else the
  // user guide that came with the program; shows no window of its own, and says in the
  // status line where the guide is when nothing could open it.
  void OnHelp();
};

}  // namespace varo
