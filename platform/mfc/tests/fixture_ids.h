// Ids of the framework tests' resources.
#pragma once

// Format, FormatMessage and LoadString look strings up by these numbers, so they must equal the
// ids in the compiled resources.
#define IDS_INSTALL_AGAIN 15
#define IDS_SETTINGS_CORRECT 14

#define IDD_QUESTION 200
#define IDC_YES 1001
#define IDC_NO 1002
#define IDC_EXIT 1003
#define IDC_HELP 1004
#define IDC_MESSAGE 1005

#define IDD_CHOOSE 201
#define IDC_LIST 1010
#define IDC_NAME 1011
#define IDC_CHECK 1012
#define IDC_COMBO 1013
#define IDC_STATE 1014

#define IDD_PLAIN 202

#define IDI_APP 128
