// The element actions on the in-memory tree: the method order by role, the bounded call's outcomes, values.

#include "desktop/uia/texts.h"
#include "desktop/uia/uia.h"
#include "fake_tree.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

namespace {

using namespace desktop::uia;
using desktop_test::FakeTree;
using desktop_test::props;
using desktop_test::World;

constexpr WindowId WINDOW = 7;

std::string unknown(std::string const& ref) { return fmt::format(fmt::runtime(text::UNKNOWN_REF), ref); }
std::string called(std::string const& path, Method method) { return path + " " + std::to_string(static_cast<int>(method)); }

CallOutcome failed(std::string text) { return {CallOutcome::failed, std::move(text)}; }
CallOutcome no_answer() { return {CallOutcome::no_answer, {}}; }

class Actions : public ::testing::Test {
protected:
    std::shared_ptr<World> world = std::make_shared<World>();
    std::unique_ptr<Reader> reader;
    void SetUp() override {
        Options options;
        options.timings.reply_wait = std::chrono::seconds(30);
        options.backend = FakeTree::factory(world);
        options.start_thread = [](std::function<void()> body) {
            std::thread(std::move(body)).detach();
            return true;
        };
        options.minimized = [](WindowId) -> std::optional<bool> { return false; };
        reader = std::make_unique<Reader>(std::move(options));
        world->windows[WINDOW] = "/w";
        world->add("/w", props(Role::window, "Ventana"));
    }
    // Adds the element under the window and answers its reference from a fresh snapshot.
    std::string add(std::string const& path, Properties p) {
        world->add(path, std::move(p), "/w");
        auto text = reader->snapshot(WINDOW, std::nullopt, 350);
        EXPECT_TRUE(text) << text.error();
        auto line = text->rfind("\n");
        auto open = text->find('[', line);
        return text->substr(open + 1, text->find(']', open) - open - 1);
    }
};

TEST_F(Actions, TheMethodOrderFollowsTheRole) {
    struct Case {
        std::string name;
        Role role;
        std::function<void(Properties&)> patterns;
        std::map<Method, CallOutcome> outcomes;
        std::optional<ActReport> expected;
        std::vector<Method> tried;
    };
    std::vector<Case> cases = {
        {"a pane with invoke and expand uses invoke", Role::pane,
         [](Properties& p) { p.has_invoke = p.has_expand_collapse = true; p.expand_state = 0; }, {},
         ActReport{"invoke", false}, {Method::invoke}},
        {"a checkbox whose toggle fails, without invoke, uses the default action", Role::checkbox,
         [](Properties& p) { p.has_toggle = p.has_default_action = true; }, {{Method::toggle, failed("no")}},
         ActReport{"default_action", false}, {Method::toggle, Method::default_action}},
        {"an expanded combobox collapses", Role::combobox,
         [](Properties& p) { p.has_expand_collapse = p.has_invoke = true; p.expand_state = 1; }, {},
         ActReport{"collapse", false}, {Method::collapse}},
        {"a collapsed combobox expands", Role::combobox,
         [](Properties& p) { p.has_expand_collapse = true; p.expand_state = 0; }, {}, ActReport{"expand", false},
         {Method::expand}},
        {"a partly expanded item collapses", Role::button,
         [](Properties& p) { p.has_expand_collapse = true; p.expand_state = 2; }, {}, ActReport{"collapse", false},
         {Method::collapse}},
        {"a tree item selects rather than expands", Role::treeitem,
         [](Properties& p) { p.has_selection_item = p.has_expand_collapse = true; p.expand_state = 0; }, {},
         ActReport{"select", false}, {Method::select}},
        {"a button whose press opens a dialog is pending", Role::button, [](Properties& p) { p.has_invoke = true; },
         {{Method::invoke, no_answer()}}, ActReport{"invoke", true}, {Method::invoke}},
        {"nothing applies", Role::button, [](Properties&) {}, {}, std::nullopt, {}},
        {"every method fails", Role::menuitem,
         [](Properties& p) { p.has_invoke = p.has_default_action = true; },
         {{Method::invoke, failed("a")}, {Method::default_action, failed("b")}}, std::nullopt,
         {Method::invoke, Method::default_action}},
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "/e" + std::to_string(++n);
        auto p = props(c.role, "Elemento " + std::to_string(n));
        c.patterns(p);
        std::string ref = add(path, p);
        world->elements[path].outcomes = c.outcomes;
        world->calls_made.clear();
        auto got = reader->act(ref);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.expected);
        std::vector<std::string> expected_calls;
        for (Method m : c.tried) expected_calls.push_back(called(path, m));
        EXPECT_EQ(world->calls_made, expected_calls);
    }
}

TEST_F(Actions, SetValueAndReadValue) {
    auto field = props(Role::edit, "Buscar");
    field.has_value = true;
    field.read_only = false;
    std::string ref = add("/f", field);
    world->elements["/f"].value = "hola";
    EXPECT_EQ(reader->read_value(ref), "hola");
    EXPECT_EQ(reader->set_value(ref, "chau"), Result<std::optional<bool>>(true));
    EXPECT_EQ(reader->read_value(ref), "chau");
    EXPECT_EQ(reader->set_value(ref, ""), Result<std::optional<bool>>(true)) << "empty text empties the field";
    EXPECT_EQ(reader->read_value(ref), "");
    std::string big(1 << 20, 'x');
    EXPECT_EQ(reader->set_value(ref, big), Result<std::optional<bool>>(true));
    EXPECT_EQ(reader->read_value(ref)->size(), big.size());

    world->calls_made.clear();
    EXPECT_EQ(reader->set_value(ref, std::string("a\0b", 3)), Result<std::optional<bool>>(std::nullopt));
    EXPECT_TRUE(world->calls_made.empty()) << "a value the bus cannot carry is never sent cut short";

    world->elements["/f"].set_outcome = no_answer();
    EXPECT_EQ(reader->set_value(ref, "x"), Result<std::optional<bool>>(false));
    world->elements["/f"].set_outcome = failed("refused");
    EXPECT_EQ(reader->set_value(ref, "x"), Result<std::optional<bool>>(std::nullopt));

    auto locked = field;
    locked.read_only = true;
    std::string locked_ref = add("/r", locked);
    world->calls_made.clear();
    EXPECT_EQ(reader->set_value(locked_ref, "x"), Result<std::optional<bool>>(std::nullopt));
    EXPECT_TRUE(world->calls_made.empty()) << "a read-only field gets no call";

    std::string label = add("/t", props(Role::text, "Etiqueta"));
    EXPECT_EQ(reader->set_value(label, "x"), Result<std::optional<bool>>(std::nullopt));
    EXPECT_EQ(reader->read_value(label), std::nullopt);
}

TEST_F(Actions, UnknownReferences) {
    auto text = unknown("e77");
    EXPECT_EQ(reader->act("e77"), Result<std::optional<ActReport>>(fail(text)));
    EXPECT_EQ(reader->set_value("e77", "x"), Result<std::optional<bool>>(fail(text)));
    EXPECT_EQ(reader->focus_ref("e77"), Status(fail(text)));
    EXPECT_EQ(reader->ref_window("e77"), Result<WindowId>(fail(text)));
    EXPECT_EQ(reader->read_value("e77"), std::nullopt);
    EXPECT_EQ(reader->describe_ref("e77"), Result<std::string>(""));
    EXPECT_TRUE(reader->scroll_into_view("e77"));
}

TEST_F(Actions, LabelsWindowsFocusAndScrolling) {
    auto pane = props(Role::pane);
    pane.has_invoke = true;
    std::string nameless = add("/p", pane);
    EXPECT_EQ(reader->describe_ref(nameless), Result<std::string>("pane"));
    std::string named = add("/b", props(Role::button, "Guardar"));
    EXPECT_EQ(reader->describe_ref(named), Result<std::string>("button «Guardar»"));

    EXPECT_EQ(reader->ref_window(named), Result<WindowId>(WINDOW)) << "no window of its own: the snapshot's";
    world->elements["/b"].window = 99;
    EXPECT_EQ(reader->ref_window(named), Result<WindowId>(99));

    EXPECT_TRUE(reader->focus_ref(named));
    world->elements["/b"].focus_error = "la app no dejó poner el foco en ese elemento";
    EXPECT_EQ(reader->focus_ref(named), Status(fail("la app no dejó poner el foco en ese elemento")));

    world->calls_made.clear();
    EXPECT_TRUE(reader->scroll_into_view(named));
    EXPECT_EQ(world->calls_made, std::vector<std::string>{"/b scroll_into_view"});
}

} // namespace

namespace {

class Options_ : public Actions {
protected:
    // A closed combo box with named entries, each offering selection.
    std::string combo(std::vector<std::string> const& names, bool expanded = false) {
        auto box = props(Role::combobox, "Sede");
        box.has_expand_collapse = true;
        box.expand_state = expanded ? 1 : 0;
        world->add("/c", box, "/w");
        world->add("/c/m", props(Role::menu), "/c");
        int n = 0;
        for (auto const& name : names) {
            auto item = props(Role::menuitem, name);
            item.has_selection_item = true;
            world->add("/c/m/" + std::to_string(++n), item, "/c/m");
        }
        auto text = reader->snapshot(WINDOW, std::nullopt, 350);
        auto at = text->find("combobox \"Sede\" [");
        return text->substr(at + 17, text->find(']', at) - at - 17);
    }
};

TEST_F(Options_, ExactBeatsAnEarlierPartialAndTheListOpensAndCloses) {
    std::string ref = combo({"Madrid Norte", "Madrid"});
    world->calls_made.clear();
    EXPECT_EQ(reader->pick_option(ref, "  madrid "), Result<std::string>("Madrid"));
    EXPECT_EQ(world->calls_made, (std::vector<std::string>{called("/c", Method::expand), called("/c/m/2", Method::select),
                                                           called("/c", Method::collapse)}));
    EXPECT_EQ(reader->pick_option(ref, "norte"), Result<std::string>("Madrid Norte"));
}

TEST_F(Options_, NoMatchListsTheFirstFortyNames) {
    std::vector<std::string> names;
    for (int i = 1; i <= 55; ++i) names.push_back(" Opción " + std::to_string(i) + " ");
    std::string ref = combo(names);
    auto got = reader->pick_option(ref, "Zaragoza");
    ASSERT_FALSE(got);
    std::string expected = "no hay una opción «Zaragoza». Las opciones son: Opción 1";
    for (int i = 2; i <= 40; ++i) expected += " | Opción " + std::to_string(i);
    EXPECT_EQ(got.error(), expected);
    world->calls_made.clear();
    EXPECT_EQ(reader->pick_option(ref, ""), Result<std::string>(" Opción 1 ")) << "a blank option takes the first entry";
}

TEST_F(Options_, AListWithoutNamedSelectableEntries) {
    std::string ref = combo({"", "  "});
    world->elements["/c/m/1"].properties.has_selection_item = false;
    auto got = reader->pick_option(ref, "Madrid");
    EXPECT_EQ(got, Result<std::string>(fail("no encontré opciones en «Madrid»")));
    EXPECT_EQ(reader->pick_option("e999", "x"), Result<std::string>(fail(unknown("e999"))));
}

TEST_F(Options_, AnAlreadyExpandedListIsNotExpandedAgainAndAFailedSelectIsTheError) {
    std::string ref = combo({"Madrid"}, true);
    world->calls_made.clear();
    EXPECT_EQ(reader->pick_option(ref, "madrid"), Result<std::string>("Madrid"));
    EXPECT_EQ(world->calls_made, (std::vector<std::string>{called("/c/m/1", Method::select), called("/c", Method::collapse)}));
    world->elements["/c/m/1"].outcomes[Method::select] = failed("Method \"DoAction\" doesn't exist");
    world->elements["/c"].properties.expand_state = 1; // the pick before closed it
    world->calls_made.clear();
    EXPECT_EQ(reader->pick_option(ref, "madrid"), Result<std::string>(fail("Method \"DoAction\" doesn't exist")));
    EXPECT_EQ(world->calls_made, std::vector<std::string>{called("/c/m/1", Method::select)}) << "the list stays open";
    world->elements["/c/m/1"].outcomes[Method::select] = no_answer();
    EXPECT_EQ(reader->pick_option(ref, "madrid"), Result<std::string>("Madrid")) << "a select without answer counts as done";
}

TEST_F(Options_, ReadText) {
    auto secret = props(Role::edit, "Clave");
    secret.password = true;
    secret.has_text = true;
    std::string password = add("/s", secret);
    EXPECT_EQ(reader->read_text(password, 100), Result<std::string>(fail("es un campo de contraseña: no leo su contenido")));

    auto field = props(Role::edit, "Largo");
    field.has_value = true;
    std::string value_ref = add("/v", field);
    world->elements["/v"].value = std::string(30'000, 'v');
    EXPECT_EQ(reader->read_text(value_ref, 20'000)->size(), 30'000u) << "a value is whole";

    auto document = props(Role::document, "Doc");
    document.has_text = true;
    std::string doc = add("/d", document);
    world->elements["/d"].text = "texto del documento";
    EXPECT_EQ(reader->read_text(doc, 5), Result<std::string>("texto"));
    EXPECT_EQ(reader->read_text(doc, 0), Result<std::string>("")) << "nothing at a limit of 0, the names cut to none";

    world->add("/p", props(Role::pane, "Panel"), "/w");
    world->add("/p/l", props(Role::text, "Nombre"), "/p");
    world->add("/p/e", props(Role::edit, "Nombre"), "/p");
    world->add("/p/x", props(Role::text, "  "), "/p");
    world->add("/p/y", props(Role::text, "Panel"), "/p");
    auto text = reader->snapshot(WINDOW, std::nullopt, 350);
    auto at = text->find("pane \"Panel\" [");
    std::string panel = text->substr(at + 14, text->find(']', at) - at - 14);
    EXPECT_EQ(reader->read_text(panel, 1000), Result<std::string>("Panel\nNombre\nPanel"));
    EXPECT_EQ(reader->read_text(panel, 8), Result<std::string>("Panel\nNo"));
    EXPECT_EQ(reader->read_text(panel, -1), Result<std::string>(""));
}

TEST_F(Options_, ScrollFindsTheContainerUpToTheFifthAncestor) {
    std::string parent = "/w";
    for (int i = 1; i <= 7; ++i) {
        std::string path = parent + "/" + std::to_string(i);
        world->add(path, props(Role::group, "G" + std::to_string(i)), parent);
        parent = path;
    }
    auto text = reader->snapshot(WINDOW, std::nullopt, 350);
    auto at = text->find("group \"G7\" [");
    std::string deepest = text->substr(at + 12, text->find(']', at) - at - 12);
    EXPECT_EQ(reader->scroll(deepest, {.down = true, .page = false}), Result<bool>(false));
    world->elements["/w/1/2/3/4/5/6/7"].scrolls.reset();
    world->elements["/w/1"].scrolls = true; // the sixth ancestor: out of reach
    EXPECT_EQ(reader->scroll(deepest, {.down = true, .page = false}), Result<bool>(false));
    world->elements["/w/1/2"].scrolls = true; // the fifth
    world->calls_made.clear();
    EXPECT_EQ(reader->scroll(deepest, {.down = false, .page = true}), Result<bool>(true));
    EXPECT_EQ(world->calls_made, std::vector<std::string>{"/w/1/2 scroll up page"});
    EXPECT_EQ(reader->scroll("e999", {.down = true, .page = true}), Result<bool>(fail(unknown("e999"))));
}

} // namespace
