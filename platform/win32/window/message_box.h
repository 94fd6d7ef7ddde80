#pragma once
// Message boxes of the window system. The modal run goes through a seam: tests install
// an answer that plays the user's part.
#include <functional>
#include <string>

namespace varo::platform {

// Buttons and symbol, as the window system numbers them.
constexpr unsigned kMessageOk = 0x0000;
constexpr unsigned kMessageOkCancel = 0x0001;
constexpr unsigned kMessageYesNoCancel = 0x0003;
constexpr unsigned kMessageYesNo = 0x0004;
constexpr unsigned kMessageError = 0x0010;
constexpr unsigned kMessageQuestion = 0x0020;
constexpr unsigned kMessageWarning = 0x0030;
// Answers beyond IDOK and IDCANCEL.
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class Dialog;

// Shows text under caption, owned by the dialog if any; returns the button pressed.
int ShowMessageBox(const Dialog* owner, const std::string& text, const std::string& caption, unsigned type);

// Plays the user's part for every message box until reset with an empty function.
using MessageBoxAnswer = std::function<int(const std::string& text, const std::string& caption, unsigned type)>;
void SetMessageBoxAnswer(MessageBoxAnswer answer);

}  // namespace varo::platform
