// korv_rc: compiles a .rc script into a resource blob for the .korv_rsrc
// section of a built file.
//   korv_rc [-I dir]... [-D NAME[=value]]... [--depfile file] -o out.res script.rc
#include <cstdio>
#include <fstream>
#include <iostream>

#include "rc_compiler.h"

// Reads the command line, compiles the script, writes the blob and then, if asked, a make-style
// dependency file. The exit code is 2 for a usage error, 1 when compiling or writing the output
// fails, and 0 otherwise. The dependency file comes last, so a failed compile leaves it untouched.
int main(int argc, char** argv) {
    korv::rc::Options options;
    std::string out, script, depfile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Text glued to the flag wins; otherwise the next argument is taken and i moves past it.
        // Both "-Iinc" and "-I inc" therefore yield "inc".
        auto value = [&](const std::string& flag) -> std::string {
            if (a.size() > flag.size()) return a.substr(flag.size());
            if (i + 1 >= argc) {
                std::cerr << "korv_rc: " << flag << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a.rfind("-I", 0) == 0) {
            options.includeDirs.push_back(value("-I"));
        } else if (a.rfind("-D", 0) == 0) {
            std::string d = value("-D");
            size_t eq = d.find('=');
            // Splits at the first '=' only: "A=1=2" defines A as "1=2", "A=" defines it as empty,
            // and a bare "A" as "1".
            options.defines[d.substr(0, eq)] = eq == std::string::npos ? "1" : d.substr(eq + 1);
        } else if (a == "-o") {
            out = value("-o");
        } else if (a == "--depfile") {
            depfile = value("--depfile");
        } else if (!a.empty() && a[0] != '-' && script.empty()) {
            script = a;
        } else {
            std::cerr << "usage: korv_rc [-I dir] [-D name[=value]] [--depfile file] -o out.res script.rc\n";
            return 2;
        }
    }
    if (out.empty() || script.empty()) {
        std::cerr << "usage: korv_rc [-I dir] [-D name[=value]] [--depfile file] -o out.res script.rc\n";
        return 2;
    }
    korv::rc::Result r = korv::rc::CompileFile(script, options);
    if (!r.ok) {
        std::cerr << r.error << "\n";
        // Removes output left by an earlier run, so a build cannot take it for the result of this
        // one.
        std::remove(out.c_str());
        return 1;
    }
    std::vector<uint8_t> blob = korv::rc::WriteBlob(r.resources);
    {
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
        if (!f) {
            std::cerr << out << ": error: cannot write\n";
            return 1;
        }
    }
    if (!depfile.empty()) {
        auto escape = [](const std::string& s) {
            std::string e;
            for (char c : s) {
                if (c == ' ' || c == '#') e.push_back('\\');
                if (c == '$') e.push_back('$');
                e.push_back(c);
            }
            return e;
        };
        std::ofstream d(depfile, std::ios::trunc);
        d << escape(out) << ":";
        for (const auto& dep : r.dependencies) d << " \\\n  " << escape(dep);
        d << "\n";
    }
    return 0;
}
