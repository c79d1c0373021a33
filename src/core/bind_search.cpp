// The search rows of the command table; their bodies run on the blocking-pool thread the framework
// gives every async command.

#include "core/bind.h"
#include "core/bindings.h"
#include "search/describe.h"
#include "search/search.h"

namespace core {
namespace {

// The query's folder as the bytes of its name (the page sends paths in their text form).
Result<search::SearchQuery> with_root_bytes(search::SearchQuery query) {
    auto root = base::path_bytes(query.root);
    if (!root) return fail(std::move(root.error()));
    query.root = std::move(*root);
    return query;
}

} // namespace

void bind_search_commands(CommandBindings& bindings) {
    bind_args(bindings, "search_text", [](search::SearchQuery const& given) -> Result<search::SearchResult> {
        auto query = with_root_bytes(given);
        if (!query) return fail(std::move(query.error()));
        return search::run_search(*query);
    });
    // The view's form: files reach the page in batches as they are found, the answer brings the counts.
    bind_args(bindings, "search_text_stream",
              [](search::SearchQuery const& given, framework::Channel channel) -> Result<search::SearchResult> {
                  auto query = with_root_bytes(given);
                  if (!query) return fail(std::move(query.error()));
                  return search::run_search(*query, search::Stream{[channel](search::SearchResult const& batch) {
                      return channel.send(json::write(batch));
                  }});
              });
    bind_args(bindings, "search_replace", [](search::ReplaceRequest const& given) -> Result<search::ReplaceResult> {
        auto request = given;
        auto query = with_root_bytes(std::move(request.query));
        if (!query) return fail(std::move(query.error()));
        request.query = std::move(*query);
        if (auto paths = base::read_paths(request.paths); !paths) return fail(std::move(paths.error()));
        return search::run_replace(request);
    });
}

} // namespace core
