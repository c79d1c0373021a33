#include "desktop/tools/tools.h"

#include <nlohmann/json.hpp>

namespace desktop::tools {
namespace {

constexpr char const* W = "La ventana: su id (ej. «w6818530», de `windows`) o parte de su título o del nombre de la app "
                          "(ej. «Mousepad», «mousepad»).";
constexpr char const* R = "La ref del elemento sacada del último snapshot (ej. «e14»).";
constexpr char const* E = "Descripción corta del elemento para el registro que ve el usuario (ej. «botón Guardar»).";

nlohmann::json enumeration(std::vector<std::string_view> const& values, char const* description = nullptr) {
    nlohmann::json entry{{"type", "string"}, {"enum", values}};
    if (description) entry["description"] = description;
    return entry;
}

} // namespace

nlohmann::json prop(std::string_view type, std::string_view description) {
    return {{"type", type}, {"description", description}};
}

nlohmann::json tool_def(std::string_view name, std::string_view description, nlohmann::json properties,
                        std::vector<std::string_view> const& required, ReadOnly read_only) {
    if (properties.is_null()) properties = nlohmann::json::object();
    return {{"name", name},
            {"description", description},
            {"inputSchema",
             {{"type", "object"},
              {"properties", std::move(properties)},
              {"required", nlohmann::json(required)},
              {"additionalProperties", false}}},
            {"annotations", {{"readOnlyHint", read_only == ReadOnly::yes}, {"openWorldHint", true}}}};
}

nlohmann::json catalogue() {
    auto tools = nlohmann::json::array();
    auto none = nlohmann::json::object();
    tools.push_back(tool_def(
        "status",
        "Estado de la PC antes de actuar: si la sesión está bloqueada (entonces no hay mouse ni teclado, solo acciones por "
        "accesibilidad), si el control está activado o pausado, la batería y la ventana en primer plano. Llamalo primero.",
        none, {}, ReadOnly::yes));
    tools.push_back(tool_def(
        "windows", "Lista las ventanas abiertas del escritorio con su id (wNNN), título, app y cuál está en primer plano.",
        none, {}, ReadOnly::yes));
    tools.push_back(tool_def(
        "snapshot",
        "Árbol de accesibilidad de una ventana: cada control con rol, nombre, valor, estado y una ref [eN] para actuar "
        "sobre él. Es la forma principal de ver una app: más rápida y precisa que una captura. Las refs cambian en cada "
        "snapshot.",
        {{"window", prop("string", W)},
         {"root", prop("string", "Opcional: ref de un contenedor para ver solo esa parte cuando la ventana es muy grande.")},
         {"max_elements", prop("integer", "Opcional: tope de elementos (por defecto 350).")}},
        {"window"}, ReadOnly::yes));
    tools.push_back(tool_def(
        "click",
        "Activa un elemento por su ref. Usa accesibilidad (invocar, marcar, seleccionar, desplegar), que funciona aunque "
        "la PC esté bloqueada y sin mover el mouse; si el control no lo permite, hace clic real con el mouse. Devuelve el "
        "snapshot actualizado.",
        {{"ref", prop("string", R)},
         {"element", prop("string", E)},
         {"button", enumeration({"left", "right", "middle"}, "Botón (por defecto left). right abre el menú contextual.")},
         {"double", prop("boolean", "Doble clic (necesita la sesión desbloqueada).")}},
        {"ref"}, ReadOnly::no));
    tools.push_back(tool_def(
        "type",
        "Escribe texto en un campo por su ref. Reemplaza el contenido del campo. Si el control lo permite, usa "
        "accesibilidad (funciona con la PC bloqueada); si no, hace foco y teclea. Devuelve el snapshot actualizado.",
        {{"ref", prop("string", R)},
         {"text", prop("string", "El texto a escribir.")},
         {"submit", prop("boolean", "Apretar Enter después (necesita la sesión desbloqueada).")},
         {"element", prop("string", E)}},
        {"ref", "text"}, ReadOnly::no));
    tools.push_back(tool_def(
        "select",
        "Elige una opción de un combobox o lista por su texto visible. Si no existe, devuelve las opciones disponibles.",
        {{"ref", prop("string", R)}, {"option", prop("string", "El texto de la opción.")}, {"element", prop("string", E)}},
        {"ref", "option"}, ReadOnly::no));
    tools.push_back(tool_def(
        "press_key",
        "Aprieta teclas o atajos en la ventana indicada (o en la que está al frente). Formato: «ctrl+s», «enter», "
        "«alt+f4», «ctrl+shift+t»; varias separadas por espacio: «ctrl+a delete». Necesita la sesión desbloqueada.",
        {{"keys", prop("string", "Teclas a apretar.")}, {"window", prop("string", W)}}, {"keys"}, ReadOnly::no));
    tools.push_back(tool_def(
        "read",
        "Lee el texto completo de un elemento (un documento, un campo, un panel) por su ref, hasta 20000 caracteres. El "
        "snapshot solo muestra un pedazo.",
        {{"ref", prop("string", R)}, {"max_chars", prop("integer", "Opcional: tope de caracteres.")}}, {"ref"}, ReadOnly::yes));
    tools.push_back(tool_def(
        "scroll",
        "Desplaza el contenido del elemento (o de su contenedor más cercano) para ver lo que está fuera de vista. Después "
        "pedí un snapshot.",
        {{"ref", prop("string", R)},
         {"direction", enumeration({"down", "up"})},
         {"page", prop("boolean", "Una página entera en vez de un paso.")}},
        {"ref", "direction"}, ReadOnly::no));
    tools.push_back(tool_def(
        "screenshot",
        "Captura una ventana (o toda la pantalla si no pasás window) para verificar cómo se ve o cuando el árbol de "
        "accesibilidad no alcanza (canvas, juegos, escritorio remoto). Necesita la sesión desbloqueada. Las coordenadas "
        "de click_xy son las de esta imagen.",
        {{"window", prop("string", W)}}, {}, ReadOnly::yes));
    tools.push_back(tool_def(
        "click_xy",
        "Último recurso: clic en coordenadas de la última captura de esa ventana (x, y en píxeles de la imagen). Usalo "
        "solo si el elemento no aparece en el snapshot. Necesita la sesión desbloqueada.",
        {{"window", prop("string", W)},
         {"x", prop("number", "X en la imagen.")},
         {"y", prop("number", "Y en la imagen.")},
         {"button", enumeration({"left", "right", "middle"})},
         {"double", prop("boolean", "Doble clic.")},
         {"element", prop("string", E)}},
        {"window", "x", "y"}, ReadOnly::no));
    tools.push_back(tool_def("focus_window",
                             "Trae una ventana al frente (y la restaura si estaba minimizada). Necesita la sesión "
                             "desbloqueada.",
                             {{"window", prop("string", W)}}, {"window"}, ReadOnly::no));
    tools.push_back(tool_def("close_window",
                             "Cierra una ventana como si tocaras la X, por accesibilidad (funciona con la PC bloqueada). "
                             "Si la app pregunta si guardar, el diálogo aparece en el resultado para que elijas.",
                             {{"window", prop("string", W)}}, {"window"}, ReadOnly::no));
    tools.push_back(tool_def(
        "launch",
        "Abre una app, archivo o URL como si el usuario lo abriera desde el menú de aplicaciones: «mousepad», "
        "«gnome-calculator», «libreoffice», «/home/usuario/archivo.ods», «https://…». Espera a que aparezca la ventana y "
        "devuelve su id.",
        {{"app", prop("string", "Nombre, ruta o URI.")}, {"args", prop("string", "Opcional: argumentos.")}}, {"app"},
        ReadOnly::no));
    return tools;
}

} // namespace desktop::tools
