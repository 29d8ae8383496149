// Resource ids of ZUDPSWK.EXE, read by the resource script and the code.
#pragma once

#define IDI_TRAY 501
#define IDB_PALETTE 601
#define IDC_FOCUS_NEXT 9010
#define IDC_FOCUS_PREVIOUS 9011
#define IDC_TRAY_EXIT_ALL 9000
#define IDC_TRAY_FIRST_PRINTER 8000
#define IDS_TERMINATE 2016
#define IDS_TRAY_TIP 2060
#define IDS_TRAY_EXIT_ALL 2061
#define IDS_PORT_SETTING_PRINTING 2065
