#pragma once

// Paths as the page holds them. A Linux name is bytes and the page only has text, so a path travels as
// its UTF-8 text when it is valid UTF-8, unchanged, and otherwise with each byte that is not part of a
// well-formed character (and any NUL byte) written as U+0000 and two lower-case hex digits: "bad\xFF.txt"
// travels as "bad\u0000ff.txt". No path on disk holds a NUL, so an escaped text never names a file by
// itself and no valid name reads as another. The page's side is ui/src/base/pathText.ts.

#include "base/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace base {

// The text form of any bytes; the bytes themselves when they are valid UTF-8 without a NUL.
std::string path_text(std::string_view bytes);

// The bytes a text form stands for. A text without U+0000 stands for itself. Fails with
// "ruta inválida: {}" when an escape is cut short, is not lower-case hex, or is one path_text would
// not write (a byte of a well-formed character), so every path has exactly one text form.
Result<std::string> path_bytes(std::string_view text);

// Each text of the list read back to its bytes, in place; fails with the first refusal's text.
Status read_paths(std::vector<std::string>& paths);

} // namespace base
