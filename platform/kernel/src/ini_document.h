// An INI file held as its lines, so that edits keep comments, blank lines
// and the order of everything they do not touch. Sections and keys compare
// case-insensitively; the first of duplicates wins, as Windows reads them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plat::machine::detail {

class IniDocument {
public:
    static IniDocument Parse(const std::u16string& text);
    std::u16string Serialize() const;

    std::vector<std::u16string> Sections() const;
    bool HasSection(const std::u16string& section) const;
    // Key names of a section in file order (first of duplicates only).
    std::vector<std::u16string> Keys(const std::u16string& section) const;
    // The "key=value" lines of a section as stored, trimmed.
    std::vector<std::u16string> SectionLines(const std::u16string& section) const;
    // The value, trimmed and without one pair of surrounding quotes.
    std::optional<std::u16string> Get(const std::u16string& section, const std::u16string& key) const;

    void Set(const std::u16string& section, const std::u16string& key, const std::u16string& value);
    void DeleteKey(const std::u16string& section, const std::u16string& key);
    void DeleteSection(const std::u16string& section);

private:
    struct Line {
        enum Kind { Section, Key, Other } kind = Other;
        std::u16string raw;
        std::u16string name;   // section name or key name, trimmed
        std::u16string value;  // key value, trimmed
    };
    // Index of the first header line of the section, or npos.
    size_t FindSection(const std::u16string& section) const;
    // One past the last line belonging to the section starting at index.
    size_t SectionEnd(size_t header) const;

    std::vector<Line> lines_;
    std::u16string newline_ = u"\r\n";
    bool endsWithNewline_ = true;
};

std::u16string Trim(const std::u16string& text);

}  // namespace plat::machine::detail
