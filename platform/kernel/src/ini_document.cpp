/*
 * Holds INI text as a list of lines, each with its raw text beside the kind, name and value parsed
 * from it. Parse builds the list, Serialize writes back only the raw text, and so an edit has to
 * change raw and parsed fields together. Lookups and edits find a section through FindSection and
 * SectionEnd, as the lines from its header up to the next header. When a header occurs twice, they
 * see only the first one.
 */
#include "ini_document.h"

#include "machine_internal.h"

namespace plat::machine::detail {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

}  // namespace

// Text that is all blanks comes out empty, because the second loop stops where the first one
// ended.
std::u16string Trim(const std::u16string& text) {
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

IniDocument IniDocument::Parse(const std::u16string& text) {
    IniDocument doc;
    // The first line break decides for the whole document: in "a\nb\r\n" the first LF is at 1 and
    // the first CR LF at 3, so LF is chosen. Serialize then uses it for every line, which evens
    // out mixed endings.
    size_t crlf = text.find(u"\r\n"), lf = text.find(u'\n');
    if (lf != std::u16string::npos && crlf != lf - 1) doc.newline_ = u"\n";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(u'\n', pos);
        std::u16string raw = text.substr(pos, end == std::u16string::npos ? std::u16string::npos : end - pos);
        if (!raw.empty() && raw.back() == u'\r') raw.pop_back();
        // A line break at the very end does not yield an extra empty line.
        pos = end == std::u16string::npos ? text.size() : end + 1;

        Line line;
        line.raw = raw;
        std::u16string trimmed = Trim(raw);
        if (!trimmed.empty() && trimmed[0] == u'[') {
            line.kind = Line::Section;
            size_t close = trimmed.find(u']');
            // Without a closing ']' the rest of the line is the name. For "[ab]" the bracket is at
            // 3, so 3 - 1 = 2 characters are taken; anything after it survives only in raw.
            line.name = Trim(trimmed.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1));
        } else if (!trimmed.empty() && trimmed[0] != u';') {
            // Splits at the first '=', so "a=b=c" has the name "a" and the value "b=c". A line
            // without one is kept only as raw text.
            size_t eq = trimmed.find(u'=');
            if (eq != std::u16string::npos) {
                line.kind = Line::Key;
                line.name = Trim(trimmed.substr(0, eq));
                line.value = Trim(trimmed.substr(eq + 1));
            }
        }
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

std::u16string IniDocument::Serialize() const {
    std::u16string out;
    for (const auto& line : lines_) {
        out += line.raw;
        // The last line gets a line break as well, even if the parsed text had none.
        out += newline_;
    }
    return out;
}

size_t IniDocument::FindSection(const std::u16string& section) const {
    std::u16string want = Trim(section);
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Line::Section && EqualNoCase(lines_[i].name, want)) return i;
    }
    return std::u16string::npos;
}

// The result is one past the section's last line, and equals the line count for the last section.
size_t IniDocument::SectionEnd(size_t header) const {
    size_t i = header + 1;
    while (i < lines_.size() && lines_[i].kind != Line::Section) ++i;
    return i;
}

std::vector<std::u16string> IniDocument::Sections() const {
    std::vector<std::u16string> out;
    for (const auto& line : lines_) {
        if (line.kind != Line::Section) continue;
        bool seen = false;
        // A repeated name is listed once, in the spelling that came first.
        for (const auto& s : out) seen = seen || EqualNoCase(s, line.name);
        if (!seen) out.push_back(line.name);
    }
    return out;
}

bool IniDocument::HasSection(const std::u16string& section) const {
    return FindSection(section) != std::u16string::npos;
}

std::vector<std::u16string> IniDocument::Keys(const std::u16string& section) const {
    std::vector<std::u16string> out;
    size_t h = FindSection(section);
    if (h == std::u16string::npos) return out;
    for (size_t i = h + 1, e = SectionEnd(h); i < e; ++i) {
        if (lines_[i].kind != Line::Key) continue;
        bool seen = false;
        for (const auto& k : out) seen = seen || EqualNoCase(k, lines_[i].name);
        if (!seen) out.push_back(lines_[i].name);
    }
    return out;
}

std::vector<std::u16string> IniDocument::SectionLines(const std::u16string& section) const {
    std::vector<std::u16string> out;
    size_t h = FindSection(section);
    if (h == std::u16string::npos) return out;
    for (size_t i = h + 1, e = SectionEnd(h); i < e; ++i) {
        // Rebuilt from the parsed parts, so "a = 1" comes out as "a=1". Unlike Keys, this keeps
        // repeated keys, and unlike Get it leaves quotes on.
        if (lines_[i].kind == Line::Key) out.push_back(lines_[i].name + u"=" + lines_[i].value);
    }
    return out;
}

std::optional<std::u16string> IniDocument::Get(const std::u16string& section,
                                               const std::u16string& key) const {
    size_t h = FindSection(section);
    if (h == std::u16string::npos) return std::nullopt;
    std::u16string want = Trim(key);
    for (size_t i = h + 1, e = SectionEnd(h); i < e; ++i) {
        if (lines_[i].kind != Line::Key || !EqualNoCase(lines_[i].name, want)) continue;
        std::u16string v = lines_[i].value;
        // Strips one pair of matching quotes. The size test keeps a lone quote character from
        // being taken as both ends of a pair.
        if (v.size() >= 2 && (v[0] == u'"' || v[0] == u'\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
        return v;
    }
    // A missing key is thus told apart from one with an empty value.
    return std::nullopt;
}

void IniDocument::Set(const std::u16string& section, const std::u16string& key,
                      const std::u16string& value) {
    std::u16string s = Trim(section), k = Trim(key);
    size_t h = FindSection(s);
    Line line;
    line.kind = Line::Key;
    line.value = value;
    // A new section goes to the end of the document, header first and then its key.
    if (h == std::u16string::npos) {
        Line header;
        header.kind = Line::Section;
        header.name = s;
        header.raw = u"[" + s + u"]";
        lines_.push_back(header);
        line.name = k;
        line.raw = k + u"=" + value;
        lines_.push_back(line);
        return;
    }
    // A new key goes after the section's last key, so blank lines or comments that close the
    // section stay below it. With the header at 0, a key at 1 and a blank line at 2, it is
    // inserted at 2.
    size_t end = SectionEnd(h), insertAt = h + 1;
    for (size_t i = h + 1; i < end; ++i) {
        if (lines_[i].kind != Line::Key) continue;
        if (EqualNoCase(lines_[i].name, k)) {
            lines_[i].value = value;
            // Keeps the key's existing spelling, but any spacing around '=' is lost.
            lines_[i].raw = lines_[i].name + u"=" + value;
            return;
        }
        insertAt = i + 1;
    }
    line.name = k;
    line.raw = k + u"=" + value;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
}

void IniDocument::DeleteKey(const std::u16string& section, const std::u16string& key) {
    size_t h = FindSection(section);
    if (h == std::u16string::npos) return;
    std::u16string k = Trim(key);
    for (size_t i = h + 1, e = SectionEnd(h); i < e; ++i) {
        if (lines_[i].kind == Line::Key && EqualNoCase(lines_[i].name, k)) {
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
            // Only the first match goes, so a later duplicate becomes the one Get finds. Leaving
            // at once also matters because `e` no longer fits after the erase.
            return;
        }
    }
}

void IniDocument::DeleteSection(const std::u16string& section) {
    size_t h = FindSection(section);
    if (h == std::u16string::npos) return;
    // Comments and blank lines before the next header go with the section.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(h),
                 lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(h)));
}

}  // namespace plat::machine::detail
