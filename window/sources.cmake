# The window layer's portable part, built into each backend's library (window/qt,
# window/win32): the one Dialog and FileDialog, the dispatcher, and what they share.
set(VARO_WINDOW_SOURCES
  ${PROJECT_SOURCE_DIR}/window/dialog.cpp
  ${PROJECT_SOURCE_DIR}/window/dispatch.cpp
  ${PROJECT_SOURCE_DIR}/window/file_dialog.cpp
  ${PROJECT_SOURCE_DIR}/window/file_filter.cpp
  ${PROJECT_SOURCE_DIR}/window/fit_text.cpp
  ${PROJECT_SOURCE_DIR}/window/resources.cpp
  ${PROJECT_SOURCE_DIR}/window/seams.cpp
  ${PROJECT_SOURCE_DIR}/window/text.cpp
)
