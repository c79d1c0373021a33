// The accessibility reader on the in-memory tree: the job protocol, the references and the snapshot walk.

#include "desktop/uia/detail/job.h"
#include "desktop/uia/snapshot.h"
#include "desktop/uia/texts.h"
#include "fake_tree.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <future>
#include <thread>

namespace {

using namespace desktop::uia;
using desktop_test::FakeTree;
using desktop_test::props;
using desktop_test::World;

constexpr WindowId WINDOW = 7;

std::string unknown(std::string const& ref) { return fmt::format(fmt::runtime(text::UNKNOWN_REF), ref); }

struct Threads {
    std::atomic<int> ended{0};
    std::atomic<bool> refuse{false};
    std::atomic<int> started{0};
};

Options options_for(std::shared_ptr<World> const& world, std::shared_ptr<Threads> const& threads,
                    std::chrono::milliseconds wait = std::chrono::milliseconds(400)) {
    Options options;
    options.timings.reply_wait = wait;
    options.backend = FakeTree::factory(world);
    options.start_thread = [threads](std::function<void()> body) {
        if (threads->refuse) return false;
        ++threads->started;
        std::thread([threads, body = std::move(body)] {
            body();
            ++threads->ended;
        }).detach();
        return true;
    };
    options.minimized = [](WindowId) -> std::optional<bool> { return false; };
    return options;
}

// A window with a button "Guardar" (its label also named Guardar) and a field.
void small_window(World& world) {
    world.windows[WINDOW] = "/w";
    world.add("/w", props(Role::window, "Editor"));
    auto button = props(Role::button, "Guardar");
    button.has_invoke = true;
    world.add("/b", button, "/w").bounds = Bounds{100, 200, 51, 41};
    world.add("/b/l", props(Role::text, "Guardar"), "/b");
}

bool eventually(std::function<bool()> const& done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

class Protocol : public ::testing::Test {
protected:
    std::shared_ptr<World> world = std::make_shared<World>();
    std::shared_ptr<Threads> threads = std::make_shared<Threads>();
    void SetUp() override { small_window(*world); }
    void TearDown() override { world->release(); }
};

TEST_F(Protocol, OneWorkerServesEveryJobAndItsReferencesResolve) {
    Reader reader(options_for(world, threads));
    auto first = reader.snapshot(WINDOW, std::nullopt, 350);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, "- window \"Editor\" [e1]\n  - button \"Guardar\" [e2]");
    auto point = reader.ref_point("e2");
    ASSERT_TRUE(point) << point.error();
    EXPECT_EQ(*point, (Point{125, 220}));
    auto second = reader.snapshot(WINDOW, std::nullopt, 350);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "- window \"Editor\" [e3]\n  - button \"Guardar\" [e4]");
    EXPECT_TRUE(reader.ref_point("e2")) << "the first snapshot's references still resolve";
    EXPECT_EQ(threads->started, 1);
    EXPECT_EQ(world->inits, 1);
}

TEST_F(Protocol, EachCallerGetsItsOwnReply) {
    Reader reader(options_for(world, threads, std::chrono::seconds(20)));
    std::vector<std::future<Result<int>>> calls;
    for (int i = 0; i < 8; ++i) {
        calls.push_back(std::async(std::launch::async, [&reader, i] {
            return reader.run_job<int>([i](Context&) -> Result<int> { return i * 10; });
        }));
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(calls[static_cast<std::size_t>(i)].get(), i * 10);
}

TEST_F(Protocol, AHungJobTimesOutAndTheNextWorkerNumbersFromE1) {
    Reader reader(options_for(world, threads));
    ASSERT_TRUE(reader.snapshot(WINDOW, std::nullopt, 350));
    world->hang = true;
    auto hung = reader.snapshot(WINDOW, std::nullopt, 350);
    EXPECT_EQ(hung, Result<std::string>(fail(text::TIMED_OUT)));
    world->release();
    auto fresh = reader.snapshot(WINDOW, std::nullopt, 350);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(*fresh, "- window \"Editor\" [e1]\n  - button \"Guardar\" [e2]");
    EXPECT_EQ(threads->started, 2);
    EXPECT_TRUE(eventually([&] { return threads->ended == 1; })) << "the abandoned worker ends once released";
}

TEST_F(Protocol, ReferencesOfAnAbandonedWorkerAreUnknown) {
    Reader reader(options_for(world, threads));
    ASSERT_TRUE(reader.snapshot(WINDOW, std::nullopt, 350));
    world->hang = true;
    ASSERT_FALSE(reader.ref_point("e2"));
    world->release();
    EXPECT_EQ(reader.ref_point("e2"), Result<Point>(fail(unknown("e2"))));
}

TEST_F(Protocol, AQueuedJobTimesOutFromItsOwnSubmissionAndIsNeverRunLate) {
    Reader reader(options_for(world, threads));
    world->hang = true;
    auto first = std::async(std::launch::async, [&] { return reader.snapshot(WINDOW, std::nullopt, 350); });
    ASSERT_TRUE(world->wait_hanging());
    std::atomic<bool> ran{false};
    auto queued = reader.run_job<int>([&](Context&) -> Result<int> {
        ran = true;
        return 1;
    });
    EXPECT_EQ(queued, Result<int>(fail(text::TIMED_OUT)));
    EXPECT_EQ(first.get(), Result<std::string>(fail(text::TIMED_OUT)));
    world->release();
    ASSERT_TRUE(eventually([&] { return threads->ended == 1; }));
    EXPECT_FALSE(ran) << "a job whose caller gave up reached the application";
}

TEST_F(Protocol, AWorkerThatCannotStartRefusesAtOnceAndTheNextCallTriesAgain) {
    Reader reader(options_for(world, threads, std::chrono::seconds(30)));
    threads->refuse = true;
    EXPECT_EQ(reader.snapshot(WINDOW, std::nullopt, 350), Result<std::string>(fail(text::CANNOT_START)));
    threads->refuse = false;
    EXPECT_TRUE(reader.snapshot(WINDOW, std::nullopt, 350));
}

TEST_F(Protocol, AFailedInitialisationGivesTheWorkerFailureAndLogsItsCause) {
    setenv("PELLMORANE_LOG", "warn", 1);
    world->init_failure = "The name org.a11y.Bus was not provided by any .service files";
    Reader reader(options_for(world, threads, std::chrono::seconds(30)));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(reader.snapshot(WINDOW, std::nullopt, 350), Result<std::string>(fail(text::WORKER_FAILED)));
    EXPECT_EQ(reader.snapshot(WINDOW, std::nullopt, 350), Result<std::string>(fail(text::WORKER_FAILED)));
    std::string logged = ::testing::internal::GetCapturedStderr();
    std::string line = "[desktop] no se pudo iniciar UI Automation: The name org.a11y.Bus was not provided by any .service files";
    int lines = 0;
    for (auto at = logged.find(line); at != std::string::npos; at = logged.find(line, at + 1)) ++lines;
    // A worker that fails before the job reaches it gets one fresh worker for that job, so a call may try twice.
    EXPECT_GE(world->inits, 2);
    EXPECT_EQ(lines, world->inits) << "once per attempt: " << logged;
    EXPECT_NE(logged.find("tamblor::desktop::uia"), std::string::npos) << logged;
    world->init_failure.reset();
    EXPECT_TRUE(reader.snapshot(WINDOW, std::nullopt, 350));
}

TEST_F(Protocol, AJobThatEndsItsWorkerFailsItAndTheJobsQueuedBehind) {
    Reader reader(options_for(world, threads, std::chrono::seconds(30)));
    world->hang = true;
    auto ending = std::async(std::launch::async, [&] {
        return reader.run_job<int>([](Context& context) -> Result<int> {
            (void)context.tree->properties(Element{"fake", "/w"});
            context.end_worker = true;
            return fail("unsent");
        });
    });
    ASSERT_TRUE(world->wait_hanging());
    auto behind = std::async(std::launch::async, [&] { return reader.run_job<int>([](Context&) -> Result<int> { return 2; }); });
    // The job behind must be queued before the worker ends: give its thread time to submit.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    world->release();
    // The ending job's own reply was sent before its worker ended; the one behind it never ran.
    EXPECT_EQ(ending.get(), Result<int>(fail("unsent")));
    EXPECT_EQ(behind.get(), Result<int>(fail(text::WORKER_FAILED)));
}

// --- references ---

class References : public ::testing::Test {
protected:
    std::shared_ptr<World> world = std::make_shared<World>();
    Context context;
    void SetUp() override {
        context.tree = std::make_unique<FakeTree>(world);
        auto options = std::make_shared<Options>();
        options->minimized = [](WindowId) -> std::optional<bool> { return false; };
        context.options = options;
    }
    std::string add(std::string const& path) {
        ElementInfo info;
        info.role = "button";
        return register_ref(context, Element{"fake", path}, WINDOW, info);
    }
};

TEST_F(References, TheOldestIsDroppedPastFourThousand) {
    for (int i = 1; i <= 4000; ++i) add("/" + std::to_string(i));
    EXPECT_TRUE(lookup_ref(context, "e1"));
    EXPECT_EQ(add("/4001"), "e4001");
    EXPECT_FALSE(lookup_ref(context, "e1"));
    EXPECT_TRUE(lookup_ref(context, "e2"));
    add("/4002");
    EXPECT_FALSE(lookup_ref(context, "e2"));
    EXPECT_TRUE(lookup_ref(context, "e3"));
    EXPECT_EQ(context.refs.size(), 4000u);
    EXPECT_EQ(context.ref_order.size(), 4000u);
}

TEST_F(References, LookupForms) {
    for (int i = 1; i <= 12; ++i) add("/" + std::to_string(i));
    struct Case {
        std::string input;
        std::optional<std::string> path; // none: the unknown-reference text with the input
    };
    std::vector<Case> cases = {
        {"e7", "/7"},   {"[e7]", "/7"},  {" e7", "/7"},         {"e7]", "/7"},
        {"7", "/7"},    {"[ e12 ]", "/12"}, {" e12 ", "/12"},   {"E7", std::nullopt},
        {"", std::nullopt}, {"e13", std::nullopt}, {"e07", std::nullopt}, {std::string(10'000, 'x'), std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 20));
        auto found = lookup_ref(context, c.input);
        if (c.path) {
            ASSERT_TRUE(found) << found.error();
            EXPECT_EQ((*found)->element.path, *c.path);
        } else {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error(), unknown(c.input));
        }
    }
    EXPECT_EQ(lookup_ref(context, "E7").error(),
              "no conozco la ref «E7»: pedí un snapshot nuevo de la ventana y usá una ref de ese resultado");
    EXPECT_EQ(lookup_ref(context, "").error(),
              "no conozco la ref «»: pedí un snapshot nuevo de la ventana y usá una ref de ese resultado");
}

TEST_F(References, PointOfAnElement) {
    struct Case {
        std::string name;
        std::optional<Bounds> bounds;
        std::optional<Point> clickable;
        Result<Point> expected;
    };
    std::vector<Case> cases = {
        {"centre rounded down", Bounds{100, 200, 51, 41}, std::nullopt, Point{125, 220}},
        {"clickable point beats an empty rectangle", Bounds{0, 0, 0, 0}, Point{40, 50}, Point{40, 50}},
        {"zero width", Bounds{100, 200, 0, 41}, std::nullopt, fail(text::NO_POSITION)},
        {"zero height", Bounds{100, 200, 10, 0}, std::nullopt, fail(text::NO_POSITION)},
        {"left of the origin", Bounds{-51, -41, 51, 41}, std::nullopt, Point{-26, -21}},
        {"extents unreadable", std::nullopt, std::nullopt, fail("el elemento ya no existe")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        world->elements["/p"] = {};
        world->elements["/p"].bounds = c.bounds;
        world->elements["/p"].clickable = c.clickable;
        std::string ref = add("/p");
        EXPECT_EQ(element_point(context, ref), c.expected);
    }
    EXPECT_EQ(element_point(context, "e999"), Result<Point>(fail(unknown("e999"))));
}

// --- lines ---

TEST(SnapshotLine, ClipText) {
    struct Case {
        std::string input;
        std::size_t n;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"  Guardar   cambios \n", 120, "Guardar cambios"},
        {"a\tb\nc", 120, "a b c"},
        {"     ", 120, ""},
        {"abcdef", 3, "abc…"},
        {"abc", 3, "abc"},
        {"ñandú é", 5, "ñandú…"},
        {"😀😀😀", 2, "😀😀…"},
        {"e\u0301e\u0301", 3, "e\u0301e…"},  // a combining mark counts as a character of its own
        {"a\u00A0b\u2003c", 120, "a b c"},   // Unicode white space
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(clip_text(c.input, c.n), c.expected);
    }
    EXPECT_EQ(clip_text(std::string(130, 'x'), 120), std::string(120, 'x') + "…");
}

TEST(SnapshotLine, FormatLine) {
    auto info = [](std::string role, std::string name) {
        ElementInfo i;
        i.role = std::move(role);
        i.name = std::move(name);
        return i;
    };
    ElementInfo field = info("edit", "Buscar");
    field.value = "hola";
    field.editable = true;
    field.focused = true;
    ElementInfo quotes = info("text", "Dijo \"hola\"");
    quotes.value = "Dijo \"hola\"";
    ElementInfo same = info("edit", "Nombre");
    same.value = "Nombre";
    ElementInfo all = info("checkbox", "");
    all.password = true;
    all.editable = true;
    all.toggle_state = 2;
    all.expand_state = 2;
    all.selected = true;
    all.focused = true;
    all.enabled = false;
    all.offscreen = true;
    ElementInfo leaf = info("treeitem", "hoja");
    leaf.expand_state = 3;
    leaf.toggle_state = 5;
    ElementInfo collapsed = info("treeitem", "Imágenes");
    collapsed.expand_state = 0;
    collapsed.toggle_state = 0;
    collapsed.selected = false;
    ElementInfo valued = info("slider", "");
    valued.value = "a \"b\"";
    struct Case {
        ElementInfo info;
        int depth;
        std::string expected;
    };
    std::vector<Case> cases = {
        {field, 2, "    - edit \"Buscar\" [e14] value=\"hola\" (editable, focused)"},
        {quotes, 0, "- text \"Dijo 'hola'\" [e14]"},
        {same, 1, "  - edit \"Nombre\" [e14]"},
        {all, 0, "- checkbox [e14] (password, editable, mixed, expanded, selected, focused, disabled, offscreen)"},
        {leaf, 0, "- treeitem \"hoja\" [e14]"},
        {collapsed, 3, "      - treeitem \"Imágenes\" [e14] (unchecked, collapsed)"},
        {valued, 0, "- slider [e14] value=\"a 'b'\""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_line(c.info, "e14", c.depth), c.expected);
    }
}

TEST(SnapshotLine, ElementInfoFromProperties) {
    auto slider = props(Role::slider, "Volumen");
    slider.has_range_value = true;
    slider.range_value = 50;
    EXPECT_EQ(element_info(slider).value, "50");
    slider.range_value = 0.5;
    EXPECT_EQ(element_info(slider).value, "0.5");
    slider.range_value = 1e21;
    EXPECT_EQ(element_info(slider).value, "1000000000000000000000");

    auto field = props(Role::edit, "Buscar");
    field.has_value = true;
    field.value = "   ";
    EXPECT_EQ(element_info(field).value, std::nullopt) << "a blank value is none";
    EXPECT_FALSE(element_info(field).editable) << "an unknown read-only reading is not writable";
    field.read_only = false;
    field.value = std::string(250, 'v');
    auto info = element_info(field);
    EXPECT_EQ(info.value, std::string(200, 'v') + "…");
    EXPECT_TRUE(info.editable);
    EXPECT_TRUE(info.interactive);

    auto secret = field;
    secret.password = true;
    EXPECT_EQ(element_info(secret).value, std::nullopt);

    Properties unknown_role;
    EXPECT_EQ(element_info(unknown_role).role, "custom");
    EXPECT_TRUE(element_info(unknown_role).enabled) << "an unknown enabled reading counts as enabled";

    auto check = props(Role::checkbox, "Activo");
    check.toggle_state = 1;
    EXPECT_EQ(element_info(check).toggle_state, std::nullopt) << "no toggle pattern, no toggle state";
    check.has_toggle = true;
    EXPECT_EQ(element_info(check).toggle_state, 1);
    EXPECT_TRUE(element_info(check).interactive);
}

// --- the walk ---

class Walk : public ::testing::Test {
protected:
    std::shared_ptr<World> world = std::make_shared<World>();
    std::shared_ptr<Threads> threads = std::make_shared<Threads>();
    bool minimized = false;
    std::unique_ptr<Reader> reader;
    void SetUp() override {
        auto options = options_for(world, threads, std::chrono::seconds(30));
        options.minimized = [this](WindowId) -> std::optional<bool> { return minimized; };
        reader = std::make_unique<Reader>(std::move(options));
        world->windows[WINDOW] = "/w";
        world->add("/w", props(Role::window, "Ventana"));
    }
    std::string snap(std::size_t max = 350, std::optional<std::string> root = std::nullopt) {
        auto got = reader->snapshot(WINDOW, std::move(root), max);
        return got ? *got : "error: " + got.error();
    }
    Properties button(std::string name) {
        auto p = props(Role::button, std::move(name));
        p.has_invoke = true;
        return p;
    }
};

TEST_F(Walk, LabelsThatRepeatTheirParentAndEmptyContainersGetNoLine) {
    world->add("/b", button("Guardar"), "/w");
    world->add("/b/t", props(Role::text, "Guardar"), "/b");
    world->add("/p", props(Role::pane), "/w");
    world->add("/p/t", props(Role::text, "Cancelar"), "/p");
    world->add("/p/t2", props(Role::text, "Ventana"), "/p");
    world->add("/p/i", props(Role::image), "/p");
    world->add("/p/u", button(""), "/p");
    world->add("/g", props(Role::group, "Grupo"), "/w");
    world->add("/g/t", props(Role::text, "Dentro"), "/g");
    EXPECT_EQ(snap(), "- window \"Ventana\" [e1]\n"
                      "  - button \"Guardar\" [e2]\n"
                      "  - text \"Cancelar\" [e3]\n"
                      "  - button [e4]\n"
                      "  - group \"Grupo\" [e5]\n"
                      "    - text \"Dentro\" [e6]");
}

TEST_F(Walk, OffscreenElementsAreSkippedAndCountedUnlessMinimised) {
    world->add("/l", props(Role::list, "Lista"), "/w");
    for (int i = 1; i <= 14; ++i) {
        auto item = button("Elemento " + std::to_string(i));
        item.offscreen = i > 2;
        item.focused = i == 9;
        world->add("/l/" + std::to_string(i), item, "/l");
        world->add("/l/" + std::to_string(i) + "/t", props(Role::text, "Elemento " + std::to_string(i)), "/l/" + std::to_string(i));
    }
    std::string text = snap();
    EXPECT_NE(text.find("    - button \"Elemento 2\" [e4]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    - button \"Elemento 9\" [e5] (focused, offscreen)\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n(11 elementos fuera de vista omitidos: usá scroll para verlos.)")) << text;
    minimized = true;
    text = snap();
    EXPECT_EQ(text.find("fuera de vista"), std::string::npos) << text;
    EXPECT_NE(text.find("- button \"Elemento 14\" ["), std::string::npos) << text;
    EXPECT_NE(text.find("(offscreen)"), std::string::npos) << text;
}

TEST_F(Walk, PasswordsShowNoValueAndNoChildren) {
    auto secret = props(Role::edit, "Clave");
    secret.password = true;
    secret.has_value = true;
    secret.read_only = false;
    secret.value = "secreto";
    secret.has_text = true;
    world->add("/s", secret, "/w").text = "secreto";
    world->add("/s/c", button("Mostrar"), "/s");
    EXPECT_EQ(snap(), "- window \"Ventana\" [e1]\n  - edit \"Clave\" [e2] (password, editable)");
}

TEST_F(Walk, DocumentsWithoutAValueShowTheirText) {
    auto document = props(Role::document, "Notas");
    document.has_text = true;
    std::string notes;
    while (notes.size() < 1000) notes += "  uno\n dos  ";
    world->add("/d", document, "/w").text = notes;
    auto same = props(Role::edit, "Nombre");
    same.has_text = true;
    world->add("/e", same, "/w").text = "Nombre";
    auto plain = props(Role::pane, "Panel");
    plain.has_text = true;
    world->add("/q", plain, "/w").text = "no es un documento";
    std::string text = snap();
    std::string expected_value = clip_text(notes.substr(0, 400), 400);
    EXPECT_NE(text.find("  - document \"Notas\" [e2] value=\"" + expected_value + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  - edit \"Nombre\" [e3]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  - pane \"Panel\" [e4]"), std::string::npos) << text;
}

TEST_F(Walk, TheLimitCutsTheListingAndTheNoteFollowsOnlyWhenSomethingWasLeft) {
    for (int i = 1; i <= 5; ++i) world->add("/b" + std::to_string(i), button("B" + std::to_string(i)), "/w");
    std::string cut = snap(3);
    EXPECT_EQ(cut, "- window \"Ventana\" [e1]\n  - button \"B1\" [e2]\n  - button \"B2\" [e3]\n"
                   "… recortado en 3 elementos. Para ver una parte, pedí snapshot con root=<ref de un contenedor>.");
    std::string exact = snap(6);
    EXPECT_EQ(exact.find("recortado"), std::string::npos) << exact;
    world->add("/empty", props(Role::pane), "/w");
    std::string reached = snap(6);
    EXPECT_NE(reached.find("recortado en 6 elementos"), std::string::npos)
        << "reaching an element past the limit, even one without a line, writes the note";
}

TEST_F(Walk, DepthStopsAtForty) {
    std::string parent = "/w";
    for (int depth = 1; depth <= 45; ++depth) {
        std::string path = parent + "/g";
        world->add(path, props(Role::group, "G" + std::to_string(depth)), parent);
        parent = path;
    }
    std::string text = snap(1000);
    EXPECT_NE(text.find("- group \"G40\""), std::string::npos);
    EXPECT_EQ(text.find("- group \"G41\""), std::string::npos);
}

TEST_F(Walk, AnElementThatIsItsOwnDescendantEndsAtTheLimits) {
    world->add("/loop", button("Bucle"), "/w");
    world->elements["/loop"].children.push_back("/loop");
    std::string text = snap(1000);
    EXPECT_NE(text.find("[e41]"), std::string::npos);
    EXPECT_EQ(text.find("[e42]"), std::string::npos) << "depth 40 ends the walk";
    world->elements["/loop"].children.push_back("/loop");
    std::string wide = snap(100);
    EXPECT_NE(wide.find("recortado en 100 elementos"), std::string::npos);
}

TEST_F(Walk, StatesAndValuesOfTheZooKinds) {
    auto check = props(Role::checkbox, "Activo");
    check.has_toggle = true;
    check.toggle_state = 1;
    world->add("/c", check, "/w");
    auto slider = props(Role::slider, "Volumen");
    slider.has_range_value = true;
    slider.range_value = 50;
    world->add("/s", slider, "/w");
    auto partly = props(Role::treeitem, "Parcial");
    partly.has_expand_collapse = true;
    partly.expand_state = 2;
    world->add("/t1", partly, "/w");
    auto leaf = props(Role::treeitem, "Hoja");
    leaf.has_expand_collapse = true;
    leaf.expand_state = 3;
    world->add("/t2", leaf, "/w");
    auto off = button("Apagado");
    off.enabled = false;
    world->add("/o", off, "/w");
    EXPECT_EQ(snap(), "- window \"Ventana\" [e1]\n"
                      "  - checkbox \"Activo\" [e2] (checked)\n"
                      "  - slider \"Volumen\" [e3] value=\"50\"\n"
                      "  - treeitem \"Parcial\" [e4] (expanded)\n"
                      "  - treeitem \"Hoja\" [e5]\n"
                      "  - button \"Apagado\" [e6] (disabled)");
}

TEST_F(Walk, PartSnapshots) {
    auto list = props(Role::list, "Lista");
    world->add("/l", list, "/w");
    world->add("/l/a", button("A"), "/l");
    std::string whole = snap();
    ASSERT_EQ(whole, "- window \"Ventana\" [e1]\n  - list \"Lista\" [e2]\n    - button \"A\" [e3]");
    EXPECT_EQ(snap(350, "[e2]"), "- list \"Lista\" [e4]\n  - button \"A\" [e5]");
    world->elements["/l"].properties.offscreen = true;
    EXPECT_EQ(snap(350, "e2"), "\n(1 elementos fuera de vista omitidos: usá scroll para verlos.)");
    EXPECT_EQ(snap(350, "e99"), "error: " + unknown("e99"));
}

TEST_F(Walk, FailuresOfTheWindowAndTheRoot) {
    EXPECT_EQ(reader->snapshot(99, std::nullopt, 350), Result<std::string>(fail(text::NO_ACCESSIBILITY)));
    world->add("/b", button("B"), "/w");
    ASSERT_TRUE(reader->snapshot(WINDOW, std::nullopt, 350));
    world->elements.erase("/b");
    EXPECT_EQ(reader->snapshot(WINDOW, "e2", 350), Result<std::string>(fail("el elemento ya no existe")));
    world->fail_calls = "Message recipient disconnected from message bus without replying";
    EXPECT_EQ(reader->snapshot(WINDOW, std::nullopt, 350),
              Result<std::string>(fail("Message recipient disconnected from message bus without replying")));
}

} // namespace
