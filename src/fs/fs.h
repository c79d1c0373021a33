#pragma once

// The workspace file commands' bodies. Stateless; paths are taken as bytes (the command table reads the
// page's text form back to them), and every path or name given back is in that text form
// (base/path_text.h), so a name that is not UTF-8 still names its file. Each function answers its value or
// one Spanish error text.

#include "base/result.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace fs {

struct FsEntry {
    std::string name;
    std::string path;       // the folder as given, "/" and the name (no "/" added when it ends with one)
    bool is_dir = false;    // following links
    bool heavy = false;     // a folder named like one of heavy_names()
    std::uint64_t size = 0; // 0 for folders; a link's own size for links
};

struct FileContent {
    std::string content;    // without the leading byte-order mark
    bool bom = false;
    std::uint64_t size = 0; // on disk, mark included
    std::uint64_t mtime = 0;
};

struct ReadError {
    std::string cause;      // the system's text
    int code = 0;           // errno of a failed open, fstat or read; 0 otherwise
    bool metadata = false;  // fstat of the open file failed
    bool too_big = false;   // more than the limit (the file grew since its size was read)
    std::uint64_t size = 0; // bytes seen when too_big
};

// Reads a regular file whole, never more than limit + 1 bytes, without ever blocking on a FIFO or
// device: opened non-blocking, fstat-checked, then read. `status`, when not null, receives the open file's
// status. The one way to read a file whole: every area reads through it.
std::expected<std::string, ReadError> read_limited(std::string const& path, std::uint64_t limit, struct stat* status);
// The same into `bytes`, whose room is kept from one call to the next (a reader of many files allocates
// once); empty after a failure.
std::expected<void, ReadError> read_limited(std::string const& path, std::uint64_t limit, struct stat* status, std::string& bytes);

struct FileStat {
    bool exists = false;
    bool is_dir = false;
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
};

// The twelve folder names that the explorer marks and the file list does not enter.
std::vector<std::string_view> const& heavy_names();
bool is_heavy_name(std::string_view name);

// Milliseconds since the epoch of the status' modification time, truncated; 0 before 1970.
std::uint64_t mtime_ms(struct stat const& status);

// Folders first, then by lower-cased name (full Unicode mapping, root locale), stable; ".git" left out.
// Fails with "la carpeta no existe: {}" or "no se pudo leer {}: {}". A missing path holding U+FFFD
// (a name that is not UTF-8 as another program shows it, such as opencode) fails here, in read_file and
// in read_base64 with
// "el nombre no es UTF-8 válido y no se puede mostrar, así que no se puede abrir desde acá (renombralo desde una terminal): {}".
Result<std::vector<FsEntry>> read_dir(std::string const& dir);

// At most 10 MiB; fails with "el archivo no existe: {}", "metadata falló: {}",
// "archivo demasiado grande para abrir ({} MB)", "no se pudo leer: {}" or "binary".
Result<FileContent> read_file(std::string const& file);

// read_file's answer as the JSON text of its FileContent, for the page: the bytes are checked and escaped
// in one pass into the text, never decoded into a copy first. The same errors.
Result<std::string> read_file_json(std::string const& file);

// The whole file (at most 20 MiB) in padded standard base64; fails with "metadata falló: {}",
// "archivo demasiado grande para previsualizar" or "no se pudo leer: {}".
Result<std::string> read_base64(std::string const& file);

// Never fails: a path that can't be queried answers exists false and zeros.
FileStat stat(std::string const& file);

// Every file below root that the ignore files leave, relative with "/" separators, byte-sorted, at most
// `limit` of them. Fails only with "la carpeta no existe: {}".
inline constexpr std::size_t LIST_LIMIT = 200'000;
Result<std::vector<std::string>> list_files(std::string const& root, std::size_t limit = LIST_LIMIT);

struct FileOps;

// Whether a saved text starts with the UTF-8 byte order mark, EF BB BF.
enum class Bom { no, yes };

// Saves content (after EF BB BF with Bom::yes) through ".{name}.pellmorane-{32 hex}.tmp" beside the target
// (links resolved: the link stays, its final target is replaced), keeping the target's mode and, where
// permitted, its owner; the temporary file never outlives a failure. When the rename is refused the
// bytes are written in place. Answers the new mtime_ms (0 when it can't be read). Fails with
// "ruta inválida", "no se pudo crear la carpeta: {}", "no se pudo escribir: {}" or
// "no se pudo guardar ({} / {})" (rename error / in-place error).
Result<std::uint64_t> write_file(std::string const& file, std::string_view content, Bom bom);
Result<std::uint64_t> write_file(std::string const& file, std::string_view content, Bom bom, FileOps const& ops);

// Creates an empty file and its missing folders; never empties an existing file.
// Fails with "ya existe: {}", "no se pudo crear la carpeta: {}" or "no se pudo crear: {}"; a path
// holding a ".." name fails with "ruta inválida (sube con \"..\"): {}" (as in create_dir and rename's `to`).
Status create_file(std::string const& file);

// Creates the folder and its missing parents; an existing folder is fine.
// Fails with "no se pudo crear la carpeta: {}".
Status create_dir(std::string const& dir);

// Moves an entry, creating the missing folders of `to`; never replaces another entry (a change of
// letter case only of the same file is allowed). Fails with "ya existe: {}",
// "no se pudo crear la carpeta: {}" or "no se pudo renombrar: {}".
Status rename(std::string const& from, std::string const& to);

// Sends each existing path (links themselves, not their targets) to the trash, in order; missing
// paths are skipped. Stops at the first failure with "no se pudo mandar a la papelera {}: {}".
Status delete_paths(std::vector<std::string> const& paths);

} // namespace fs
