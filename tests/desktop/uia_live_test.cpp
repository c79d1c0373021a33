// The accessibility reader against a real GTK3 application over AT-SPI2, on a desktop of its own.

#include "desktop/uia/uia.h"
#include "desktop/uia/texts.h"
#include "desktop/win/win.h"
#include "fixtures/zoo_driver.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

// Last: Xlib defines None and Bool, which GoogleTest uses as names.
#include "raw_window.h"

namespace {

using desktop_test::Zoo;
using namespace desktop::uia;

std::string read_file(std::string const& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Options short_waits(std::chrono::milliseconds reply = std::chrono::seconds(30),
                    std::chrono::milliseconds bus = std::chrono::seconds(5)) {
    Options options;
    options.timings.reply_wait = reply;
    options.timings.bus_timeout = bus;
    return options;
}

// The snapshot once the application has exported its window (GTK3 joins the bus shortly after mapping)
// and the window manager has made it active, so that its entry holds the focus.
Result<std::string> settled_snapshot(Reader& reader, unsigned long window, std::size_t max) {
    Result<std::string> got = fail("not tried");
    for (int i = 0; i < 50; ++i) {
        got = reader.snapshot(window, std::nullopt, max);
        if (got && got->find("(editable, focused)") != std::string::npos) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return got;
}

class Live : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = Zoo::start();
        ASSERT_TRUE(started) << started.error();
        zoo = std::move(*started);
        window = zoo->open("zoo", "Zoo de widgets");
        ASSERT_NE(window, 0u);
    }
    std::unique_ptr<Zoo> zoo;
    unsigned long window = 0;
};

TEST_F(Live, TheZooSnapshotMatchesItsExpectedText) {
    {
        Reader settling(short_waits());
        ASSERT_TRUE(settled_snapshot(settling, window, 350));
    }
    Reader reader(short_waits());
    auto got = reader.snapshot(window, std::nullopt, 350);
    ASSERT_TRUE(got) << got.error();
    std::string expected = read_file(PM_ZOO_SNAPSHOT);
    if (const char* out = std::getenv("PM_WRITE_ZOO_SNAPSHOT")) std::ofstream(out) << *got << "\n";
    EXPECT_EQ(*got + "\n", expected);

    auto again = reader.snapshot(window, std::nullopt, 350);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->starts_with("- window \"Zoo de widgets\" [e351]\n")) << again->substr(0, 200);
    auto point = reader.ref_point("e2");
    ASSERT_TRUE(point) << point.error();
    auto frame = desktop::win::window_rect(window);
    EXPECT_GE(point->x, frame.left);
    EXPECT_LT(point->x, frame.right);
    EXPECT_GE(point->y, frame.top);
    EXPECT_LT(point->y, frame.bottom);
}

TEST_F(Live, PartsAndFailures) {
    Reader reader(short_waits());
    auto whole = settled_snapshot(reader, window, 350);
    ASSERT_TRUE(whole) << whole.error();
    // The scrolled list on its own, as a container reference of the window's snapshot.
    auto line = whole->find("  - pane \"Lista\" [");
    ASSERT_NE(line, std::string::npos) << *whole;
    std::string ref = whole->substr(line + 17, whole->find(']', line) - line - 17);
    auto part = reader.snapshot(window, "[" + ref + "]", 350);
    ASSERT_TRUE(part) << part.error();
    EXPECT_TRUE(part->starts_with("- pane \"Lista\" [")) << *part;
    EXPECT_NE(part->find("\n  - button \"Elemento 1\" ["), std::string::npos) << *part;
    EXPECT_EQ(part->find("Elemento 200"), std::string::npos) << "scrolled out of view";
    EXPECT_NE(part->find("elementos fuera de vista omitidos"), std::string::npos) << *part;

    EXPECT_EQ(reader.snapshot(1, std::nullopt, 350), Result<std::string>(fail("esa ventana ya no existe")));
    EXPECT_EQ(reader.snapshot(window, "e99999", 350),
              Result<std::string>(fail(fmt::format(fmt::runtime(text::UNKNOWN_REF), "e99999"))));
    // A window of a program that exports no accessibility: this test's own plain X window.
    desktop_test::RawWindow raw(10, 10, 200, 100);
    ASSERT_NE(raw.id(), 0u);
    XStoreName(raw.display(), raw.id(), "Sin accesibilidad");
    XSync(raw.display(), False);
    EXPECT_EQ(reader.snapshot(raw.id(), std::nullopt, 350), Result<std::string>(fail(text::NO_ACCESSIBILITY)));
}

std::string ref_of(std::string const& snapshot, std::string const& line_start) {
    auto line = snapshot.find(line_start);
    if (line == std::string::npos) return "";
    auto open = snapshot.find(" [e", line);
    return snapshot.substr(open + 2, snapshot.find(']', open) - open - 2);
}

TEST_F(Live, ActPressesTheButtonOnceAndValuesGoInAndComeBack) {
    Reader reader(short_waits());
    auto whole = settled_snapshot(reader, window, 350);
    ASSERT_TRUE(whole) << whole.error();
    zoo->drain(std::chrono::milliseconds(200));
    std::string save = ref_of(*whole, "  - button \"Guardar\" [");
    auto pressed = reader.act(save);
    ASSERT_TRUE(pressed) << pressed.error();
    EXPECT_EQ(*pressed, (ActReport{"invoke", false}));
    int clicks = 0;
    for (auto const& line : zoo->drain(std::chrono::milliseconds(1500))) {
        if (line.value("event", "") == "clicked" && line.value("name", "") == "Guardar") ++clicks;
    }
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(reader.describe_ref(save), Result<std::string>("button «Guardar»"));
    EXPECT_EQ(reader.ref_window(save), Result<WindowId>(window));

    std::string search = ref_of(*whole, "  - edit \"Buscar\" [");
    EXPECT_EQ(reader.read_value(search), "hola");
    EXPECT_EQ(reader.set_value(search, "¿dónde está?"), Result<std::optional<bool>>(true));
    EXPECT_EQ(reader.read_value(search), "¿dónde está?");
    auto value = zoo->wait_for([](auto const& line) { return line.value("event", "") == "value" && line.value("text", "") == "¿dónde está?"; });
    EXPECT_TRUE(value) << "the application got the value";
    EXPECT_TRUE(reader.focus_ref(search));

    std::string secret = ref_of(*whole, "  - edit \"Clave\" [");
    EXPECT_EQ(reader.read_value(secret), std::nullopt) << "a password is never read";
}

TEST_F(Live, PickOptionChoosesTheEntryAndReadTextReadsWhole) {
    Reader reader(short_waits());
    auto whole = settled_snapshot(reader, window, 350);
    ASSERT_TRUE(whole) << whole.error();
    zoo->drain(std::chrono::milliseconds(200));
    std::string sede = ref_of(*whole, "  - combobox \"Sede\" [");
    auto picked = reader.pick_option(sede, "  madrid ");
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(*picked, "Madrid");
    auto changed = zoo->wait_for([](auto const& line) { return line.value("event", "") == "changed"; }, std::chrono::seconds(5));
    ASSERT_TRUE(changed) << "the application got no selection";
    EXPECT_EQ((*changed)["active"], "Madrid");
    auto missing = reader.pick_option(sede, "Zaragoza");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no hay una opción «Zaragoza». Las opciones son: Madrid Norte | Madrid");

    std::string notes = ref_of(*whole, "  - document \"Notas\" [");
    auto text = reader.read_text(notes, 20'000);
    ASSERT_TRUE(text) << text.error();
    EXPECT_GE(text->size(), 1000u);
    EXPECT_TRUE(text->starts_with("Línea de notas con texto de prueba para leer entera.\nLínea")) << text->substr(0, 100);
    EXPECT_EQ(reader.read_text(notes, 5), Result<std::string>("Línea"));
    std::string secret = ref_of(*whole, "  - edit \"Clave\" [");
    EXPECT_EQ(reader.read_text(secret, 100), Result<std::string>(fail("es un campo de contraseña: no leo su contenido")));
}

TEST_F(Live, ClosingAWindowWithUnsavedWorkLeavesItsSaveDialogOpen) {
    unsigned long unsaved = zoo->open("unsaved", "Sin guardar");
    ASSERT_NE(unsaved, 0u);
    zoo->drain(std::chrono::milliseconds(200));
    Reader reader(short_waits());
    EXPECT_EQ(reader.close_window(unsaved), Result<bool>(true));
    auto asked = zoo->wait_for([](auto const& line) { return line.value("event", "") == "dialog"; }, std::chrono::seconds(5));
    ASSERT_TRUE(asked) << "the application was not asked";
    EXPECT_EQ((*asked)["name"], "¿Guardar cambios?");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(desktop::win::is_window(unsaved)) << "the window was forced closed";
}

TEST_F(Live, AMinimisedWindowListsItsOffscreenElements) {
    unsigned long big = zoo->open("zoo-big", "Zoo grande");
    ASSERT_NE(big, 0u);
    Reader reader(short_waits());
    Result<std::string> got = fail("not tried");
    for (int i = 0; i < 50; ++i) {
        got = reader.snapshot(big, std::nullopt, 1500);
        if (got && got->find("Elemento 200") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_NE(got->find("- button \"Elemento 200\" [e"), std::string::npos) << got->substr(0, 3000);
    EXPECT_NE(got->find("(offscreen)"), std::string::npos);
    EXPECT_EQ(got->find("fuera de vista omitidos"), std::string::npos);
    EXPECT_NE(got->find("recortado en 1500 elementos"), std::string::npos);
}

// The forms window: what the application allows and refuses, and what it really received.
class Forms : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = Zoo::start();
        ASSERT_TRUE(started) << started.error();
        zoo = std::move(*started);
        auto line = zoo->open_line("forms", "Formulario");
        ASSERT_TRUE(line && line->contains("child")) << "the forms window did not open";
        window = (*line)["xid"].get<unsigned long>();
        child = (*line)["child"].get<unsigned long>();
        for (int i = 0; i < 50; ++i) {
            auto got = reader.snapshot(window, std::nullopt, 350);
            if (got && got->find("\"Lienzo\"") != std::string::npos) {
                whole = *got;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_FALSE(whole.empty()) << "the forms window never showed on the accessibility bus";
        zoo->drain(std::chrono::milliseconds(200));
    }
    std::string ref(std::string const& line_start) { return ref_of(whole, line_start); }
    // The application's events of the next moments with that name.
    std::vector<nlohmann::json> events(std::string const& event) {
        std::vector<nlohmann::json> out;
        for (auto const& line : zoo->drain(std::chrono::milliseconds(800))) {
            if (line.value("event", "") == event) out.push_back(line);
        }
        return out;
    }
    std::unique_ptr<Zoo> zoo;
    Reader reader{short_waits()};
    unsigned long window = 0;
    unsigned long child = 0;
    std::string whole;
};

TEST_F(Forms, WhatTheApplicationRefusesIsNeitherDoneNorReportedAsDone) {
    std::string code = ref("  - edit \"Código\" [");
    EXPECT_EQ(reader.set_value(code, "otro"), Result<std::optional<bool>>(std::optional<bool>{})) << "read-only";
    EXPECT_EQ(reader.read_value(code), "ABC-123");
    std::string locked = ref("  - checkbox \"Bloqueado\" [");
    auto acted = reader.act(locked);
    EXPECT_EQ(acted, Result<std::optional<ActReport>>(std::optional<ActReport>{}))
        << (acted ? (*acted ? (*acted)->method : "none") : acted.error());
    auto focus = reader.focus_ref(locked);
    EXPECT_EQ(focus, Status(fail("la app no dejó poner el foco en ese elemento"))) << (focus ? "ok" : focus.error());
    auto lines = zoo->drain(std::chrono::milliseconds(800));
    for (auto const& line : lines) {
        EXPECT_NE(line.value("event", ""), "value") << line.dump();
        EXPECT_NE(line.value("event", ""), "toggled") << line.dump();
    }
}

// Controls the application disables and enables again after the snapshot: refused while disabled, acted
// on again once enabled, though the snapshot showed them enabled. The reader may learn of the change a
// moment after the application makes it, so the first refusal is waited for.
TEST_F(Forms, ControlsDisabledAfterTheSnapshotAreRefusedAndTakeActionsOnceEnabledAgain) {
    std::string send = ref("  - button \"Enviar\" [");
    std::string name = ref("  - edit \"Nombre\" [");
    using Acted = Result<std::optional<ActReport>>;
    Acted const refused{std::optional<ActReport>{}};
    Acted const invoked{std::optional<ActReport>{ActReport{"invoke", false}}};
    ASSERT_EQ(reader.act(send), invoked);
    ASSERT_EQ(reader.set_value(name, "Ana"), Result<std::optional<bool>>(std::optional<bool>(true)));

    zoo->send("sensitive 0");
    ASSERT_TRUE(zoo->wait_for([](auto const& line) { return line.contains("sensitive"); }));
    Acted acted = invoked;
    for (int i = 0; i < 50 && acted != refused; ++i) {
        acted = reader.act(send);
        if (acted != refused) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(acted, refused) << "a disabled button was still acted on";
    (void)zoo->drain(std::chrono::milliseconds(300));
    EXPECT_EQ(reader.act(send), refused);
    EXPECT_EQ(reader.set_value(name, "Beto"), Result<std::optional<bool>>(std::optional<bool>{})) << "disabled entry";
    EXPECT_TRUE(events("clicked").empty()) << "the disabled button was clicked";
    EXPECT_EQ(reader.read_value(name), "Ana");

    zoo->send("sensitive 1");
    ASSERT_TRUE(zoo->wait_for([](auto const& line) { return line.contains("sensitive"); }));
    for (int i = 0; i < 50 && acted != invoked; ++i) {
        acted = reader.act(send);
        if (acted != invoked) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(acted, invoked) << "the button enabled again was refused";
    EXPECT_EQ(reader.set_value(name, "Beto"), Result<std::optional<bool>>(std::optional<bool>(true)));
    EXPECT_EQ(reader.read_value(name), "Beto");
}

TEST_F(Forms, FocusMovesToAButton) {
    EXPECT_TRUE(reader.focus_ref(ref("  - button \"Enviar\" [")));
    auto focused = zoo->wait_for([](auto const& line) { return line.value("event", "") == "focus"; }, std::chrono::seconds(5));
    ASSERT_TRUE(focused) << "the application saw no focus change";
    EXPECT_EQ((*focused)["name"], "Enviar");
}

TEST_F(Forms, PickOptionAmongFiftyFiveEntries) {
    std::string city = ref("  - combobox \"Ciudad\" [");
    auto picked = reader.pick_option(city, "CIUDAD 37");
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(*picked, "Ciudad 37");
    auto changed = zoo->wait_for([](auto const& line) { return line.value("event", "") == "changed"; }, std::chrono::seconds(5));
    ASSERT_TRUE(changed) << "the application got no selection";
    EXPECT_EQ((*changed)["active"], "Ciudad 37");

    std::string first40;
    for (int i = 1; i <= 40; ++i) first40 += (i > 1 ? " | " : "") + fmt::format("Ciudad {}", i);
    auto missing = reader.pick_option(city, "Zaragoza");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no hay una opción «Zaragoza». Las opciones son: " + first40);
    EXPECT_TRUE(events("changed").empty()) << "a missing option changed the choice";
}

TEST_F(Forms, ScrollMovesTheListsOwnScrollBarAndOnlyThat) {
    std::string row = ref("    - dataitem \"Fila 3\" [");
    ASSERT_FALSE(row.empty()) << whole;
    auto scrolled = reader.scroll(row, {.down = true, .page = false});
    EXPECT_EQ(scrolled, Result<bool>(true)) << (scrolled ? std::to_string(*scrolled) : scrolled.error());
    auto down = zoo->wait_for([](auto const& line) { return line.value("event", "") == "scrolled"; }, std::chrono::seconds(5));
    ASSERT_TRUE(down) << "the list did not scroll";
    long after_step = (*down)["value"].get<long>();
    EXPECT_GT(after_step, 0);
    EXPECT_EQ(reader.scroll(row, {.down = true, .page = true}), Result<bool>(true));
    auto page = zoo->wait_for([](auto const& line) { return line.value("event", "") == "scrolled"; }, std::chrono::seconds(5));
    ASSERT_TRUE(page);
    EXPECT_GT((*page)["value"].get<long>(), after_step) << "a page is more than a step";
    // Up from the top again, clamped at the start of the range.
    for (int i = 0; i < 30; ++i) ASSERT_EQ(reader.scroll(row, {.down = false, .page = true}), Result<bool>(true));
    auto lines = events("scrolled");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["value"], 0);
    // Nothing above the button scrolls: the tool then turns the mouse wheel.
    EXPECT_EQ(reader.scroll(ref("  - button \"Enviar\" ["), {.down = true, .page = false}), Result<bool>(false));
    EXPECT_TRUE(events("scrolled").empty());
}

TEST_F(Forms, AReferenceTakenThroughAChildWindowBelongsToItsTopLevel) {
    ASSERT_NE(child, window);
    EXPECT_EQ(desktop::win::root_of(child), window);
    auto part = reader.snapshot(child, std::nullopt, 350);
    ASSERT_TRUE(part) << part.error();
    std::string canvas = ref_of(*part, "  - custom \"Lienzo\" [");
    ASSERT_FALSE(canvas.empty()) << *part;
    EXPECT_EQ(reader.ref_window(canvas), Result<WindowId>(window));
    EXPECT_EQ(reader.ref_window(ref("  - button \"Enviar\" [")), Result<WindowId>(window));
}

} // namespace
