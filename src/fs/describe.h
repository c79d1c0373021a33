#pragma once

// The file commands' records as JSON, keys in declared order.

#include "fs/fs.h"
#include "json/json.h"

template <>
struct json::Describe<fs::FsEntry> {
    static constexpr std::string_view name = "FsEntry";
    static constexpr auto fields = std::make_tuple(json::field("name", &fs::FsEntry::name), json::field("path", &fs::FsEntry::path),
                                                   json::field("is_dir", &fs::FsEntry::is_dir), json::field("heavy", &fs::FsEntry::heavy),
                                                   json::field("size", &fs::FsEntry::size));
};

template <>
struct json::Describe<fs::FileContent> {
    static constexpr std::string_view name = "FileContent";
    static constexpr auto fields = std::make_tuple(json::field("content", &fs::FileContent::content), json::field("bom", &fs::FileContent::bom),
                                                   json::field("size", &fs::FileContent::size), json::field("mtime", &fs::FileContent::mtime));
};

template <>
struct json::Describe<fs::FileStat> {
    static constexpr std::string_view name = "FileStat";
    static constexpr auto fields = std::make_tuple(json::field("exists", &fs::FileStat::exists), json::field("is_dir", &fs::FileStat::is_dir),
                                                   json::field("size", &fs::FileStat::size), json::field("mtime", &fs::FileStat::mtime));
};
