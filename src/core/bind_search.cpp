// The search rows of the command table; their bodies run on the blocking-pool thread the framework
// gives every async command.

#include "core/bind.h"
#include "core/bindings.h"
#include "search/describe.h"
#include "search/search.h"

namespace core {

void bind_search_commands(CommandBindings& bindings) {
    bind_args(bindings, "search_text", [](search::SearchQuery const& query) { return search::run_search(query); });
    bind_args(bindings, "search_replace", [](search::ReplaceRequest const& request) { return search::run_replace(request); });
}

} // namespace core
