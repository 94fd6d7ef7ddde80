#pragma once
// Driving real windows from a test: the message loop runs until a condition holds or a
// deadline passes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <functional>
#include <string>

#include "window/win32/text.h"
#include "window/win32/win32.h"
// After the system headers' macros are undone.
#include "window/win32/native.h"

namespace varo::test {

// Runs the thread's messages, through the dialog manager of dialog when given, until
// done() holds; false when it still does not after the deadline.
inline bool PumpUntil(const std::function<bool()>& done, HWND dialog = nullptr,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (dialog && ::IsWindow(dialog) && ::IsDialogMessageW(dialog, &msg)) continue;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

// Runs what is queued now.
inline void Pump(HWND dialog = nullptr) {
  PumpUntil([] { return true; }, dialog, std::chrono::milliseconds(0));
}

inline std::wstring TextOf(HWND hwnd) {
  const int length = ::GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(std::max(::GetWindowTextW(hwnd, text.data(), length + 1), 0)));
  return text;
}

inline std::wstring ClassOf(HWND hwnd) {
  wchar_t name[64] = {};
  ::GetClassNameW(hwnd, name, 64);
  return name;
}

inline LONG StyleOf(HWND hwnd) { return ::GetWindowLongW(hwnd, GWL_STYLE); }

// A visible top-level window of this thread that matches, or null.
inline HWND VisibleThreadWindow(const std::function<bool(HWND)>& matches) {
  struct Search {
    const std::function<bool(HWND)>* matches;
    HWND found;
  } search{&matches, nullptr};
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND w, LPARAM data) CALLBACK -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (!::IsWindowVisible(w) || !(*s->matches)(w)) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A key as the user presses it on the focused control, through the dialog manager.
inline void PressKey(HWND dialog, UINT key) {
  HWND focus = ::GetFocus();
  ::PostMessageW(focus ? focus : dialog, WM_KEYDOWN, key, 1);
  ::PostMessageW(focus ? focus : dialog, WM_KEYUP, key, 0xC0000001u);
  Pump(dialog);
}

// Characters as the user types them into a control.
inline void Type(HWND control, const std::wstring& text) {
  for (wchar_t c : text) ::SendMessageW(control, WM_CHAR, static_cast<WPARAM>(c), 1);
}

// Runs a modal loop; whatever window of this thread is still open after the deadline is
// cancelled, and the test fails.
inline int ModalWithDeadline(const std::function<int()>& run,
                             std::chrono::seconds deadline = std::chrono::seconds(10)) {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false, late = false;
  const DWORD thread = ::GetCurrentThreadId();
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (done.wait_for(lock, deadline, [&] { return finished; })) return;
    late = true;
    ::EnumThreadWindows(
        thread,
        [](HWND w, LPARAM) CALLBACK -> BOOL {
          ::PostMessageW(w, WM_COMMAND, MAKEWPARAM(2, 0), 0);  // Cancel
          return TRUE;
        },
        0);
  });
  int result = -1;
  try {
    result = run();
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      finished = true;
    }
    done.notify_all();
    watchdog.join();
    throw;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
  }
  done.notify_all();
  watchdog.join();
  EXPECT_FALSE(late) << "a modal window was still open after " << deadline.count() << " s";
  return result;
}

}  // namespace varo::test
