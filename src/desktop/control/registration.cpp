#include "desktop/control/internal.h"

#include "fs/atomic.h"
#include "json/json.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace desktop {

char const* const SKILL_TEXT = R"(---
name: escritorio
description: Manejar la PC del usuario desde PellMorane — apps del escritorio (herramientas desktop_*) y su Chrome con las sesiones iniciadas (herramientas browser_*). Usala cuando la tarea necesita una app con interfaz gráfica, una web donde el usuario ya inició sesión, o ver la pantalla.
---

# Manejar la PC del usuario

Tenés dos juegos de herramientas:

- `desktop_*`: apps del escritorio (Mousepad, el gestor de archivos, LibreOffice, instaladores, apps de escritorio).
- `browser_*`: el Chrome real del usuario, con sus sesiones iniciadas (correo web, sistemas de gestión, consolas web). Todo lo que sea web va por acá, no por `desktop_*`.

Archivos, código y comandos siguen con tus herramientas de leer, editar y bash: son más rápidas y seguras que manejar la interfaz.

## Antes de empezar

1. Llamá a `desktop_status`. Si el control está apagado o pausado, avisale al usuario y pará.
2. Si la sesión del usuario está bloqueada, solo funcionan las acciones por accesibilidad (`desktop_snapshot`, `desktop_click`, `desktop_type`, `desktop_select`, `desktop_read`, `desktop_scroll`, `desktop_close_window` y `desktop_launch`): no uses `press_key`, `click_xy`, `screenshot` ni `focus_window`.
3. Usá `desktop_windows` para ver qué está abierto, o `desktop_launch` para abrir la app.

## El ciclo

1. Pedí un `desktop_snapshot` de la ventana: te da el árbol con refs «[eN]».
2. Actuá por ref con `desktop_click`, `desktop_type` o `desktop_select`, y pasá `element` con una descripción corta: el usuario ve ese texto en el celular.
3. Cada acción devuelve el snapshot actualizado: leelo antes de seguir. Si se abrió un diálogo, aparece como «ventana nueva».
4. Las refs cambian en cada snapshot: usá solo las del último.
5. Un documento largo se lee con `desktop_read` sobre la ref del documento.
6. Una ventana se cierra con `desktop_close_window`, no con Alt+F4; si la app pregunta si guardar, aparece en el resultado.

## Cuándo usar la imagen

- `desktop_screenshot` para verificar cómo quedó algo o cuando el árbol no muestra lo que necesitás (canvas, juegos, escritorio remoto, imágenes).
- `desktop_click_xy` solo si el elemento no está en el snapshot: capturá esa ventana y usá coordenadas de esa imagen.

## Reglas

- No manejes PellMorane, consolas, gestores de contraseñas ni apps bloqueadas. Si una herramienta dice que algo está bloqueado o pausado, no busques otra forma.
- Antes de algo irreversible (enviar, pagar, borrar, publicar, comprar) confirmá con el usuario con la herramienta de preguntas, salvo que te lo haya pedido explícitamente.
- Nunca escribas contraseñas ni datos de tarjetas. Si un sitio o una app pide iniciar sesión, pedile al usuario que lo haga.
- Si algo falla dos veces de la misma forma, pará y contale al usuario qué hay en la pantalla.
)";

nlohmann::json mcp_entry(DesktopState const& state, std::string_view name, std::int64_t timeout_ms) {
    return {{"headers", {{"Authorization", fmt::format("Bearer {}", state.token)}}},
            {"oauth", false},
            {"timeout", timeout_ms},
            {"type", "remote"},
            {"url", fmt::format("http://127.0.0.1:{}/mcp/{}", state.port, name)}};
}

std::optional<std::string> opencode_config(DesktopState const* state) {
    if (!state || state->port == 0) return std::nullopt;
    nlohmann::json config;
    config["mcp"]["desktop"] = mcp_entry(*state, "desktop", 120000);
    if (state->browser_at_start) config["mcp"]["browser"] = mcp_entry(*state, "browser", 180000);
    if (state->skills_folder) config["skills"] = {{"paths", {*state->skills_folder}}};
    return json::dump(config);
}

std::optional<std::string> write_skill(Environment const& environment) {
    if (!environment.app_file) return std::nullopt;
    auto skills = environment.app_file("skills");
    if (!skills) return std::nullopt;
    std::error_code error;
    auto folder = std::filesystem::path(*skills) / "escritorio";
    std::filesystem::create_directories(folder, error);
    if (error) return std::nullopt;
    if (!fs::replace_file((folder / "SKILL.md").string(), SKILL_TEXT, 0644)) return std::nullopt;
    return *skills;
}

} // namespace desktop
