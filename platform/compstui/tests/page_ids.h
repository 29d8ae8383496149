// Ids of the test pages' script.
#pragma once
#define IDD_PAGE_GENERAL 100
#define IDD_PAGE_PAPER 101
#define IDD_PAGE_BIG 102
#define IDC_OWNER 1001
#define IDC_DUPLEX 1002
#define IDC_COPIES 1003
#define IDS_PAPER_TITLE 500
