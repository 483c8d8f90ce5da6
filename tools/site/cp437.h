// Code page 437 as UTF-8: owns the table of the 256 characters of the DOS and OS/2 consoles.
//
// The report is a text file in code page 437: its tree is drawn with the box characters B3, C0, C3
// and C4 and the arrowhead 10 (bytes in hexadecimal). A web page needs the text in UTF-8. Bytes 80 to
// FF are the letters, box drawing and signs of the code page; the control bytes 01 to 1F and 7F are
// the pictures the consoles show for them (10 is the arrowhead U+25BA), except the tab and the line
// end, which stay what they are. A line end is LF, CR LF or a lone CR; each becomes LF. Byte 00 is
// U+FFFD, since a report never holds one.
#pragma once

#include <string>
#include <string_view>

namespace hopra::site {

// The character a byte stands for in code page 437, as its code point (tab, LF and CR: themselves).
char32_t cp437_code_point(unsigned char byte);

// `text`, code page 437, as UTF-8, line ends as LF.
std::string cp437_to_utf8(std::string_view text);

}  // namespace hopra::site
