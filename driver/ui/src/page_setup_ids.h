// Resource and control ids of the Page Setup page, its layout preview
// controls and the View Settings dialog. Read by the code and by the
// resource script alike, so only #define lines here.
#pragma once

// Dialogs.
#define IDD_VIEW_SETTINGS 108

// Page Setup controls (dialog 100).
#define IDC_PROFILE_LABEL 1001
#define IDC_PROFILE 1002
#define IDC_PROFILE_ADD 1003
#define IDC_PROFILE_EDIT 1004
#define IDC_PREVIEW_GROUP 1006  // the preview's help id, no control of its own
#define IDC_LAYOUT_IMAGE 1007
#define IDC_SETTINGS_ICON 1008
#define IDC_PAPER_LINE 1009
#define IDC_VIEW_SETTINGS 1010
#define IDC_PAGE_SIZE_ICON 1200
#define IDC_PAGE_SIZE_LABEL 1201
#define IDC_PAGE_SIZE 1202
#define IDC_OUTPUT_SIZE_ICON 1203
#define IDC_OUTPUT_SIZE_LABEL 1204
#define IDC_OUTPUT_SIZE 1205
#define IDC_COPIES_LABEL 1206
#define IDC_COPIES 1207
#define IDC_COPIES_SPIN 1208
#define IDC_COPIES_RANGE 1209
#define IDC_ORIENTATION_LABEL 1210
#define IDC_PORTRAIT_ICON 1211
#define IDC_PORTRAIT 1212
#define IDC_LANDSCAPE_ICON 1213
#define IDC_LANDSCAPE 1214
#define IDC_PAGE_LAYOUT_LABEL 1216
#define IDC_PAGE_LAYOUT 1217
#define IDC_PAGE_ORDER_LABEL 1218
#define IDC_PAGE_ORDER 1219
#define IDC_MANUAL_SCALING 1220
#define IDC_SCALE 1221
#define IDC_SCALE_SPIN 1222
#define IDC_SCALE_PERCENT 1223
#define IDC_OVERLAY 1226
#define IDC_RESTORE_DEFAULTS 1227

// View Settings controls (dialog 108).
#define IDC_SUMMARY_TABS 1050
#define IDC_SUMMARY_OK 1053
#define IDC_SUMMARY_LIST 1054

// Icons and the text-line bitmap.
#define IDI_PAGE_SIZE 102
#define IDI_OUTPUT_SIZE 103
#define IDI_LANDSCAPE 104
#define IDI_PORTRAIT 105
#define IDI_COLLATE_ON 110
#define IDI_COLLATE_OFF 111
#define IDI_ORDER_2UP_LEFT_RIGHT 118
#define IDI_ORDER_2UP_RIGHT_LEFT 119
#define IDI_ORDER_2UP_TOP_BOTTOM 120
#define IDI_ORDER_2UP_BOTTOM_TOP 121
#define IDI_ORDER_ACROSS_LEFT 122
#define IDI_ORDER_DOWN_LEFT 123
#define IDI_ORDER_ACROSS_RIGHT 124
#define IDI_ORDER_DOWN_RIGHT 125
#define IDB_TEXT_LINES 206

// Strings.
#define IDS_MATCH_PAGE_SIZE 5050
#define IDS_PAGES_PER_SHEET_FIRST 5061  // 5061..5065: 1, 2, 4, 8, 9 pages per sheet
#define IDS_ORDER_2UP_FIRST 5071        // 5071..5074
#define IDS_ORDER_4UP_FIRST 5081        // 5081..5084, items in box order
#define IDS_ORDER_8UP_FIRST 5091
#define IDS_ORDER_9UP_FIRST 5101
#define IDS_SELECTED 3000
#define IDS_NOT_SELECTED 3001
#define IDS_PORTRAIT 3002
#define IDS_LANDSCAPE 3003
#define IDS_600_DPI 3004
#define IDS_300_DPI 3005
#define IDS_SMOOTH 3006            // 3006..3008: Smooth, Pattern 1, Pattern 2
#define IDS_DENSITY_DARK2 3009     // 3009..3013: Dark [+2] .. Light [-2]
#define IDS_LABEL_MANUAL_SCALING 3014
#define IDS_LABEL_PAGE_ORDER 3015
#define IDS_LABEL_PAGE_SIZE 3016   // 3016..3021 row labels
#define IDS_SCALING_NOT_SELECTED 3022
#define IDS_LABEL_COLLATE 3023     // 3023..3032 row labels
#define IDS_TAB_PAGE_SETUP 3033    // 3033..3035 tab names
#define IDS_LINE_ARROW 3100
#define IDS_LINE_SCALING 3102
#define IDS_LINE_AUTO 3103
#define IDS_LINE_PERCENT 3104
#define IDS_LINE_CLOSE 3105
#define IDS_SHORT_NAME_OFFSET 3122  // a paper's name string + this = its short name

// Help ids of the summary's tabs.
#define HID_SUMMARY_PAGE_SETUP 1101
