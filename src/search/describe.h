#pragma once

// The search records as the interface sends and reads them.

#include "json/json.h"
#include "search/search.h"

template <>
struct json::Describe<search::SearchQuery> {
    using Q = search::SearchQuery;
    static constexpr std::string_view name = "SearchQuery";
    static constexpr auto fields = std::make_tuple(
        json::field("root", &Q::root), json::field("query", &Q::query), json::field("regex", &Q::regex),
        json::field("caseSensitive", &Q::case_sensitive), json::field("wholeWord", &Q::whole_word),
        json::field("include", &Q::include), json::field("exclude", &Q::exclude),
        json::field("maxResults", &Q::max_results));
};

template <>
struct json::Describe<search::SearchMatch> {
    using M = search::SearchMatch;
    static constexpr std::string_view name = "SearchMatch";
    static constexpr auto fields = std::make_tuple(json::field("line", &M::line), json::field("col", &M::col),
                                                   json::field("colEnd", &M::col_end), json::field("text", &M::text),
                                                   json::field("ranges", &M::ranges));
};

template <>
struct json::Describe<search::SearchFile> {
    static constexpr std::string_view name = "SearchFile";
    static constexpr auto fields = std::make_tuple(json::field("path", &search::SearchFile::path),
                                                   json::field("matches", &search::SearchFile::matches));
};

template <>
struct json::Describe<search::SearchResult> {
    using R = search::SearchResult;
    static constexpr std::string_view name = "SearchResult";
    static constexpr auto fields = std::make_tuple(json::field("files", &R::files), json::field("total", &R::total),
                                                   json::field("truncated", &R::truncated),
                                                   json::field("searched", &R::searched));
};

template <>
struct json::Describe<search::ReplaceRequest> {
    using R = search::ReplaceRequest;
    static constexpr std::string_view name = "ReplaceRequest";
    static constexpr auto fields = std::make_tuple(json::field("query", &R::query),
                                                   json::field("replacement", &R::replacement),
                                                   json::field("paths", &R::paths));
};

template <>
struct json::Describe<search::ReplaceResult> {
    using R = search::ReplaceResult;
    static constexpr std::string_view name = "ReplaceResult";
    static constexpr auto fields = std::make_tuple(json::field("files", &R::files),
                                                   json::field("replacements", &R::replacements));
};
