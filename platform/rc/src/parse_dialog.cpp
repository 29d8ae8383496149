// Dialog templates, plain and extended, and their controls.

#include "parser.h"
#include "win/user_styles.h"

namespace korv::rc::script {

// Parses a dialog into local values and a list of controls, then writes the binary template in a
// second step. The split is needed because the control count and the final style stand at the
// front of the template, yet are known only after the statements have been read. Plain and
// extended dialogs share DialogCommon and ParseControl. The ex flag selects the field order, the
// field widths and whether help ids are allowed.
void Parser::Dialog(const Token& at, const ResName& name) { DialogCommon(at, name, false); }

void Parser::DialogEx(const Token& at, const ResName& name) { DialogCommon(at, name, true); }

// Accepts a string, a bare identifier or a number. Identifiers are upper-cased here but quoted
// text is kept as written, so a caller that needs a caseless name must convert it itself.
NameOrOrd Parser::TextOrOrdinal() {
    NameOrOrd r;
    const Token& t = Peek();
    if (t.kind == Token::Str) {
        r.text = String("control text");
    } else if (t.kind == Token::Ident) {
        r.text = UpperName(std::u16string(t.text.begin(), t.text.end()));
        Next();
    } else {
        uint32_t v = Number();
        if (v > 0xFFFF) Fail(t, "ordinal above 65535");
        r.isOrd = true;
        r.ord = static_cast<uint16_t>(v);
    }
    return r;
}

// Ignores case, so "Button" gives 0x80. ord is written only on a match.
bool Parser::PredefinedClass(const std::u16string& s, uint16_t& ord) {
    static const std::pair<const char16_t*, uint16_t> classes[] = {
        {u"BUTTON", 0x80}, {u"EDIT", 0x81},      {u"STATIC", 0x82},
        {u"LISTBOX", 0x83}, {u"SCROLLBAR", 0x84}, {u"COMBOBOX", 0x85}};
    for (auto& [n, o] : classes)
        if (UpperName(s) == n) {
            ord = o;
            return true;
        }
    return false;
}

void Parser::DialogCommon(const Token& at, const ResName& name, bool ex) {
    uint16_t lang = language_;
    ResourceOptions(lang);
    int32_t x = Coord("x");
    ExpectComma("x");
    int32_t y = Coord("y");
    ExpectComma("y");
    int32_t cx = Coord("width");
    ExpectComma("width");
    int32_t cy = Coord("height");
    uint32_t helpId = 0;
    // The comma is tried only for DIALOGEX; a plain dialog has no help id field to fill.
    if (ex && AcceptComma()) helpId = Number();

    bool haveStyle = false, haveCaption = false, haveFont = false;
    uint32_t style = 0, exStyle = 0;
    std::u16string caption, face;
    uint32_t pointSize = 0, weight = 0, italic = 0, charset = 1;
    NameOrOrd menu, cls;
    // These statements may come in any order, and a repeated one replaces the earlier value.
    while (!AtBegin()) {
        const Token& t = Peek();
        if (t.kind == Token::End) Fail(t, "BEGIN expected in dialog");
        if (IsKw(t, "STYLE")) {
            Next();
            style = Style(0);
            haveStyle = true;
        } else if (IsKw(t, "EXSTYLE")) {
            Next();
            exStyle = Style(0);
        } else if (IsKw(t, "CAPTION")) {
            Next();
            caption = String("CAPTION");
            haveCaption = true;
        } else if (IsKw(t, "FONT")) {
            Next();
            pointSize = Number();
            ExpectComma("the font size");
            face = String("FONT");
            haveFont = true;
            if (ex && AcceptComma()) {
                weight = Number();
                if (AcceptComma()) {
                    italic = Number();
                    if (AcceptComma()) charset = Number();
                }
            }
        } else if (IsKw(t, "MENU")) {
            Next();
            menu = TextOrOrdinal();
            // Quoted menu names reach this point in their written case, so they are upper-cased to
            // agree with the identifier form.
            if (!menu.isOrd) menu.text = UpperName(menu.text);
        } else if (IsKw(t, "CLASS")) {
            Next();
            cls = TextOrOrdinal();
        } else if (!ResourceOption(lang)) {
            Fail(t, "unexpected '" + (t.kind == Token::Ident ? t.text : std::string("token")) + "' in dialog");
        }
    }
    Next();
    // The default applies only without a STYLE statement. The caption and font bits below are
    // added even to an explicit style, so STYLE WS_POPUP with a CAPTION ends as WS_POPUP |
    // WS_CAPTION.
    if (!haveStyle) style = WS_POPUP | WS_BORDER | WS_SYSMENU;
    if (haveCaption) style |= WS_CAPTION;
    // This bit tells a reader of the template that font fields follow the title, so it has to
    // match what is written below.
    if (haveFont) style |= DS_SETFONT;

    std::vector<Control> controls;
    while (!AtEnd()) {
        CheckNotEof("dialog");
        controls.push_back(ParseControl(ex));
    }
    Next();
    // The template stores the count in 16 bits.
    if (controls.size() > 0xFFFF) Fail(at, "too many controls");

    Bytes b;
    if (ex) {
        // Version 1 followed by 0xFFFF marks an extended template. It also puts the extended style
        // before the style, the reverse of the plain layout.
        b.U16(1);
        b.U16(0xFFFF);
        b.U32(helpId);
        b.U32(exStyle);
        b.U32(style);
    } else {
        b.U32(style);
        b.U32(exStyle);
    }
    b.U16(static_cast<uint32_t>(controls.size()));
    // Negative positions are stored in two's complement: -5 casts to 0xFFFFFFFB and is written as
    // 0xFFFB.
    for (int32_t v : {x, y, cx, cy}) b.U16(static_cast<uint32_t>(v));
    menu.Write(b);
    cls.Write(b);
    b.Str(caption);
    // Goes by the style bits, not haveFont, since the bits are what a reader sees. A STYLE naming
    // DS_SETFONT without a FONT statement therefore writes size 0 and an empty face name.
    if (style & (DS_SETFONT | DS_FIXEDSYS)) {
        b.U16(pointSize);
        if (ex) {
            b.U16(weight);
            b.U8(italic);
            b.U8(charset);
        }
        b.Str(face);
    }
    for (const Control& c : controls) {
        // Each control record has to start on a 4-byte boundary, and the variable-length text
        // before it can end anywhere.
        b.Align4();
        if (ex) {
            b.U32(c.helpId);
            b.U32(c.exStyle);
            b.U32(c.style);
        } else {
            b.U32(c.style);
            b.U32(c.exStyle);
        }
        for (int32_t v : {c.x, c.y, c.cx, c.cy}) b.U16(static_cast<uint32_t>(v));
        // The id is 32 bits wide in an extended dialog and 16 in a plain one.
        if (ex) {
            b.U32(c.id);
        } else {
            b.U16(c.id);
        }
        c.cls.Write(b);
        c.text.Write(b);
        b.U16(0);  // no creation data
    }
    Add(at, kRtDialog, name, lang, std::move(b.Data()));
}

// Parses one control statement. The keyword table supplies the class, the default style and the
// shape, which is the order of the arguments; the helpers below read the parts that the shapes
// have in common.
Control Parser::ParseControl(bool ex) {
    const Token& kw = Peek();
    if (kw.kind != Token::Ident) Fail(kw, "control statement expected");
    enum Shape { Text, NoText, IconShape, Generic };
    struct Kind {
        const char* kw;
        Shape shape;
        uint16_t cls;
        uint32_t style;
    };
    static const Kind kinds[] = {
        {"LTEXT", Text, 0x82, SS_LEFT | WS_GROUP},
        {"RTEXT", Text, 0x82, SS_RIGHT | WS_GROUP},
        {"CTEXT", Text, 0x82, SS_CENTER | WS_GROUP},
        {"PUSHBUTTON", Text, 0x80, BS_PUSHBUTTON | WS_TABSTOP},
        {"DEFPUSHBUTTON", Text, 0x80, BS_DEFPUSHBUTTON | WS_TABSTOP},
        {"PUSHBOX", Text, 0x80, BS_PUSHBOX | WS_TABSTOP},
        {"CHECKBOX", Text, 0x80, BS_CHECKBOX | WS_TABSTOP},
        {"AUTOCHECKBOX", Text, 0x80, BS_AUTOCHECKBOX | WS_TABSTOP},
        {"STATE3", Text, 0x80, BS_3STATE | WS_TABSTOP},
        {"AUTO3STATE", Text, 0x80, BS_AUTO3STATE | WS_TABSTOP},
        {"RADIOBUTTON", Text, 0x80, BS_RADIOBUTTON | WS_TABSTOP},
        {"AUTORADIOBUTTON", Text, 0x80, BS_AUTORADIOBUTTON | WS_TABSTOP},
        {"GROUPBOX", Text, 0x80, BS_GROUPBOX},
        {"EDITTEXT", NoText, 0x81, ES_LEFT | WS_BORDER | WS_TABSTOP},
        {"LISTBOX", NoText, 0x83, LBS_NOTIFY | WS_BORDER},
        {"SCROLLBAR", NoText, 0x84, SBS_HORZ},
        {"COMBOBOX", NoText, 0x85, CBS_SIMPLE | WS_TABSTOP},
        {"ICON", IconShape, 0x82, SS_ICON},
        {"CONTROL", Generic, 0, 0},
    };
    const Kind* kind = nullptr;
    for (const Kind& k : kinds)
        if (IsKw(kw, k.kw)) kind = &k;
    if (!kind) Fail(kw, "unknown control statement '" + kw.text + "'");
    Next();

    Control c;
    c.style = WS_CHILD | WS_VISIBLE | kind->style;
    // Only CONTROL names its class in the script; the others have a predefined ordinal from the
    // table.
    c.cls.isOrd = kind->shape != Generic;
    c.cls.ord = kind->cls;
    auto id = [&] {
        const Token& t = Peek();
        uint32_t v = Number();
        // Small negative ids are allowed in a plain dialog: -1 arrives as 0xFFFFFFFF and is masked
        // to 0xFFFF, while 70000 is rejected.
        if (!ex && v > 0xFFFF && v < 0xFFFF8000u) Fail(t, "control id above 65535 in DIALOG");
        return ex ? v : (v & 0xFFFF);
    };
    // Reads the position and size. The result is false when an optional size is left out, in which
    // case nothing further may follow.
    auto rect = [&](bool sizeOptional) {
        c.x = Coord("x");
        ExpectComma("x");
        c.y = Coord("y");
        if (sizeOptional && !IsPunct(Peek(), ",")) return false;
        ExpectComma("y");
        if (sizeOptional && !StartsExpression()) return false;
        c.cx = Coord("width");
        ExpectComma("width");
        c.cy = Coord("height");
        return true;
    };
    auto tail = [&] {  // [, style [, exstyle [, helpid]]], any of them may be left empty
        if (!AcceptComma()) return;
        // The control's defaults are the starting value here, so a given style builds on them, and
        // an empty place such as ", ," leaves them as they are.
        if (!IsPunct(Peek(), ",")) c.style = Style(c.style);
        if (!AcceptComma()) return;
        if (!IsPunct(Peek(), ",")) c.exStyle = Style(0);
        if (!AcceptComma()) return;
        if (!ex) Fail(Peek(), "help id is only allowed in DIALOGEX");
        c.helpId = Number();
    };

    switch (kind->shape) {
    case Text:
        c.text.text = String("control text");
        ExpectComma("the text");
        c.id = id();
        ExpectComma("the id");
        rect(false);
        tail();
        break;
    case NoText:
        c.id = id();
        ExpectComma("the id");
        rect(false);
        tail();
        break;
    case IconShape:
        c.text = TextOrOrdinal();
        ExpectComma("the icon");
        c.id = id();
        ExpectComma("the id");
        // The style arguments come after the size, so without a size there is no tail to read.
        if (rect(true)) tail();
        break;
    // CONTROL puts the class and a required style before the rectangle, so tail does not fit: only
    // the extended style and help id can come after the height.
    case Generic: {
        c.text = TextOrOrdinal();
        ExpectComma("the text");
        c.id = id();
        ExpectComma("the id");
        const Token& ct = Peek();
        std::u16string clsName;
        if (ct.kind == Token::Str) {
            clsName = String("class");
        } else if (ct.kind == Token::Ident) {
            clsName = std::u16string(ct.text.begin(), ct.text.end());
            Next();
        } else {
            Fail(ct, "class name expected");
        }
        // A known name is stored as its ordinal, like the dedicated keywords do; any other name
        // stays as text in its written case.
        if (PredefinedClass(clsName, c.cls.ord)) {
            c.cls.isOrd = true;
        } else {
            c.cls.text = clsName;
        }
        ExpectComma("the class");
        c.style = Style(WS_CHILD | WS_VISIBLE);
        ExpectComma("the style");
        rect(false);
        if (AcceptComma()) {
            c.exStyle = Style(0);
            if (AcceptComma()) {
                if (!ex) Fail(Peek(), "help id is only allowed in DIALOGEX");
                c.helpId = Number();
            }
        }
        break;
    }
    }
    return c;
}

}  // namespace korv::rc::script
