#pragma once

// The texts of the screen stream's capture side, in one place (docs/linux-texts.md lists those worded
// for Linux).

#include "desktop/win/texts.h"

namespace desktop::stream::text {

inline constexpr char const* INVALID_TARGET = "Ventana inválida";
inline constexpr char const* WINDOW_GONE = "Esa ventana ya no existe";
inline constexpr char const* MINIMIZED = "La ventana está minimizada";
inline constexpr char const* OFF_SCREEN = "La ventana está fuera de la pantalla";
inline constexpr char const* DISPLAY_GONE = "Esa pantalla ya no está conectada.";
inline constexpr char const* LOCKED = "La pantalla está bloqueada o Linux muestra un permiso de administrador.";

inline constexpr char const* ACCESS_LOST = "se reinició la captura";
inline constexpr char const* PROTECTED = "Linux muestra una pantalla protegida (bloqueo o permiso de administrador)";
inline constexpr char const* UNSUPPORTED = "esta pantalla no admite captura acelerada: {}";
inline constexpr char const* SURFACE_FAILED = "no se pudo reservar la imagen de captura: {}";
inline constexpr char const* GRAB_FAILED = win::text::GRAB_FAILED;
inline constexpr char const* NO_CAPTURER = "No hay capturador";

inline constexpr char const* NO_ENCODER_ACCEPTED = "ningún codificador H.264 aceptó la configuración ({})";
inline constexpr char const* NO_ENCODER = "Linux no tiene un codificador H.264 instalado";
inline constexpr char const* PROFILE_REFUSED = "no acepta {}x{}: {}";
inline constexpr char const* FORMAT_REFUSED = "no acepta NV12 {}x{}: {}";
inline constexpr char const* SIZE_MISMATCH = "la imagen no tiene el tamaño del codificador";
inline constexpr char const* ENCODER_REFUSED = "el codificador rechazó la imagen: {}";
inline constexpr char const* ENCODER_STUCK = "el codificador de video dejó de responder";
inline constexpr char const* ENCODER_FAILED = "el codificador de video falló: {}";
inline constexpr char const* NO_OUTPUT = "el codificador no entregó el cuadro: {}";

} // namespace desktop::stream::text
