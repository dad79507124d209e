// Text made safe to show on a terminal, and quoted for a message.
#pragma once

#include <string>
#include <string_view>

namespace tagprobe {

// BYTES with every control character in a visible escaped form, as
// `ls --quoting-style=escape` writes them: \a \b \t \n \v \f \r, a backslash
// as \\, and every other C0 control, DEL, C1 control (U+0080 to U+009F) and
// byte that is not part of valid UTF-8 as a three-digit octal escape per byte
// (ESC is \033, CSI U+009B is \302\233); and the characters that reorder or
// hide text (bidirectional controls U+200E, U+200F, U+202A to U+202E and
// U+2066 to U+2069, the separators U+2028 and U+2029, the zero-width
// U+200B to U+200D, U+2060 to U+2064 and U+FEFF) as \uXXXX. Other printable
// UTF-8 passes unchanged.
std::string visibleText(std::string_view bytes);

// `"TEXT"`: a path or a cover name in double quotes, unescaped, as the report
// shows it.
std::string quoted(std::string_view text);

// Whether TEXT holds a control character (C0, DEL or C1 in UTF-8): one that
// could end a line or drive a terminal.
bool hasControl(std::string_view text);

// Whether TEXT is plain: valid UTF-8 without a control character (C0, DEL,
// C1) or one that reorders or hides text, so that it shows as it is
// anywhere, in a log as on a terminal, and cannot forge a line of either.
bool isPlainText(std::string_view text);

// TEXT as it may stand in a message: as it is when it is plain, else as
// visibleText() shows it.
std::string plainText(std::string_view text);

// A name as a diagnostic shows it, in double quotes: as it is, or, when it
// holds a control character, as visibleText() shows it, so that a crafted
// name cannot forge a line of a log or drive a terminal.
std::string quotedName(std::string_view text);

}  // namespace tagprobe
