// UTF-8: which bytes of a text form a valid sequence, for the writers that keep valid UTF-8 as it is
// and take any other byte for a character of another encoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hopra {

// The length (2 to 4) of the valid UTF-8 sequence that starts at text[at], or 0 where none does: a
// byte below 0x80, a byte that can't lead a sequence, a sequence cut short by the end of the text or
// with a byte that doesn't continue it, an overlong form, a surrogate (U+D800 to U+DFFF) or a code
// point above U+10FFFF. `at` lies within the text.
size_t utf8_sequence_length(std::string_view text, size_t at);

// Appends the character at text[at] to `out` as UTF-8: the valid UTF-8 sequence that starts there as
// it is, else the byte read as Latin-1 (ASCII stays itself). Gives the number of bytes of `text`
// taken, 1 to 4. `at` lies within the text.
size_t append_as_utf8(std::string& out, std::string_view text, size_t at);

}  // namespace hopra
