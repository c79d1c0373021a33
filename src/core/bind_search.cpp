// The search rows of the command table; their bodies run on the blocking-pool thread the framework
// gives every async command.

#include "core/bind.h"
#include "core/bindings.h"
#include "search/describe.h"
#include "search/search.h"

namespace core {

void bind_search_commands(CommandBindings& bindings) {
    bind_args(bindings, "search_text", [](search::SearchQuery const& query) { return search::run_search(query); });
    // The view's form: files reach the page in batches as they are found, the answer brings the counts.
    bind_args(bindings, "search_text_stream", [](search::SearchQuery const& query, framework::Channel channel) {
        return search::run_search(query, search::Stream{[channel](search::SearchResult const& batch) {
            return channel.send(json::write(batch));
        }});
    });
    bind_args(bindings, "search_replace", [](search::ReplaceRequest const& request) { return search::run_replace(request); });
}

} // namespace core
