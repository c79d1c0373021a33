#pragma once

// The PC's clipboard as text: the X11 CLIPBOARD selection. X11 keeps no clipboard content of its own:
// whoever set it must stay alive and answer every paste, so a written text is held by one process-wide
// owner thread (its own connection and an unmapped window titled "PellMorane clipboard") until another
// program takes the clipboard, and handed to a clipboard manager at exit.

#include "base/result.h"

#include <chrono>
#include <string>
#include <string_view>

namespace clipboard {

struct ReadOptions {
    int attempts = 10;                                   // waits for the owner's answer ...
    std::chrono::milliseconds wait{25};                  // ... of this long each
};

// The clipboard's text (UTF-8, at most 200000 UTF-16 units). "" when nobody owns the clipboard, when it
// holds no text (an image only) or when there is no display. Fails with "otra app está usando el
// portapapeles de la PC; probá de nuevo" when the owner doesn't answer in time.
Result<std::string> read_text(ReadOptions const& options = {});

// Puts the first 200000 characters of the text on the clipboard, line breaks as "\n". When it returns,
// the clipboard is ours and answers with that text. Fails with "no se pudo escribir el portapapeles: {}".
Status write_text(std::string_view text);

// At exit: offers the text we hold to a clipboard manager (SAVE_TARGETS), waiting at most 2 s, and stops
// the owner thread. Nothing when we never wrote.
void shutdown();

} // namespace clipboard
