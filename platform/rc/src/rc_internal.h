// Internals shared by the compiler's preprocessor, parser and writers.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "rc_compiler.h"

namespace korv::rc {

struct Token {
    enum Kind { Num, Str, Ident, Punct, End } kind = End;
    std::string text;     // identifier or punctuator spelling
    uint32_t value = 0;   // numbers
    bool isLong = false;  // number had an L suffix
    std::u16string str;   // strings, decoded
    bool wide = false;    // L"..."
    int file = 0;         // index into Preprocessed::files
    int line = 0;
};

// A failure with the place it happened; caught at the API boundary.
struct Error : std::runtime_error {
    Error(int file, int line, const std::string& what) : std::runtime_error(what), file(file), line(line) {}
    int file;
    int line;
    std::string path;  // filled in from the file index before it leaves the compiler
};

struct Preprocessed {
    std::vector<std::string> files;  // every file read, first the script
    std::vector<Token> tokens;       // the script's tokens, macros expanded; ends with End
};

Preprocessed Preprocess(const std::string& text, const std::string& path, const Options& options);
std::vector<Resource> Parse(const Preprocessed& pp, const Options& options, std::vector<std::string>& dependencies);

// Value of an integer expression over tokens[pos...]; stops at the first token
// that cannot continue it. `cOperators` adds the comparison and logical
// operators used by #if.
struct Value {
    uint32_t v = 0;
    bool isLong = false;
};
Value EvalExpression(const std::vector<Token>& tokens, size_t& pos, bool cOperators);
Value EvalNoOr(const std::vector<Token>& tokens, size_t& pos);  // stops at a top-level '|'
Value EvalUnary(const std::vector<Token>& tokens, size_t& pos);

std::u16string Utf8ToUtf16(const std::string& s, int file, int line);
bool SameIgnoreCase(const std::string& a, const char* b);
std::u16string UpperName(const std::u16string& s);

}  // namespace korv::rc
