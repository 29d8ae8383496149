// Ids shared by the status window and its presentation library: the menu,
// its commands and the pictures. Plain #defines, so the resource script
// reads them too.
#pragma once

#define PSW_MENU 50
#define PSW_TOOLBAR_ID 51

// Commands of the menu, the tool bars and the system menu.
#define PSW_CMD_PAUSE 100
#define PSW_CMD_RESUME 101
#define PSW_CMD_FORCE 102
#define PSW_CMD_DELETE 103
#define PSW_CMD_CLEANING 104
#define PSW_CMD_STATUS_OPTIONS 120
#define PSW_CMD_HELP_TOPICS 130
#define PSW_CMD_ABOUT 133
#define PSW_CMD_PORT_SETTING 134
#define PSW_CMD_TERMINATE 400

// Animation frames, the finished-page overlay and the tool bar strip.
#define PSW_BMP_FRAME_FIRST 210  // 210 to 214
#define PSW_BMP_FRAME_LAST 214
#define PSW_BMP_PAGE_DONE 215
#define PSW_BMP_TOOLBAR 218

// Pictures of the animation area.
#define PSW_BMP_PRINTER 301
#define PSW_BMP_CHANGE_PAPER 302
#define PSW_BMP_EMPTY_TRAY 303
#define PSW_BMP_COVER_OPEN 304
#define PSW_BMP_CARTRIDGE 305
#define PSW_BMP_CABLE 307
#define PSW_BMP_MEMORY 311
#define PSW_BMP_NETWORK 312
#define PSW_BMP_SPOILED_PAGE 313
#define PSW_BMP_JAM 314
#define PSW_BMP_JAM_COVER_OPEN 315

// Window and box icons.
#define PSW_ICON_READY 400
#define PSW_ICON_PAUSED 401
#define PSW_ICON_ATTENTION 402
#define PSW_ICON_UNAVAILABLE 403
#define PSW_ICON_SPARE 404
#define PSW_ICON_SERVICE 405
