// ZUD1UNIK: removes the product from the computer (printers, drivers,
// keys, the port service, shortcuts, files) and offers a restart. Its code
// is a library so that tests and the demo run it in their own process with
// the scripted user.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "windows.h"

// The product's driver names, in the order the uninstaller walks them.
extern const LPCWSTR kProductModels[4];

// Watches the program from outside: called with the wait window once it is
// shown and painted, before the removal starts (pictures of it).
struct UninstallObserver {
    std::function<void(HWND)> waitWindowShown;
};

// The whole program: window class, single-instance mutex, the checks and
// the removal inside the window's creation, the message loop. Answers the
// exit code (0).
int RunUninstaller(HINSTANCE instance, const UninstallObserver* observer = nullptr);

// ---- The removal steps, each also run on its own by the tests ----

// True when a name taken from a data file or a setting is a plain file or
// key name: not empty, no folder separators, drive, wildcard or control
// characters, not "." or "..".
bool IsPlainName(const std::u16string& name);

// The printers whose driver's dependent files name "ZUDMON" (case-blind),
// in enumeration order; false when the enumeration fails.
bool FindProductPrinters(std::vector<std::u16string>& names);
// True when a local printer of a product model holds a job (among its first
// 512) not yet printed.
bool ProductPrinterHasUnprintedJob();

void DeleteProductPrinters();
void DeleteProductDrivers();
void RemoveDriverFolder();
void RemovePortService();
// Deletes a key and everything below it; false at the first failure (an
// enumeration error other than "no more items", a key that does not open
// or delete, or a tree deeper than the bound).
bool DeleteKeyTree(HKEY root, const std::u16string& path);
void RemoveRegistryTrees();
void RemoveProgramGroup(const std::u16string& dataFile);
void DeleteGroupShortcuts(const std::u16string& groupFolder, const std::u16string& dataFile);
void DeleteStartupShortcuts(const std::u16string& dataFile);
void DeleteAllConfiguredFiles();
void DeleteHelpIndexFiles();
bool DeleteOemInfFiles();
// Message 204; OK restarts Windows, Cancel shows 208.
void RestartPrompt(HWND owner);
