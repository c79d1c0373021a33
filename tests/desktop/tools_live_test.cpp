// The element and window tools on the GTK test app, in process, on a desktop of its own: what each answers
// and what the application really received.

#include "desktop/desktop.h"
#include "desktop/tools/texts.h"
#include "desktop/tools/tools.h"
#include "desktop/uia/texts.h"
#include "desktop/uia/uia.h"
#include "desktop/win/win.h"
#include "fixtures/zoo_driver.h"
#include "machine/child.h"
#include "machine/machine.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using desktop_test::Zoo;
using nlohmann::json;
namespace tools = desktop::tools;

std::string text_of(Result<tools::Outcome> const& outcome) {
    if (!outcome) return "ERROR " + outcome.error();
    return outcome->result["content"][0]["text"].get<std::string>();
}

class Tools : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = Zoo::start();
        ASSERT_TRUE(started) << started.error();
        zoo = std::move(*started);
        window = zoo->open("forms", "Formulario");
        ASSERT_NE(window, 0u);
        whole = settled(window, "\"Lienzo\"");
        ASSERT_FALSE(whole.empty());
        zoo->drain(std::chrono::milliseconds(200));
    }

    // The tools' own snapshot of the window once the application has exported it.
    std::string settled(unsigned long id, std::string const& marker) {
        for (int i = 0; i < 50; ++i) {
            auto info = desktop::win::window_info(id, desktop::win::foreground_window());
            auto got = info ? tools::window_snapshot(*info, std::nullopt, 350) : Result<std::string>(fail("no record"));
            if (got && got->find(marker) != std::string::npos) return *got;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return {};
    }

    std::string ref(std::string const& line_start) {
        auto line = whole.find(line_start);
        if (line == std::string::npos) return "";
        auto open = whole.find(" [e", line);
        return whole.substr(open + 2, whole.find(']', open) - open - 2);
    }

    std::optional<json> event(std::string const& name, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        return zoo->wait_for([&](json const& line) { return line.value("event", "") == name; }, wait);
    }

    std::unique_ptr<Zoo> zoo;
    unsigned long window = 0;
    std::string whole;
};

TEST_F(Tools, ARightClickGoesByTheMouseToTheElementsPoint) {
    auto got = tools::click({{"ref", ref("  - button \"Enviar\" [")}, {"button", "right"}});
    ASSERT_TRUE(got) << got.error();
    auto point = desktop::uia::reader().ref_point(ref("  - button \"Enviar\" ["));
    ASSERT_TRUE(point);
    EXPECT_TRUE(text_of(got).starts_with(fmt::format("Clic con el mouse en button «Enviar» ({}, {}).\n\nVentana w{} ", point->x,
                                                     point->y, window)))
        << text_of(got);
    auto pressed = event("button");
    ASSERT_TRUE(pressed) << "the application got no button";
    EXPECT_EQ((*pressed)["button"], 3);
    EXPECT_EQ((*pressed)["x_root"], point->x);
    EXPECT_EQ((*pressed)["y_root"], point->y);
    EXPECT_EQ(got->summary, "clic en button «Enviar» · Formulario");
}

TEST_F(Tools, ScrollByTheListsScrollBarElseByTheWheel) {
    // Any direction but exactly "up" is down.
    auto got = tools::scroll({{"ref", ref("    - dataitem \"Fila 3\" [")}, {"direction", "UP"}});
    EXPECT_EQ(text_of(got), "Desplacé hacia abajo. Pedí un snapshot para ver lo nuevo.");
    auto scrolled = event("scrolled");
    ASSERT_TRUE(scrolled) << "the list did not scroll";
    EXPECT_GT((*scrolled)["value"].get<long>(), 0);
    // Nothing above the button scrolls: two wheel notches toward the user at its point.
    auto wheel = tools::scroll({{"ref", ref("  - button \"Enviar\" [")}});
    EXPECT_EQ(text_of(wheel), "Desplacé hacia abajo. Pedí un snapshot para ver lo nuevo.");
    int notches = 0;
    for (auto const& line : zoo->drain(std::chrono::milliseconds(1000))) {
        if (line.value("event", "") == "scroll") {
            EXPECT_EQ(line["direction"], "down");
            ++notches;
        }
    }
    EXPECT_EQ(notches, 2);
}

TEST_F(Tools, TypeOnAReadOnlyFieldFallsBackToTheKeyboardAndSubmitPressesEnter) {
    auto got = tools::type({{"ref", ref("  - edit \"Código\" [")}, {"text", "XYZ"}, {"submit", true}});
    EXPECT_TRUE(text_of(got).starts_with("Escribí con el teclado en edit «Código». Apreté Enter.\n\n")) << text_of(got);
    bool enter = false;
    for (auto const& line : zoo->drain(std::chrono::milliseconds(1000))) {
        if (line.value("event", "") == "key" && line.value("name", "") == "Return") enter = true;
        EXPECT_NE(line.value("event", ""), "value") << "a read-only field changed: " << line.dump();
    }
    EXPECT_TRUE(enter) << "no Enter reached the application";
}

TEST_F(Tools, WindowToolsAndTheirRefusals) {
    std::string id = fmt::format("w{}", window);
    for (auto keys : {"ctrl+win+d", "meta+r", "win", "super+r"}) {
        EXPECT_EQ(text_of(tools::press_key({{"keys", keys}, {"window", id}})), std::string("ERROR ") + tools::text::NO_SUPER_KEY) << keys;
    }
    auto front = tools::focus_window({{"window", id}});
    EXPECT_TRUE(text_of(front).starts_with("«Formulario» está al frente.\n\nVentana w")) << text_of(front);
    EXPECT_EQ(desktop::win::foreground_window(), window);
    auto pressed = tools::press_key({{"keys", "ctrl+a"}});
    EXPECT_TRUE(text_of(pressed).starts_with("Apreté ctrl+a en «Formulario».")) << text_of(pressed);
    EXPECT_EQ(pressed->summary, "teclas ctrl+a · Formulario");
}

TEST_F(Tools, ClosingAWindowWithUnsavedWorkReportsTheSaveDialog) {
    unsigned long unsaved = zoo->open("unsaved", "Sin guardar");
    ASSERT_NE(unsaved, 0u);
    ASSERT_FALSE(settled(unsaved, "Sin guardar").empty());
    auto got = tools::close_window({{"window", "Sin guardar"}});
    ASSERT_TRUE(got) << got.error();
    auto text = text_of(got);
    EXPECT_TRUE(text.starts_with("Pedí cerrar «Sin guardar».\nSe abrió una ventana nueva: - w")) << text;
    EXPECT_NE(text.find("\"¿Guardar cambios?\" ["), std::string::npos) << "the dialog's snapshot: " << text;
    EXPECT_EQ(got->summary, "cerró «Sin guardar»");
    EXPECT_TRUE(desktop::win::is_window(unsaved)) << "the window was forced closed";
    EXPECT_EQ(text_of(tools::close_window({{"window", "w1"}})), "ERROR la ventana w1 ya no existe: pedí `windows` de nuevo");
}

// An action whose handler runs a modal dialog in a nested main loop: the tool answers with the dialog
// named and read, and the application still closes it on a real Enter.
class ModalTools : public Tools {
protected:
    void open_modal() {
        modal = zoo->open("modal", "Con diálogo");
        ASSERT_NE(modal, 0u);
        whole = settled(modal, "\"Preguntar\"");
        ASSERT_FALSE(whole.empty());
        zoo->drain(std::chrono::milliseconds(200));
    }

    void expect_the_dialog_in(std::string const& text) {
        EXPECT_NE(text.find("\nSe abrió una ventana nueva: - w"), std::string::npos) << text;
        EXPECT_NE(text.find(" \"Confirmación\" (zoo_app)"), std::string::npos) << text;
        EXPECT_NE(text.find("\"Aceptar\" [e"), std::string::npos) << "the dialog's snapshot: " << text;
        ASSERT_TRUE(event("dialog"));
        for (auto const& info : desktop::win::list_windows()) {
            if (info.title == "Confirmación") ASSERT_TRUE(desktop::win::focus_window(info.hwnd));
        }
        ASSERT_TRUE(desktop::win::send_keys("enter"));
        ASSERT_TRUE(event("answered")) << "the dialog did not close on Enter";
        auto info = desktop::win::window_info(modal, desktop::win::foreground_window());
        ASSERT_TRUE(info);
        auto after = tools::window_snapshot(*info, std::nullopt, 120);
        EXPECT_TRUE(after) << after.error();
    }

    unsigned long modal = 0;
};

TEST_F(ModalTools, TypingIntoAnEntryThatAsksReportsTheAppBusyAndItsDialog) {
    open_modal();
    auto got = tools::type({{"ref", ref("  - edit \"Confirmar\" [")}, {"text", "sí"}});
    ASSERT_TRUE(got) << got.error();
    auto text = text_of(got);
    EXPECT_TRUE(text.starts_with("Escribí por accesibilidad en edit «Confirmar» (la app sigue procesando: probablemente "
                                 "abrió un diálogo).\nSe abrió una ventana nueva: - w"))
        << text;
    expect_the_dialog_in(text);
}

TEST_F(ModalTools, ClickingAButtonThatAsksShowsItsDialog) {
    open_modal();
    auto got = tools::click({{"ref", ref("  - button \"Preguntar\" [")}});
    ASSERT_TRUE(got) << got.error();
    auto text = text_of(got);
    EXPECT_TRUE(text.starts_with("Hecho por accesibilidad (invoke) sobre button «Preguntar»")) << text;
    expect_the_dialog_in(text);
}

// A stopped application: the tool says it does not answer, in the agent's language, and at once the second time.
TEST_F(Tools, AStoppedApplicationIsReportedNotAnswering) {
    std::string send = ref("  - button \"Enviar\" [");
    ::kill(zoo->pid(), SIGSTOP);
    std::string const expected = std::string("ERROR ") + desktop::uia::text::NOT_ANSWERING;
    EXPECT_EQ(text_of(tools::click({{"ref", send}})), expected);
    EXPECT_EQ(text_of(tools::type({{"ref", ref("  - edit \"Nombre\" [")}, {"text", "Ana"}})), expected);
    auto info = desktop::win::window_info(window, desktop::win::foreground_window());
    ASSERT_TRUE(info);
    EXPECT_EQ(tools::window_snapshot(*info, std::nullopt, 120), Result<std::string>(fail(desktop::uia::text::NOT_ANSWERING)));
    ::kill(zoo->pid(), SIGCONT);
}

bool eventually(std::function<bool()> const& probe) {
    for (int i = 0; i < 200; ++i) {
        if (probe()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST_F(Tools, WhileTheSessionIsLockedOnlyAccessibilityActs) {
    std::string send = ref("  - button \"Enviar\" [");
    std::string name = ref("  - edit \"Nombre\" [");
    std::string id = fmt::format("w{}", window);
    machine_test::Child locker({"/usr/bin/i3lock", "-n"});
    ASSERT_TRUE(eventually([] { return !machine::input_desktop_interactive(); }));
    auto refused = [](char const* step) { return "ERROR " + fmt::format(fmt::runtime(tools::text::INPUT_REFUSED), step); };

    auto clicked = tools::click({{"ref", send}});
    EXPECT_TRUE(text_of(clicked).starts_with("Hecho por accesibilidad (invoke) sobre button «Enviar».\n\nVentana w")) << text_of(clicked);
    auto pressed = event("clicked");
    ASSERT_TRUE(pressed) << "the application got no click";
    EXPECT_EQ((*pressed)["name"], "Enviar");
    for (auto const& mouse : {json{{"ref", send}, {"button", "right"}}, json{{"ref", send}, {"button", "middle"}},
                              json{{"ref", send}, {"double", true}}}) {
        EXPECT_EQ(text_of(tools::click(mouse)), refused(tools::text::STEP_MOUSE_CLICK)) << mouse.dump();
    }
    EXPECT_EQ(text_of(tools::press_key({{"keys", "ctrl+a"}, {"window", id}})), refused(tools::text::STEP_KEYS));
    EXPECT_EQ(text_of(tools::focus_window({{"window", id}})), refused(tools::text::STEP_FOCUS));
    EXPECT_EQ(text_of(tools::screenshot({{"window", id}})), refused(tools::text::STEP_CAPTURE));
    EXPECT_EQ(text_of(tools::screenshot(json::object())), refused(tools::text::STEP_CAPTURE));
    EXPECT_EQ(text_of(tools::click_xy({{"window", id}, {"x", 1}, {"y", 1}})), refused(tools::text::STEP_CLICK_XY));
    // The phone's still picture is refused too, with its own text.
    auto still = tools::screen_window(std::nullopt, 1600);
    EXPECT_EQ(still ? std::string("a picture") : still.error(), tools::text::SCREEN_LOCKED);
    // The text is written by accessibility before the Enter key is refused.
    EXPECT_EQ(text_of(tools::type({{"ref", name}, {"text", "Ana"}, {"submit", true}})), refused(tools::text::STEP_ENTER));
    auto value = zoo->wait_for([](json const& line) { return line.value("event", "") == "value" && line.value("text", "") == "Ana"; });
    EXPECT_TRUE(value) << "the text was not written";
    locker.stop();
}

// `launch` starts applications the test did not start itself: each test ends what it opened, by pid.
class Launch : public ::testing::Test {
protected:
    void TearDown() override {
        desktop::set_blocked({});
        for (auto const& window : tools::new_windows(before)) end(window);
        std::filesystem::remove_all(folder);
    }

    // Ends the window's process and waits for the window to go: X gives a new client the ids of one that
    // has left, so a window that lingers could pass for the next app's.
    static void end(desktop::win::WindowInfo const& window) {
        if (window.pid != 0) ::kill(static_cast<pid_t>(window.pid), SIGTERM);
        EXPECT_TRUE(eventually([&] { return !desktop::win::is_window(window.hwnd); })) << window.title << " stayed";
    }

    // A folder of the test's own for scripts and links.
    std::filesystem::path folder = [] {
        char name[] = "/tmp/pm-launch-XXXXXX";
        return std::filesystem::path(::mkdtemp(name));
    }();
    std::vector<desktop::win::WindowId> before = tools::window_handles();
};

// A script that starts a console under a name that is on no list.
std::string console_script(std::filesystem::path const& folder, std::string const& title) {
    auto path = folder / "abrir-ventana";
    std::ofstream(path) << "#!/bin/sh\nexec /usr/bin/xterm -T '" << title << "'\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

TEST_F(Launch, ConsolesAndSystemToolsAreRefusedByNameLinkOrEntry) {
    std::filesystem::create_symlink("/usr/bin/xterm", folder / "editor");
    std::filesystem::create_symlink(folder / "editor", folder / "otro-editor");
    std::filesystem::create_symlink("../../usr/bin/bash", folder / "relativo");
    std::string refused = std::string("ERROR ") + tools::text::NO_CONSOLES;
    struct Case {
        std::string app;
        std::string answer;
    };
    for (auto const& c : std::vector<Case>{{"", "ERROR falta qué abrir"},
                                           {"   ", "ERROR falta qué abrir"},
                                           {"bash", refused},
                                           {" XTERM ", refused},
                                           {"/usr/bin/xterm", refused},
                                           {"./x-terminal-emulator", refused},
                                           {"x-terminal-emulator", refused},
                                           {"/usr/bin/sudo", refused},
                                           {(folder / "editor").string(), refused},
                                           {(folder / "otro-editor").string(), refused},
                                           {(folder / "relativo").string(), refused},
                                           {"debian-xterm", refused}}) {
        EXPECT_EQ(text_of(tools::launch({{"app", c.app}})), c.answer) << c.app;
    }
    for (auto app : {"mousepad", "/usr/bin/mousepad", PM_ZOO_APP, "bashtop"}) EXPECT_FALSE(tools::refused_app(app)) << app;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(tools::window_handles(), before) << "a refused app opened a window";
}

TEST_F(Launch, TheNewWindowIsShownWithItsSnapshot) {
    struct Case {
        std::string app, args, process, marker;
    };
    for (auto const& c : std::vector<Case>{{PM_ZOO_APP, "window forms 'Abierta por launch'", "zoo_app", "\"Lienzo\""},
                                           {"mousepad", "", "mousepad", "- document ["}}) {
        auto got = tools::launch({{"app", c.app}, {"args", c.args}});
        ASSERT_TRUE(got) << got.error();
        auto text = text_of(got);
        std::size_t start = std::string_view("Se abrió - ").size();
        auto id = text.substr(start, text.find(' ', start) - start);
        EXPECT_TRUE(text.starts_with("Se abrió - w")) << text;
        // The flag "al frente" is as the window manager had it in the round that found the window.
        auto line = text.substr(0, text.find('\n'));
        EXPECT_TRUE(line.ends_with(fmt::format("\" ({}) [al frente]", c.process)) || line.ends_with(fmt::format("\" ({})", c.process)))
            << text;
        EXPECT_NE(text.find(fmt::format("\n\nVentana {} \"", id)), std::string::npos) << text;
        EXPECT_NE(text.find(c.marker), std::string::npos) << "the snapshot: " << text;
        EXPECT_EQ(got->summary, fmt::format("abrió «{}»", c.app));
        EXPECT_FALSE(got->result["isError"].get<bool>());
    }
}

TEST_F(Launch, AnAppThatReusesItsWindowGetsTheTextAnswer) {
    auto first = tools::launch({{"app", PM_ZOO_APP}, {"args", "single normal Única"}});
    ASSERT_TRUE(text_of(first).starts_with("Se abrió - w")) << text_of(first);
    auto window = tools::find_window("Única");
    ASSERT_TRUE(window) << window.error();
    auto again = tools::launch({{"app", PM_ZOO_APP}, {"args", "single normal Única"}}, {.rounds = 8});
    ASSERT_TRUE(again) << again.error();
    auto text = text_of(again);
    EXPECT_TRUE(text.starts_with(fmt::format("Pedí abrir «{}», pero no apareció una ventana nueva en 10 segundos (puede que la "
                                             "app ya estuviera abierta o tarde más). Ventanas:\n",
                                             PM_ZOO_APP)))
        << text;
    EXPECT_NE(text.find(fmt::format("- w{} \"Única\" (zoo_app)", window->hwnd)), std::string::npos) << text;
    EXPECT_FALSE(again->result["isError"].get<bool>());
    EXPECT_EQ(again->summary, fmt::format("abrió «{}»", PM_ZOO_APP));
}

TEST_F(Launch, AConsoleOpenedUnderAnotherNameIsBlockedOrUnreadable) {
    // Blocked by its program, whatever it was started by.
    desktop::set_blocked(desktop::default_blocked());
    auto script = console_script(folder, "Consola");
    auto blocked = tools::launch({{"app", script}});
    ASSERT_TRUE(blocked) << blocked.error();
    auto window = tools::find_window("Consola");
    ASSERT_TRUE(window) << window.error();
    auto line = fmt::format("Se abrió - w{} \"Consola\" (xterm) [", window->hwnd);
    auto refusal = "bloqueada para el agente], pero «Consola» (xterm) está en la lista de apps bloqueadas para el agente";
    EXPECT_TRUE(text_of(blocked).starts_with(line) && text_of(blocked).ends_with(refusal)) << text_of(blocked);
    EXPECT_EQ(text_of(blocked).find('\n'), std::string::npos) << "no snapshot of a blocked window";
    end(*window);
    // Not blocked, it is still no application the accessibility bus knows.
    desktop::set_blocked({});
    auto unread = tools::launch({{"app", console_script(folder, "Consola libre")}});
    ASSERT_TRUE(unread) << unread.error();
    EXPECT_TRUE(text_of(unread).starts_with("Se abrió - w")) << text_of(unread);
    EXPECT_NE(text_of(unread).find("\n\n(no pude leerla todavía: "), std::string::npos) << text_of(unread);
    EXPECT_NE(text_of(unread).find(" \"Consola libre\" (xterm)"), std::string::npos) << text_of(unread);
}

} // namespace
