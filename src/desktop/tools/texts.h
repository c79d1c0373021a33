#pragma once

// The tools' own texts (docs/linux-texts.md lists those worded for Linux).

namespace desktop::tools::text {

inline constexpr char const* NO_SUCH_TOOL = "no existe la herramienta «{}»";
inline constexpr char const* TOOL_FAILED = "{} falló";
inline constexpr char const* NO_WINDOW = "falta la ventana";
inline constexpr char const* WINDOW_GONE = "la ventana {} ya no existe: pedí `windows` de nuevo";
inline constexpr char const* NO_MATCH = "no hay ninguna ventana que coincida con «{}». Ventanas abiertas:\n{}";
inline constexpr char const* REF_WINDOW_GONE = "la ventana de ese elemento ya no existe: pedí `windows` y un snapshot nuevo";
inline constexpr char const* NO_ACCESS = "app sin acceso: puede correr como administrador";
inline constexpr char const* NO_WINDOWS = "(no hay ventanas visibles)";
inline constexpr char const* EMPTY = "(vacío)";
inline constexpr char const* INPUT_REFUSED =
    "No puedo {}: la PC está bloqueada (o hay un pedido de contraseña del sistema), así que Linux no acepta mouse ni "
    "teclado simulados. Seguí con acciones por accesibilidad (click, type, select, read, snapshot) o pedile al usuario "
    "que desbloquee la PC.";
// The acting tools that are not built yet.
inline constexpr char const* NOT_YET = "«{}» todavía no está disponible en Linux";

} // namespace desktop::tools::text
