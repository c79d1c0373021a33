#pragma once

// Shared between desktop control's own files.

#include "desktop/desktop.h"

namespace desktop::detail {

DesktopConfig load_config(Environment const& environment);

inline constexpr char const* OFF_REFUSAL =
    "El control de la PC está apagado. Pedile al usuario que lo active (en PellMorane: comando «Control de la PC»; "
    "en el celular: tarjeta «Tu PC») y no intentes otra forma de manejar la interfaz.";
inline constexpr char const* PAUSED_REFUSAL =
    "El usuario pausó el control de la PC. Esperá a que lo reanude y no intentes otra forma de manejar la interfaz.";
inline constexpr char const* OWN_WINDOW = "es PellMorane: el agente no puede manejar su propia ventana";
inline constexpr char const* BLOCKED_WINDOW = "«{}» ({}) está en la lista de apps bloqueadas para el agente";

} // namespace desktop::detail
