#pragma once
// Questions to the user in a small modal window with a Yes and a No button. The run goes
// through a seam: tests install an answer that plays the user's part.
#include <functional>
#include <string>

namespace varo::platform {

class Dialog;

// Buttons and defaults.
constexpr unsigned MB_OK = 0x00;  // a notice with one button
constexpr unsigned MB_YESNO = 0x04;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_DEFBUTTON2 = 0x100;  // No is the default

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  unsigned type = MB_YESNO;
};

// IDYES or IDNO (a notice: IDYES once it is closed); the owner takes no input while the question is open.
int MessageBox(Dialog* owner, const std::string& text, const std::string& caption, unsigned type);

// Closes the question open over owner, if any, as answered No: what it asked about no
// longer holds. Nothing when the question is played by an answer.
void WithdrawMessageBox(Dialog* owner);

// Plays the user's part for every question until reset with an empty function.
using MessageBoxAnswer = std::function<int(const MessageBoxRequest&)>;
void SetMessageBoxAnswer(MessageBoxAnswer answer);

}  // namespace varo::platform
