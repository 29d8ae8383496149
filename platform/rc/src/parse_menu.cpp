// Menu templates (plain and extended) and accelerator tables.

#include "parser.h"
#include "win/user_styles.h"

namespace korv::rc::script {

// Compiles menus and accelerator tables. A menu is first read by MenuItems into a tree, recursing
// for each popup, and then written depth-first by WriteMenu or WriteMenuEx. Accelerators are
// gathered into a flat list before writing. Both formats mark their last entry with a flag instead
// of storing a count, so an entry can be written only once it is known whether another follows.
// That is also why empty lists are refused.
void Parser::Menu(const Token& at, const ResName& name) { MenuCommon(at, name, false); }

void Parser::MenuEx(const Token& at, const ResName& name) { MenuCommon(at, name, true); }

void Parser::MenuCommon(const Token& at, const ResName& name, bool ex) {
    uint16_t lang = language_;
    ResourceOptions(lang);
    ExpectBegin("in menu");
    std::vector<MenuItem> items = MenuItems(ex, at);
    Bytes b;
    if (ex) {
        // Version 1, then the offset 4 from the end of that field to the first item, which skips
        // the 32-bit help id written as 0. The plain header is two zero words.
        b.U16(1);
        b.U16(4);
        b.U32(0);
        WriteMenuEx(b, items);
    } else {
        b.U16(0);
        b.U16(0);
        WriteMenu(b, items);
    }
    Add(at, kRtMenu, name, lang, std::move(b.Data()));
}

// Returns 0 for a missing or empty argument. Without a comma, more turns false and the caller
// stops asking. For ", , 8" the first call takes one comma, sees the next and returns 0; the
// second call takes that one and returns 8.
uint32_t Parser::OptionalArg(bool& more) {  // MENUEX arguments may be left empty
    if (!AcceptComma()) {
        more = false;
        return 0;
    }
    if (IsPunct(Peek(), ",")) return 0;
    return Number();
}

// Expects BEGIN to be consumed already and consumes the matching END itself, which lets nested
// popups recurse without extra bookkeeping.
std::vector<MenuItem> Parser::MenuItems(bool ex, const Token& owner) {
    std::vector<MenuItem> items;
    while (!AtEnd()) {
        CheckNotEof("menu");
        const Token& t = Peek();
        MenuItem item;
        if (IsKw(t, "MENUITEM")) {
            Next();
            if (IsKw(Peek(), "SEPARATOR")) {
                Next();
                // In a plain menu a separator needs no mark: zero flags, a zero id and empty text
                // already mean one.
                if (ex) item.flags = MFT_SEPARATOR;
                items.push_back(item);
                continue;
            }
            item.text = String("MENUITEM");
            if (ex) {
                bool more = true;
                item.id = OptionalArg(more);
                if (more) item.flags = OptionalArg(more);
                if (more) item.state = OptionalArg(more);
            } else {
                ExpectComma("the text");
                const Token& idTok = Peek();
                item.id = Number();
                // Plain items store the id in 16 bits; extended ones have 32, so no limit is
                // tested there.
                if (item.id > 0xFFFF) Fail(idTok, "menu id above 65535");
                item.flags = MenuOptions();
            }
        } else if (IsKw(t, "POPUP")) {
            Next();
            item.popup = true;
            item.text = String("POPUP");
            if (ex) {
                bool more = true;
                item.id = OptionalArg(more);
                if (more) item.flags = OptionalArg(more);
                if (more) item.state = OptionalArg(more);
                // Only popups carry a help id, matching WriteMenuEx, which writes that field for
                // them alone.
                if (more) item.helpId = OptionalArg(more);
            } else {
                item.flags = MenuOptions();
            }
            ExpectBegin("after POPUP");
            item.children = MenuItems(ex, t);
        } else {
            Fail(t, "MENUITEM or POPUP expected");
        }
        items.push_back(std::move(item));
    }
    // Applies to nested popups too, since each level needs a last item to carry the end flag.
    if (items.empty()) Fail(Peek(), "empty menu");
    (void)owner;
    Next();
    return items;
}

uint32_t Parser::MenuOptions() {
    static const std::pair<const char*, uint32_t> options[] = {
        {"CHECKED", MF_CHECKED},       {"GRAYED", MF_GRAYED},       {"INACTIVE", MF_DISABLED},
        {"MENUBARBREAK", MF_MENUBARBREAK}, {"MENUBREAK", MF_MENUBREAK}, {"HELP", MF_HELP}};
    uint32_t flags = 0;
    for (;;) {
        // The comma before an option is optional. If no option follows it, the position goes back
        // so that the comma is left for the caller.
        size_t save = pos_;
        AcceptComma();
        bool found = false;
        for (auto& [kw, f] : options)
            if (IsKw(Peek(), kw)) {
                flags |= f;
                found = true;
            }
        if (!found) {
            pos_ = save;
            return flags;
        }
        Next();
    }
}

void Parser::WriteMenu(Bytes& b, const std::vector<MenuItem>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuItem& m = items[i];
        // The end flag is set per level: a popup that is last gets MF_POPUP | MF_END, and its own
        // last child gets MF_END again.
        uint32_t flags = m.flags | (i + 1 == items.size() ? MF_END : 0) | (m.popup ? MF_POPUP : 0);
        b.U16(flags);
        // A popup has no id field in the plain format; its children follow its text directly.
        if (!m.popup) b.U16(m.id);
        b.Str(m.text);
        if (m.popup) WriteMenu(b, m.children);
    }
}

void Parser::WriteMenuEx(Bytes& b, const std::vector<MenuItem>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuItem& m = items[i];
        b.U32(m.flags);
        b.U32(m.state);
        b.U32(m.id);
        // 0x80 marks the last item of a level and 0x01 a popup, so a popup in last place gets
        // 0x81.
        b.U16((i + 1 == items.size() ? 0x80 : 0) | (m.popup ? 0x01 : 0));
        b.Str(m.text);
        // The text may end off a 4-byte boundary, and both the help id and the next item must
        // start on one.
        b.Align4();
        if (m.popup) {
            b.U32(m.helpId);
            WriteMenuEx(b, m.children);
        }
    }
}

void Parser::Accelerators(const Token& at, const ResName& name) {
    uint16_t lang = language_;
    ResourceOptions(lang);
    ExpectBegin("in ACCELERATORS");
    struct Entry {
        uint32_t flags, key, id;
    };
    std::vector<Entry> entries;
    while (!AtEnd()) {
        CheckNotEof("ACCELERATORS");
        const Token& ev = Peek();
        std::u16string keyText;
        bool isText = ev.kind == Token::Str;
        uint32_t key = 0;
        if (isText) {
            keyText = Next().str;
        } else {
            key = Number();
        }
        ExpectComma("the key");
        uint32_t id = Number();
        uint32_t flags = 0;
        // Kept apart from flags so that naming both can be reported. The key is converted only
        // after this loop, because the conversion depends on whether VIRTKEY was given.
        bool virt = false, ascii = false;
        static const std::pair<const char*, uint32_t> options[] = {
            {"NOINVERT", FNOINVERT}, {"ALT", FALT}, {"SHIFT", FSHIFT}, {"CONTROL", FCONTROL}};
        for (;;) {
            size_t save = pos_;
            AcceptComma();
            const Token& o = Peek();
            bool found = false;
            if (IsKw(o, "VIRTKEY")) {
                virt = found = true;
            } else if (IsKw(o, "ASCII")) {
                ascii = found = true;
            }
            for (auto& [kw, f] : options)
                if (IsKw(o, kw)) {
                    flags |= f;
                    found = true;
                }
            if (!found) {
                // Gives back a comma that was not followed by an option.
                pos_ = save;
                break;
            }
            Next();
        }
        if (virt && ascii) Fail(ev, "accelerator is both VIRTKEY and ASCII");
        if (isText) {
            if (keyText.size() == 2 && keyText[0] == u'^') {
                char16_t c = keyText[1];
                // Lower case is folded first, so "^c" and "^C" both give 0x43 - 0x40 = 3. The
                // accepted range '@' to '_' maps to 0 through 31.
                if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
                if (c < u'@' || c > u'_') Fail(ev, "bad control character in accelerator");
                if (virt) Fail(ev, "\"^X\" accelerators cannot be VIRTKEY");
                key = static_cast<uint32_t>(c - 0x40);
            } else if (keyText.size() == 1) {
                key = keyText[0];
                // Virtual-key codes of letters equal their capitals, so "a" with VIRTKEY becomes
                // 0x41. Without it the key is a character and stays 0x61.
                if (virt && key >= u'a' && key <= u'z') key -= 32;
            } else {
                Fail(ev, "accelerator key must be one character or \"^X\"");
            }
        }
        if (key > 0xFFFF) Fail(ev, "accelerator key above 65535");
        if (virt) flags |= FVIRTKEY;
        entries.push_back({flags, key, id});
    }
    Next();
    if (entries.empty()) Fail(at, "empty ACCELERATORS table");
    Bytes b;
    for (size_t i = 0; i < entries.size(); ++i) {
        // 0x80 marks the last entry of the table.
        b.U16(entries[i].flags | (i + 1 == entries.size() ? 0x80 : 0));
        b.U16(entries[i].key);
        b.U16(entries[i].id);
        // Padding that brings each entry to eight bytes.
        b.U16(0);
    }
    Add(at, kRtAccelerator, name, lang, std::move(b.Data()));
}

}  // namespace korv::rc::script
