#pragma once
// Resource and control identifiers of the program.

namespace varo {

constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_SPLITTER_DIALOG = 102;
constexpr int IDR_MAINFRAME = 128;

constexpr unsigned IDM_ABOUTBOX = 0x0010;
// Recovery data of splits, choice n of kRecoveryItems: IDM_RECOVERY + 16 * n.
constexpr unsigned IDM_RECOVERY = 0x0020;
constexpr unsigned kRecoveryChoices = 4;
// F1's action, where the window menu carries it.
constexpr unsigned IDM_HELP = 0x0090;
// Part sizes of common media, in the order of kMedia: IDM_MEDIA + 16 * n.
constexpr unsigned IDM_MEDIA = 0x0200;

constexpr int IDC_SOURCE = 1001;
constexpr int IDC_BROWSE_SOURCE = 1002;
constexpr int IDC_FOLDER = 1003;
constexpr int IDC_BROWSE_FOLDER = 1004;
constexpr int IDC_SIZE = 1006;
constexpr int IDC_START = 1007;
constexpr int IDC_STATUS = 1008;
constexpr int IDC_UNIT = 1011;
constexpr int IDC_WEB = 1013;
constexpr int IDC_MAIL = 1014;
constexpr int IDC_PROGRESS = 1015;

}  // namespace varo
