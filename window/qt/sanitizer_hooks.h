#pragma once
// Qt's libraries and D-Bus's are not built with ThreadSanitizer: it cannot see their own
// locking and reports what they do on their own helper threads (font loading, the thread
// pool, the bus connection's thread) as races. Only calls made from inside those
// libraries are left out; ours stay checked.
// Include once, in a program's main file.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "called_from_lib:libfontconfig.so.1\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libQt6XcbQpa.so.6\n"
         "called_from_lib:libxcb.so.1\n"
         "called_from_lib:libQt6DBus.so.6\n"
         "called_from_lib:libdbus-1.so.3\n";
}
#endif
