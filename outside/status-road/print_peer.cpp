// psw_road_print RESULT PRINTER DOCUMENT SHEETS VARIANT [PAPER]: an application of
// the road's machine that prints a job of distinct pages as
// psw_road::PrintDistinct prints it, as the user it was started as (a
// launch ticket names the user), on PAPER (a DEVMODE paper code, A4 when
// not given), and writes "job <id>" and one line per
// decoded sheet ("digest WxH ink") to RESULT, a host path; or
// "failed <why>".
#include <cstdlib>
#include <fstream>
#include <string>

#include "service_road.h"

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) return 2;
    const std::string printer = argv[2], document = argv[3];
    std::string error;
    DWORD job = 0;
    const auto digests = psw_road::PrintDistinct(std::u16string(printer.begin(), printer.end()),
                                                 std::u16string(document.begin(), document.end()),
                                                 std::strtoul(argv[4], nullptr, 10), std::strtoul(argv[5], nullptr, 10),
                                                 &error, &job, argc == 7 ? std::atoi(argv[6]) : 9);
    std::ofstream out(argv[1], std::ios::trunc);
    if (digests.empty()) {
        out << "failed " << error << "\n";
        return 1;
    }
    out << "job " << job << "\n";
    for (const std::string& d : digests) out << d << "\n";
    return out ? 0 : 1;
}
