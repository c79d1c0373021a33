#pragma once

// The worker's own state, touched only on its thread: the backend and the reference registry.

#include "desktop/uia/tree.h"
#include "desktop/uia/uia.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

namespace desktop::uia {

// What a reference stands for.
struct RefEntry {
    std::string role;  // as its snapshot line writes it
    std::string name;  // as its snapshot line writes it ("" when none)
    Element element;
    WindowId hwnd = 0; // the window the snapshot was taken of
};

constexpr std::size_t MAX_REFS = 4000;

struct Context {
    std::unique_ptr<AccessTree> tree;
    std::shared_ptr<Options const> options;
    std::unordered_map<std::string, RefEntry> refs;
    std::deque<std::string> ref_order;
    std::uint64_t ref_counter = 0;
    // Set by a job that cannot complete: the worker ends after it, dropping its queue.
    bool end_worker = false;
};

struct ElementInfo;

// A new reference ("e{n}") for the element, the oldest dropped beyond MAX_REFS.
std::string register_ref(Context& context, Element element, WindowId window, ElementInfo const& info);

// The entry of a reference as the agent wrote it ("[e7]", " e7", "7"), or the unknown-reference text.
Result<RefEntry const*> lookup_ref(Context& context, std::string const& ref);

// lookup_ref, failing at once with the not-answering text while the element's application is remembered
// as not answering: jobs that would only wait for it again send it nothing.
Result<RefEntry const*> lookup_answering_ref(Context& context, std::string const& ref);

// The element's own clickable point, else the centre of its extents (rounded down); the position text
// when it has no area, the platform's text when the extents can't be read.
Result<Point> element_point(Context& context, std::string const& ref);

} // namespace desktop::uia
