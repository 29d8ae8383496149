// The font mapper: which installed face draws a LOGFONTW, and how a
// string's code units become the characters that face has.
#pragma once

#include <string>

#include "windows.h"

namespace gdi {

// How a symbol font's single-byte codes become characters: the symbol
// encoding, Wingdings' glyphs, or none we know (the missing-glyph box).
enum class SymbolEncoding { None, Symbol, Wingdings, Unmapped };

struct FaceChoice {
    std::string file;     // the font file on the host
    BYTE family = FF_SWISS;
    bool fixedPitch = false;
    bool symbol = false;  // single-byte codes go through an encoding
    SymbolEncoding encoding = SymbolEncoding::None;
};

FaceChoice MapFace(const LOGFONTW& lf);

// The character a symbol font draws for a code unit: U+0020..U+00FF and
// U+F020..U+F0FF (where applications address a symbol font's codes) go
// through the face's encoding; anything else stays.
ULONG SymbolCharacter(ULONG ch, SymbolEncoding encoding);

// Changes whenever the faces beyond DejaVu are hidden or shown again, so
// fonts opened before are not taken for the new choice.
unsigned FaceFilesGeneration();

// The character set a font draws in: the symbol set for symbol faces,
// the system's set for DEFAULT_CHARSET.
BYTE EffectiveCharset(const LOGFONTW& lf);

}  // namespace gdi
