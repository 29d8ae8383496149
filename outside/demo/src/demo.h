// The demo's steps and its report.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/bitmap1.h"
#include "windows.h"

namespace korv::demo {

enum class StepState { Done, NotYet, Failed };

struct Step {
    std::string name;
    StepState state = StepState::Done;
    std::string detail;
};

class Report {
public:
    void Done(std::string name, std::string detail = {}) { Add(std::move(name), StepState::Done, std::move(detail)); }
    void NotYet(std::string name, std::string detail) { Add(std::move(name), StepState::NotYet, std::move(detail)); }
    void Failed(std::string name, std::string detail) { Add(std::move(name), StepState::Failed, std::move(detail)); }
    void Note(std::string line) { notes_.push_back(std::move(line)); }

    bool AnyFailed() const;
    std::string Text() const;

private:
    void Add(std::string name, StepState state, std::string detail);
    std::vector<Step> steps_;
    std::vector<std::string> notes_;
};

// Runs one of the demo's helper programs (a shell command) that prints a
// line "done DETAIL" or "failed DETAIL", and reports it as the step.
void ReportFromProgram(Report& report, const std::string& step, const std::string& command,
                       const std::string& program);

std::string Narrow(const std::u16string& text);
std::string ErrorText(DWORD error);

inline constexpr char16_t kPrinterName[] = u"Velto QMT-A20";
inline constexpr char16_t kDriverName[] = u"Velto QMT-A20";
inline constexpr char16_t kPortName[] = u"USB001";
inline constexpr char16_t kPortMonitorName[] = u"KORV Sim Port";
inline constexpr char16_t kMonitorName[] = u"KORV Monitor";
inline constexpr char16_t kDocumentName[] = u"KORV sample document";

// The sample page drawn by the demo itself, as a job stream of one A4 sheet
// at 300 dpi: frame, rules, boxes of several line weights, diagonals and a
// halftoned picture. Used when the graphics driver cannot print yet.
std::vector<uint8_t> HandMadeSampleJob();

// Prints the sample document from the sample application through the
// platform's printer device contexts. NotYet (with a reason) when a part it
// needs is not built yet, such as a driver that writes no job data.
enum class PrintResult { Printed, NotYet, Failed };
PrintResult PrintSampleDocument(const std::u16string& printer, std::string& reason);
// Whether this build has printer device contexts at all.
bool HavePrinterDcs();

// The flag editor ZUDAFEN driven by the scripted user; its window and
// dialogs as PNG files in `out`.
void ShowFlagEditor(Report& report, const std::filesystem::path& out);
// The uninstaller ZUD1UNIK on a machine of its own (a helper process):
// dialog 106 and the wait window as PNG files.
void ShowUninstaller(Report& report, const std::filesystem::path& out);

// Draws every display of the status window's presentation library (built
// at `builtLibrary`, empty when not built) into PNG files in `out`.
void ShowStatusDisplays(const std::filesystem::path& out, const std::string& builtLibrary, Report& report);

// Where the demo finds a built file of the package by its name.
using BuiltLookup = std::function<std::optional<std::string>(const std::string& name)>;
// Puts the setup library, the parallel-port driver, the setup data files
// and the sound archive into the driver folder "3" (a Linux path), so that
// adding the printer runs the setup.
void InstallSetupFiles(const std::string& driverFolder, const BuiltLookup& findBuilt, Report& report);
// Installs the package on clean Windows XP and Vista machines through the
// setup program and the spooler service, checks what the setup left, and
// leaves a picture of the setup's wait window in `out`.
void ShowSetupRoad(const std::filesystem::path& out, const BuiltLookup& findBuilt, Report& report);

}  // namespace korv::demo
