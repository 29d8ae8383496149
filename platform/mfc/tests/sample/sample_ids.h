// Ids of the sample program's resources.
#pragma once

// Pairs names with numbers, so that the program loads its strings and dialogs and the test finds
// controls through the same ids.
#define IDR_APPICON 128

#define IDS_TITLE 10
#define IDS_PORT_PROBLEM 1000
#define IDS_SUMMARY 13
#define IDS_CHOSEN 70

#define IDD_START 102
#define IDC_START_YES 1001
#define IDC_START_NO 1003
#define IDC_PRINTERS 1006
#define IDC_CHOSEN 1007

#define IDD_PORT_PROBLEM 138
#define IDC_PORT_MESSAGE 1103
#define IDC_PORT_YES 1029
#define IDC_PORT_NO 1030
#define IDC_PORT_EXIT 1031
#define IDC_PORT_HELP 1032

#define IDD_WAIT 147
