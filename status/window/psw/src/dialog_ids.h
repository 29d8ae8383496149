// Ids of the Status Options, About and Port Setting dialogs and their
// controls, read by the resource script and the code.
#pragma once

#define IDD_STATUS_OPTIONS 401
#define IDD_ABOUT 402
#define IDD_PORT_SETTING 403

// Status Options.
#define IDC_OPT_DISPLAY_GROUP 1000
#define IDC_OPT_SHOW_PRINTING 1001
#define IDC_OPT_SHOW_ERRORS 1002
#define IDC_OPT_SOUND_GROUP 1003
#define IDC_OPT_SOUND_ALL 1004
#define IDC_OPT_SOUND_WARNINGS 1005
#define IDC_OPT_SOUND_NONE 1006
#define IDC_OPT_ON_TOP 1009
#define IDC_OPT_SENSE_GROUP 1010
#define IDC_OPT_SENSE_ALWAYS 1011
#define IDC_OPT_SENSE_PRINTING 1012
#define IDC_OPT_SCHEME 1019
#define IDC_OPT_SCHEME_LABEL 1025

// Port Setting.
#define IDC_PORT_GROUP 1014
#define IDC_PORT_STANDARD 1015
#define IDC_PORT_ECP_LABEL 1016
#define IDC_PORT_ECP 1017
#define IDC_PORT_ECP_DMA 1018

// About.
#define IDC_ABOUT_MODEL 1021
#define IDC_ABOUT_VERSION 1022

// Messages of the dialogs.
#define IDS_ONLY_ADMIN_STATUS_SENSE 2080
#define IDS_ONLY_ADMIN_PORT_MODE 2081
