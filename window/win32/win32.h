#pragma once
// The system headers for the window layer's own sources and its tests. The system's
// macros that share a name with the layer's constants or functions are undone here; the
// layer's constants have the same values.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#undef IDOK
#undef IDCANCEL
#undef IDYES
#undef IDNO
#undef IDC_STATIC
#undef BN_CLICKED
#undef CBN_SELCHANGE
#undef CBN_EDITCHANGE
#undef EN_SETFOCUS
#undef EN_CHANGE
#undef SC_MINIMIZE
#undef SC_CLOSE
#undef ID_HELP
#undef LoadIcon
#undef LoadString
#undef MessageBox
#undef DrawIcon
#undef SetWindowText
#undef GetWindowText
// A cursor of the system; the program's control of the same name wins.
#undef IDC_SIZE
#undef MB_YESNO
#undef MB_ICONQUESTION
#undef MB_DEFBUTTON2
#undef MB_OK
#undef MB_ICONWARNING
#undef MB_ICONINFORMATION
