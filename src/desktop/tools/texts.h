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
inline constexpr char const* NEW_WINDOW = "\nSe abrió una ventana nueva: {}";
inline constexpr char const* WINDOW_CLOSED = "\nLa ventana se cerró.";
inline constexpr char const* FRONT_BLOCKED = "\nQuedó al frente «{}», que está bloqueada para el agente.";
inline constexpr char const* UNREADABLE_AFTER = "\n(No pude leer la ventana después de actuar: {})";
inline constexpr char const* DONE_BY_ACCESSIBILITY = "Hecho por accesibilidad ({}) sobre {}{}.";
inline constexpr char const* STILL_BUSY = " (la app sigue procesando: probablemente abrió un diálogo)";
inline constexpr char const* CLICKED_WITH_MOUSE = "Clic con el mouse en {} ({}, {}).";
inline constexpr char const* OFF_SCREEN = "el elemento está fuera de la pantalla";
// The element label, then the still-busy note or nothing.
inline constexpr char const* WROTE_BY_ACCESSIBILITY = "Escribí por accesibilidad en {}{}.";
inline constexpr char const* WROTE_BY_KEYBOARD = "Escribí con el teclado en {}.";
inline constexpr char const* PRESSED_ENTER = " Apreté Enter.";
inline constexpr char const* CHOSE = "Elegí «{}».";
inline constexpr char const* SCROLLED = "Desplacé hacia {}. Pedí un snapshot para ver lo nuevo.";
inline constexpr char const* NO_FRONT_WINDOW = "no hay ninguna ventana al frente";
inline constexpr char const* NO_SUPER_KEY = "no uso la tecla Windows: abrí apps con `launch`";
inline constexpr char const* PRESSED_KEYS = "Apreté {} en «{}».";
inline constexpr char const* IN_FRONT = "«{}» está al frente.";
inline constexpr char const* ASKED_TO_CLOSE = "Pedí cerrar «{}».";
inline constexpr char const* CLOSE_REFUSED = "Linux no aceptó cerrar esa ventana";
inline constexpr char const* WHOLE_SCREEN = "toda la pantalla";
inline constexpr char const* CAPTURED =
    "Captura de {} ({}x{} px). Para click_xy usá coordenadas de esta imagen{}.";
inline constexpr char const* NOT_FOR_CLICK_XY = " con window vacío no se puede: capturá una ventana";
inline constexpr char const* SCREENSHOT_FIRST = "primero pedí screenshot de esa ventana: las coordenadas tienen que ser de esa imagen";
inline constexpr char const* NO_XY = "faltan x e y";
inline constexpr char const* OUTSIDE_WINDOW = "({}, {}) cae fuera de la ventana: revisá la captura";
inline constexpr char const* CLICKED_AT_POINT = "Clic por coordenadas en {}.";
inline constexpr char const* SCREEN_LOCKED = "La PC está bloqueada: Linux no deja capturar la pantalla.";
inline constexpr char const* NOTHING_TO_OPEN = "falta qué abrir";
inline constexpr char const* NO_CONSOLES =
    "no abro consolas ni herramientas del sistema desde el escritorio: para comandos usá la herramienta bash";
inline constexpr char const* NO_NEW_WINDOW =
    "Pedí abrir «{}», pero no apareció una ventana nueva en 10 segundos (puede que la app ya estuviera abierta o tarde "
    "más). Ventanas:\n{}";
inline constexpr char const* OPENED_BLOCKED = "Se abrió {}, pero {}";
inline constexpr char const* OPENED = "Se abrió {}\n\n{}";
inline constexpr char const* NOT_READ_YET = "(no pude leerla todavía: {})";

// The input guard's steps.
inline constexpr char const* STEP_MOUSE_CLICK = "hacer clic con el mouse en ese control";
inline constexpr char const* STEP_TYPE_NO_VALUE = "escribir con el teclado (el campo no acepta texto por accesibilidad)";
inline constexpr char const* STEP_TYPE_NOT_TAKEN = "escribir con el teclado (el campo no aceptó el valor por accesibilidad)";
inline constexpr char const* STEP_ENTER = "apretar Enter";
inline constexpr char const* STEP_WHEEL = "desplazar con la rueda del mouse";
inline constexpr char const* STEP_KEYS = "apretar teclas";
inline constexpr char const* STEP_FOCUS = "traer ventanas al frente";
inline constexpr char const* STEP_CAPTURE = "capturar la pantalla";
inline constexpr char const* STEP_CLICK_XY = "hacer clic por coordenadas";

} // namespace desktop::tools::text
