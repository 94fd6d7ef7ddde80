#pragma once
// Under ThreadSanitizer, Qt's own helper threads (font loading, the thread pool) race in
// code that is not instrumented and that it cannot see synchronised; those reports say
// nothing about this program. Include once in a program's main file.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so\n"
         "race:libQt6Gui.so\n"
         "race:libQt6Widgets.so\n"
         "race:libfontconfig.so\n"
         "race:libglib-2.0.so\n";
}
#endif
