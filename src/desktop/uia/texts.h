#pragma once

// The reader's texts for the agent, byte for byte ("Windows" worded for Linux: docs/linux-texts.md).

namespace desktop::uia::text {

inline constexpr char const* TIMED_OUT =
    "la app no respondió a tiempo a la accesibilidad de Linux. Las refs anteriores se perdieron: pedí un "
    "snapshot nuevo o usá screenshot";
// A job's own failure when the application's accessibility does not answer (busy or stopped): the worker
// and the refs are kept.
inline constexpr char const* NOT_ANSWERING =
    "la app no respondió a tiempo a la accesibilidad de Linux; probá de nuevo en unos segundos o usá screenshot";
inline constexpr char const* GONE = "el elemento ya no existe";
inline constexpr char const* WORKER_FAILED = "la accesibilidad de Linux falló con esta app; pedí un snapshot nuevo";
inline constexpr char const* CANNOT_START = "no pude iniciar la accesibilidad de Linux";
inline constexpr char const* UNKNOWN_REF =
    "no conozco la ref «{}»: pedí un snapshot nuevo de la ventana y usá una ref de ese resultado";
inline constexpr char const* NO_POSITION = "el elemento no tiene posición en pantalla (está oculto o fuera de vista)";
inline constexpr char const* NO_ACCESSIBILITY = "esa ventana no expone accesibilidad (AT-SPI)";
inline constexpr char const* TRUNCATED_NOTE =
    "\n… recortado en {} elementos. Para ver una parte, pedí snapshot con root=<ref de un contenedor>.";
inline constexpr char const* OFFSCREEN_NOTE = "\n({} elementos fuera de vista omitidos: usá scroll para verlos.)";

} // namespace desktop::uia::text
