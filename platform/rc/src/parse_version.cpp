// Version information: the VERSIONINFO statement and its block tree.

#include "parser.h"

namespace korv::rc::script {

// Turns a VERSIONINFO statement into the bytes of one version resource. The header clauses fill a
// 13-word array, VersionBlock parses the nested BLOCK and VALUE entries into a tree of VerNode,
// and WriteVerNode then writes that tree depth first with lengths and padding. Parsing comes first
// because a node's value type and length are settled only once its contents are complete. The
// parsing steps share the parser's token cursor, and each leaves it just past what it consumed.
void Parser::VersionInfo(const Token& at, const ResName& name) {
    uint16_t lang = language_;
    uint32_t fixed[13] = {0xFEEF04BDu, 0x00010000u};
    for (;;) {
        const Token& t = Peek();
        auto version = [&](int at) {
            Next();
            uint32_t parts[4] = {0, 0, 0, 0};
            for (int i = 0; i < 4; ++i) {
                const Token& pt = Peek();
                parts[i] = Number();
                if (parts[i] > 0xFFFF) Fail(pt, "version part above 65535");
                if (!AcceptComma()) break;
            }
            // Two 16-bit parts share a word, the first in the high half: 1,2,3,4 gives 0x00010002
            // and 0x00030004. Parts left out stay 0.
            fixed[at] = parts[0] << 16 | parts[1];
            fixed[at + 1] = parts[2] << 16 | parts[3];
        };
        static const std::pair<const char*, int> words[] = {{"FILEFLAGSMASK", 6}, {"FILEFLAGS", 7}, {"FILEOS", 8},
                                                            {"FILETYPE", 9},      {"FILESUBTYPE", 10}};
        if (IsKw(t, "FILEVERSION")) {
            version(2);
            continue;
        }
        if (IsKw(t, "PRODUCTVERSION")) {
            version(4);
            continue;
        }
        bool found = false;
        for (auto& [kw, idx] : words)
            if (IsKw(t, kw)) {
                Next();
                fixed[idx] = Style(0);
                found = true;
            }
        if (found || ResourceOption(lang)) continue;
        break;
    }
    ExpectBegin("in VERSIONINFO");
    VerNode root;
    root.key = u"VS_VERSION_INFO";
    for (uint32_t v : fixed) root.binValue.U32(v);
    root.children = VersionBlock();
    Bytes b;
    WriteVerNode(b, root);
    Add(at, kRtVersion, name, lang, std::move(b.Data()));
}

std::vector<VerNode> Parser::VersionBlock() {
    std::vector<VerNode> nodes;
    while (!AtEnd()) {
        CheckNotEof("VERSIONINFO");
        const Token& t = Peek();
        VerNode n;
        if (IsKw(t, "BLOCK")) {
            Next();
            n.key = String("BLOCK");
            n.block = true;
            ExpectBegin("after BLOCK");
            // The nested call also consumes the matching END, so this loop goes on with the next
            // sibling.
            n.children = VersionBlock();
        } else if (IsKw(t, "VALUE")) {
            Next();
            n.key = String("VALUE");
            bool first = true;
            while (AcceptComma()) {
                const Token& vt = Peek();
                if (vt.kind == Token::Str) {
                    if (!first && !n.text) Fail(vt, "VALUE mixes numbers and strings");
                    n.text = true;
                    n.textValue += String("VALUE");
                } else {
                    if (n.text) Fail(vt, "VALUE mixes strings and numbers");
                    Value v = Expr();
                    if (v.isLong) {
                        n.binValue.U32(v.v);
                    } else {
                        // Without the long mark a number takes two bytes: 0x409, 1200 is stored as
                        // 09 04 B0 04.
                        n.binValue.U16(v.v);
                    }
                }
                first = false;
            }
        } else {
            Fail(t, "BLOCK or VALUE expected");
        }
        nodes.push_back(std::move(n));
    }
    Next();
    return nodes;
}

// wLength, wValueLength, wType, key, padding, value, padding, children.
void Parser::WriteVerNode(Bytes& b, VerNode& n) {
    size_t start = b.Size();
    // Room for the total length, patched in once the children are written.
    b.U16(0);
    // Text length counts UTF-16 units with the terminator, binary length counts bytes: "abc" gives
    // 4, not 8.
    uint32_t valueLength = n.text ? static_cast<uint32_t>(n.textValue.size() + 1)
                                  : static_cast<uint32_t>(n.binValue.Size());
    b.U16(valueLength);
    b.U16(n.text || n.block ? 1 : 0);
    b.Str(n.key);
    b.Align4();
    if (n.text) {
        b.Str(n.textValue);
    } else {
        b.Put(n.binValue.Data());
    }
    for (VerNode& c : n.children) {
        // Padding goes before a child, so it counts in this node's length but not in the previous
        // child's.
        b.Align4();
        WriteVerNode(b, c);
    }
    size_t length = b.Size() - start;
    if (length > 0xFFFF) throw Error(0, 0, "version block too large");
    b.PatchU16(start, static_cast<uint32_t>(length));
}

}  // namespace korv::rc::script
