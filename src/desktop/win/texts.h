#pragma once

// The texts of the window layer, in one place (docs/linux-texts.md lists those worded for Linux).

namespace desktop::win::text {

inline constexpr char const* WINDOW_GONE = "esa ventana ya no existe";
inline constexpr char const* FOCUS_REFUSED = "Linux no dejó traer esa ventana al frente (otra app tiene el foco bloqueado)";
inline constexpr char const* OPEN_FAILED = "Linux no pudo abrir «{}» (código {})";
inline constexpr char const* INPUT_REFUSED =
    "Linux bloqueó el mouse/teclado simulado: la PC puede estar bloqueada o la ventana corre como administrador";
inline constexpr char const* UNKNOWN_KEY = "no conozco la tecla «{}»";
inline constexpr char const* NO_KEYS = "no me pasaste ninguna tecla";
inline constexpr char const* CLIPBOARD_BUSY = "otra app está usando el portapapeles de la PC; probá de nuevo";
inline constexpr char const* CLIPBOARD_WRITE_FAILED = "no se pudo escribir el portapapeles: {}";

// Capture.
inline constexpr char const* GRAB_FAILED = "Linux no devolvió la imagen de la pantalla";
inline constexpr char const* DARK_CAPTURE = "la captura salió negra: la PC está bloqueada o la pantalla apagada";
inline constexpr char const* MINIMIZED = "la ventana está minimizada: traela al frente con focus_window antes de capturarla";
inline constexpr char const* NO_VISIBLE_SIZE = "la ventana no tiene tamaño visible";
inline constexpr char const* OFF_SCREEN = "la ventana está fuera de la pantalla";

} // namespace desktop::win::text
