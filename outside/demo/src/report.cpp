/*
 * Prints each step's outcome as it arrives and keeps it for the closing text, whose last line
 * depends on whether a step failed. A step run by another program joins the same list through the
 * output it prints. The two helpers at the end turn wide text and error codes into plain text for
 * the details.
 */
#include <cstdio>

#include "demo.h"

namespace korv::demo {

// Prints first, since the strings are moved into the list afterwards.
void Report::Add(std::string name, StepState state, std::string detail) {
    const char* mark = state == StepState::Done ? "done   " : state == StepState::NotYet ? "not yet" : "FAILED ";
    std::printf("[%s] %s%s%s\n", mark, name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
    steps_.push_back({std::move(name), state, std::move(detail)});
}

void ReportFromProgram(Report& report, const std::string& step, const std::string& command,
                       const std::string& program) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        report.Failed(step, "cannot start " + program);
        return;
    }
    std::string line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) line += buffer;
    ::pclose(pipe);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Drops the leading word: "failed no port" is reported as "no port". In a line without a
    // space, find gives npos, and npos + 1 wraps to 0, so the whole line is kept.
    if (line.rfind("done ", 0) == 0)
        report.Done(step, line.substr(5));
    else
        report.Failed(step, line.empty() ? program + " said nothing" : line.substr(line.find(' ') + 1));
}

// A step that is not yet available does not count as failed.
bool Report::AnyFailed() const {
    for (const Step& s : steps_)
        if (s.state == StepState::Failed) return true;
    return false;
}

std::string Report::Text() const {
    std::string text = "KORV demo report\n================\n\n";
    for (const Step& s : steps_) {
        text += s.state == StepState::Done ? "[done]    " : s.state == StepState::NotYet ? "[not yet] " : "[FAILED]  ";
        text += s.name;
        if (!s.detail.empty()) text += ": " + s.detail;
        text += "\n";
    }
    if (!notes_.empty()) {
        text += "\n";
        for (const std::string& n : notes_) text += n + "\n";
    }
    text += AnyFailed() ? "\nResult: a step failed.\n" : "\nResult: every available step went through.\n";
    return text;
}

std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

std::string ErrorText(DWORD error) {
    char buffer[32];
    // Large codes such as 0x80004005 read better in hex; small ones stay decimal, as in "error 5".
    std::snprintf(buffer, sizeof buffer, error >= 0x20000000 ? "0x%08X" : "%u", error);
    return std::string("error ") + buffer;
}

}  // namespace korv::demo
